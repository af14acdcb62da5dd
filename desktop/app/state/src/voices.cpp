#include "vz/app/state/voices.h"

#include "vz/app/state/json_out.h"
#include "vz/core/unicode.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <set>

namespace vz::app {
namespace {

using vz::core::describe_json;
using vz::core::RecordReader;

}  // namespace

Voice own_voice() {
  Voice voice;
  voice.id = "own";
  return voice;
}

void ensure_own_voice(Voices& voices) {
  std::erase_if(voices.list, [](const Voice& v) { return v.builtin; });
  auto own = std::find_if(voices.list.begin(), voices.list.end(), [](const Voice& v) { return v.id == "own"; });
  if (own == voices.list.end()) {
    voices.list.insert(voices.list.begin(), own_voice());
  } else if (own != voices.list.begin()) {
    Voice moved = std::move(*own);
    voices.list.erase(own);
    voices.list.insert(voices.list.begin(), std::move(moved));
  }
  std::set<std::string> seen;
  std::erase_if(voices.list, [&](const Voice& v) { return !seen.insert(v.id).second; });
  bool ready = std::any_of(voices.list.begin(), voices.list.end(),
                           [&](const Voice& v) { return v.id == voices.chosen && v.status == VoiceStatus::kReady; });
  if (!ready) voices.chosen = "own";
}

const Json& voice_control_catalogue() {
  static const Json catalogue = [] {
    // In the order of the effect's parameters; the others are amounts.
    constexpr std::array<std::string_view, 8> kBipolar{"pitch", "resonance",  "warmth", "presence",
                                                       "body",  "brightness", "air",    "level"};
    Json controls = Json::object();
    for (const char* name :
         {"pitch", "resonance", "warmth", "presence", "evenness", "noise", "body", "brightness", "air", "boxiness",
          "harshness", "level", "peaks", "sibilance", "rumble", "hum", "plosives"}) {
      controls[name] = std::ranges::find(kBipolar, name) != kBipolar.end() ? "bipolar" : "amount";
    }
    Json out = Json::object();
    out["controls"] = std::move(controls);
    out["groups"] = Json{{"essentials", {"pitch", "resonance", "warmth", "presence", "evenness", "noise"}},
                         {"tone", {"body", "brightness", "air", "boxiness", "harshness", "level", "peaks"}},
                         {"clarity", {"sibilance", "rumble", "hum", "plosives"}}};
    // Controls a preset leaves out are 0.
    out["presets"] = Json{{"original", Json::object()},
                          {"clear", {{"presence", 26}, {"evenness", 32}, {"noise", 18}, {"sibilance", 15}}},
                          {"warm", {{"warmth", 35}, {"body", 17}, {"harshness", 15}}},
                          {"soft", {{"brightness", -24}, {"harshness", 20}, {"evenness", 16}}},
                          {"deeper", {{"pitch", -32}, {"resonance", -35}, {"warmth", 16}}},
                          {"brighter", {{"brightness", 29}, {"presence", 15}}}};
    return out;
  }();
  return catalogue;
}

std::optional<Json> voice_control_ok(std::string_view key, const Json& value) {
  if (!key.starts_with("voice.")) return std::nullopt;
  std::string_view control = key.substr(6);
  if (control == "target") {
    if (!value.is_string()) return std::nullopt;
    std::string_view trimmed = vz::core::trim_unicode(value.get_ref<const std::string&>());
    if (trimmed.empty() || vz::core::first_chars(trimmed, 1000).size() < trimmed.size()) return std::nullopt;
    return Json(std::string(trimmed));
  }
  const Json& controls = voice_control_catalogue()["controls"];
  auto kind = controls.find(std::string(control));
  if (kind == controls.end() || !value.is_number()) return std::nullopt;
  double number = value.get<double>();
  if (number != std::floor(number)) return std::nullopt;
  double low = *kind == "bipolar" ? -100 : 1;
  if (number == 0 || number < low || number > 100) return std::nullopt;
  return Json(static_cast<std::int64_t>(number));
}

void write_voice(vz::core::JsonStream& out, const Voice& v, bool shown) {
  out.begin_object();
  out.key("id").value(v.id);
  out.key("name").value(v.name);
  out.key("status").value(v.status == VoiceStatus::kReady ? "ready" : "making");
  out.key("files").value(v.files);
  out.key("values");
  write_sliders(out, v.values);
  out.key("brief").value(v.brief);
  out.key("started").value(v.started);
  out.key("etaS").value(v.eta_s);
  out.key("job").value(v.job);
  out.key("shift").value_f32(v.shift);
  out.key("shared").value(v.shared);
  out.key("herHz").value_f32(v.her_hz);
  out.key("failed").value(v.failed);
  out.key("listed").value(v.listed);
  out.key("nudge").value_f32(v.nudge);
  if (shown) out.key("held").value(v.held);
  out.end_object();
}

void write_voices(vz::core::JsonStream& out, const Voices& voices, bool shown) {
  out.begin_object();
  out.key("chosen").value(voices.chosen);
  out.key("list").begin_array();
  for (const auto& v : voices.list) write_voice(out, v, shown);
  out.end_array();
  out.end_object();
}

std::expected<Voices, vz::core::JsonError> read_voices(const Json& json) {
  Voices voices;
  RecordReader r(json);
  r.required("chosen", voices.chosen);
  r.required_each("list", [&](RecordReader& item) {
    Voice v;
    item.required("id", v.id);
    item.optional("name", v.name);
    item.required_with("status", [&v](const Json& value) -> std::expected<void, vz::core::Error> {
      if (value == "ready") {
        v.status = VoiceStatus::kReady;
      } else if (value == "making") {
        v.status = VoiceStatus::kMaking;
      } else if (value.is_string()) {
        return vz::core::fail("unknown variant `" + value.get<std::string>() + "`, expected one of `making`, `ready`");
      } else {
        return vz::core::fail("invalid type: " + describe_json(value) + ", expected a status word");
      }
      return {};
    });
    item.optional("files", v.files);
    item.optional_with("values", [&v](const Json& value) -> std::expected<void, vz::core::Error> {
      if (!value.is_object()) return vz::core::fail("invalid type: " + describe_json(value) + ", expected a map");
      v.values.set_members(value);
      return {};
    });
    item.optional("brief", v.brief);
    item.optional("started", v.started);
    item.optional("etaS", v.eta_s);
    item.optional("job", v.job);
    item.optional("shift", v.shift);
    item.optional("shared", v.shared);
    item.optional("herHz", v.her_hz);
    item.optional("failed", v.failed);
    item.optional("listed", v.listed);
    item.optional("nudge", v.nudge);
    item.optional("builtin", v.builtin);
    voices.list.push_back(std::move(v));
  });
  if (auto done = r.finish(); !done) return std::unexpected(done.error());
  return voices;
}

}  // namespace vz::app
