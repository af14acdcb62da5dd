#pragma once
// Small pieces shared by the writers of the app's records.
#include <string>
#include <vector>

#include "vz/core/json.h"
#include "vz/core/sliders.h"

namespace vz::app {

void write_texts(vz::core::JsonStream& out, const std::vector<std::string>& list);
// A slider map as an object in its insertion order.
void write_sliders(vz::core::JsonStream& out, const vz::core::Sliders& values);

}  // namespace vz::app
