#pragma once
// Helpers of the command layer that the app state uses.
#include <string>
#include <vector>

#include "vz/app/looks.h"

namespace vz::app {

// Wall-clock nanoseconds since 1970 modulo 2^24 in lowercase hex without leading zeros.
std::string clock_hex_id();

// The first "Look {n}" with n = looks + 1, counting up while a look has that name.
std::string new_look_name(const std::vector<Look>& looks);

}  // namespace vz::app
