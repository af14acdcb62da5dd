#pragma once
// The shell uses the core's managed-state registry.
#include "vz/core/managed_state.h"

namespace vz::shell {
using vz::core::ManagedState;
}  // namespace vz::shell
