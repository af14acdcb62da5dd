#pragma once
// The names and ids of new looks, for the looks file, the look commands and the chat.
#include <string>
#include <vector>

#include "vz/app/state/looks.h"

namespace vz::app {

// Wall-clock nanoseconds since 1970 modulo 2^24 in lowercase hex without leading zeros.
std::string clock_hex_id();

// The first "Look {n}" with n = looks + 1, counting up while a look has that name.
std::string new_look_name(const std::vector<Look>& looks);

}  // namespace vz::app
