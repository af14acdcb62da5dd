#pragma once
// The version of an update that has been downloaded and waits for a restart. The self-update
// fills it; the tray shows its restart row while it holds a version.
#include <optional>
#include <string>

#include "vz/core/poison_lock.h"

namespace vz::app::update {

// Registered once at setup, empty. Never taken with the App lock held.
struct Ready {
  vz::core::Poisonable<std::optional<std::string>> version;
};

}  // namespace vz::app::update
