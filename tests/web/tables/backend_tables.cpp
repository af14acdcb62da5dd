// Prints the backend's slider ids, built-in presets and voice controls as one JSON object, for
// the test that holds the page's own tables against them.
#include <iostream>

#include "vz/app/looks/looks_commands.h"
#include "vz/app/commands/command.h"
#include "vz/app/state/looks.h"
#include "vz/app/state/voices.h"

int main() {
  using vz::app::Json;
  Json out = Json::object();
  Json ids = Json::array();
  for (std::string_view id : vz::app::SLIDER_IDS) ids.push_back(std::string(id));
  out["sliderIds"] = std::move(ids);
  Json presets = Json::array();
  for (const vz::app::Preset& preset : vz::app::builtin_presets()) {
    Json values = Json::object();
    for (const auto& [id, value] : preset.entries) values[id] = value;
    presets.push_back(Json{{"id", std::string(preset.name)}, {"values", std::move(values)}});
  }
  out["presets"] = std::move(presets);
  out["voiceControls"] = vz::app::voice_control_catalogue()["controls"];
  std::cout << out.dump() << '\n';
  return 0;
}
