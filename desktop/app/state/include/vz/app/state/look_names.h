#pragma once
// The names, ids and starting values of new looks, for the looks file, the look commands, the
// colour themes (which take their ids from the same clock) and the chat.
#include <functional>
#include <string>
#include <vector>

#include "vz/app/state/looks.h"

namespace vz::app {

// Wall-clock nanoseconds since 1970 modulo 2^24 in lowercase hex without leading zeros.
std::string clock_hex_id();

// The first "Look {n}" with n = looks + 1, counting up while a look has that name.
std::string new_look_name(const std::vector<Look>& looks);

// The id source of new looks and colour themes: clock_hex_id, replaceable in tests.
std::function<std::string()>& id_clock();

// A look id from the clock that no look and no pending deletion uses.
std::string new_look_id(const std::vector<Look>& looks, const std::vector<std::string>& pending);

// The starting values of a new look: "hair.hairline.amount" 100.
Sliders hairline_sliders();

}  // namespace vz::app
