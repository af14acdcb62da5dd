#pragma once
// The main road's fixture as the benchmarks of this folder share it: one road for the whole run,
// and the program (re)started on it with a look chosen and a call program reading Vesmor Camera.
#include <string>
#include <vector>

#include "road.h"

namespace vz::road {

// The road, made once for the whole run; nothing when a step failed (`error` then says which).
Road* road_once(std::string& error);

// Signs in through the command layer, once a run; an empty text, else what failed.
std::string sign_in_once(Road& road);

// Signs in (once a run) with the look chosen, on or off, and `extra` command lines after it; then
// (re)starts the program against the stand-in service with a call program reading the camera. An
// empty text once the picture comes from the video, else what failed.
std::string run_with_look(Road& road, bool look, const std::vector<std::string>& extra = {});

}  // namespace vz::road
