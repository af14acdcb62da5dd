#pragma once
// The record of looks.json as written: the chosen look, the looks, and whether their values are
// already slider values.
#include <expected>
#include <string>
#include <vector>

#include "vz/app/state/looks.h"
#include "vz/core/json.h"

namespace vz::app {

struct LooksRecord {
  std::string look_id;
  std::vector<Look> looks;
  bool sliders = false;
};

std::expected<LooksRecord, vz::core::JsonError> read_looks_record(const vz::core::Json& json);

}  // namespace vz::app
