#include "vz/app/state/json_out.h"

namespace vz::app {

void write_texts(vz::core::JsonStream& out, const std::vector<std::string>& list) {
  out.begin_array();
  for (const auto& item : list) out.value(item);
  out.end_array();
}

void write_sliders(vz::core::JsonStream& out, const vz::core::Sliders& values) {
  out.begin_object();
  for (const auto& [key, value] : values) out.key(key).value(value);
  out.end_object();
}

}  // namespace vz::app
