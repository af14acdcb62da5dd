#pragma once
// Small pieces shared by the writers of the app's records.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vz/core/json.h"
#include "vz/core/sliders.h"

namespace vz::app {

void write_texts(vz::core::JsonStream& out, const std::vector<std::string>& list);
// A slider map as an object in its insertion order.
void write_sliders(vz::core::JsonStream& out, const vz::core::Sliders& values);

// `write(out, *value)` when there is a value, null when there is none.
template <typename T, typename Write>
void write_or_null(vz::core::JsonStream& out, const std::optional<T>& value, Write&& write) {
  if (value) {
    write(out, *value);
  } else {
    out.value(nullptr);
  }
}

// A pair of numbers as a two-element array.
template <typename A, typename B>
void write_pair(vz::core::JsonStream& out, const std::pair<A, B>& pair) {
  out.begin_array().value(pair.first).value(pair.second).end_array();
}

}  // namespace vz::app
