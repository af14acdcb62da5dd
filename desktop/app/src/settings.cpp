#include "vz/app/settings.h"

#include <cmath>

#include "vz/app/app_files.h"

namespace vz::app {
namespace {

using vz::core::describe_json;
using vz::core::RecordReader;

Json optional_text(const std::optional<std::string>& text) {
  return text ? Json(*text) : Json(nullptr);
}
Json texts(const std::vector<std::string>& list) {
  Json array = Json::array();
  for (const auto& item : list) array.push_back(item);
  return array;
}

}  // namespace

std::string_view theme_word(Theme theme) {
  switch (theme) {
    case Theme::light: return "light";
    case Theme::dark: return "dark";
    case Theme::system: return "system";
  }
  return "light";
}

std::expected<Theme, std::string> read_theme(const Json& value) {
  if (!value.is_string()) {
    return std::unexpected("invalid type: " + describe_json(value) + ", expected a theme word");
  }
  const auto& word = value.get_ref<const std::string&>();
  if (word == "light") return Theme::light;
  if (word == "dark") return Theme::dark;
  if (word == "system") return Theme::system;
  return std::unexpected("unknown variant `" + word +
                         "`, expected one of `light`, `dark`, `system`");
}

std::expected<std::uint8_t, std::string> read_call_quality(const Json& value) {
  if (value.is_number()) {
    double rounded = std::round(value.get<double>());  // halves away from zero
    if (!(rounded > 0.0)) return std::uint8_t{0};
    if (rounded > kMaxCallQuality) return kMaxCallQuality;
    return static_cast<std::uint8_t>(rounded);
  }
  if (value.is_string()) {
    const auto& word = value.get_ref<const std::string&>();
    if (word == "low") return std::uint8_t{0};
    if (word == "medium") return std::uint8_t{8};
    if (word == "high") return kMaxCallQuality;
    return std::unexpected("call quality " + Json(word).dump() + ": a step 0-" +
                           std::to_string(kMaxCallQuality) + " or low / medium / high");
  }
  return std::unexpected(std::string("data did not match any variant of untagged enum Raw"));
}

Json onboard_json(const Onboard& o) {
  Json out = Json::object();
  out["pane"] = pane_word(o.pane);
  out["routine"] = routine_word(o.routine);
  out["shots"] = texts(o.shots);
  out["next"] = o.next;
  out["cut"] = o.cut;
  out["recording"] = o.recording;
  out["speed"] = o.speed;
  out["ended"] = o.ended ? Json(end_word(*o.ended)) : Json(nullptr);
  out["uploading"] = o.uploading;
  if (o.send) {
    Json send = Json::object();
    send["sent"] = o.send->sent;
    send["total"] = o.send->total;
    send["etaS"] = o.send->eta_s ? Json(*o.send->eta_s) : Json(nullptr);
    out["send"] = std::move(send);
  } else {
    out["send"] = nullptr;
  }
  out["recorded"] = o.recorded;
  out["bins"] = texts(o.bins);
  out["wasPaused"] = o.was_paused;
  out["fill"] = o.fill;
  out["fillLight"] = optional_text(o.fill_light);
  out["eyes"] = o.eyes;
  out["refused"] = optional_text(o.refused);
  return out;
}

void read_onboard(RecordReader& r, Onboard& o) {
  r.optional_with("pane", [&o](const Json& value) -> std::optional<std::string> {
    if (!value.is_string()) return "invalid type: " + describe_json(value) + ", expected a pane";
    std::string error;
    auto pane = read_onboard_pane(value.get_ref<const std::string&>(), &error);
    if (!pane) return error;
    o.pane = *pane;
    return std::nullopt;
  });
  r.optional_with("routine", [&o](const Json& value) -> std::optional<std::string> {
    if (value == "onboard") {
      o.routine = OnboardRoutine::onboard;
    } else if (value == "guided") {
      o.routine = OnboardRoutine::guided;
    } else if (value.is_string()) {
      return "unknown variant `" + value.get<std::string>() +
             "`, expected one of `onboard`, `guided`";
    } else {
      return "invalid type: " + describe_json(value) + ", expected a routine";
    }
    return std::nullopt;
  });
  r.optional("shots", o.shots);
  r.optional("next", o.next);
  r.optional("cut", o.cut);
  r.optional("recorded", o.recorded);
  r.optional("bins", o.bins);
  r.optional("wasPaused", o.was_paused);
  r.optional("fill", o.fill);
  r.optional("fillLight", o.fill_light);
  r.optional("eyes", o.eyes);
}

std::expected<SettingsFile, vz::core::JsonError> read_settings(const Json& json) {
  SettingsFile s;
  RecordReader r(json);
  r.required("enabled", s.enabled).required("camera", s.camera);
  r.optional("microphone", s.microphone);
  r.optional("improve", s.improve);
  r.optional("improveAsked", s.improve_asked);
  r.optional("improveVoice", s.improve_voice);
  r.optional_record("hair", [&](RecordReader& h) { read_hair(h, s.hair); });
  r.optional_record("onboard", [&](RecordReader& o) {
    s.onboard.emplace();
    read_onboard(o, *s.onboard);
  });
  r.optional_record("shape", [&](RecordReader& shape) { read_shape(shape, s.shape); });
  r.optional_with("theme", [&s](const Json& value) -> std::optional<std::string> {
    auto theme = read_theme(value);
    if (!theme) return theme.error();
    s.theme = *theme;
    return std::nullopt;
  });
  r.optional_with("callQuality", [&s](const Json& value) -> std::optional<std::string> {
    auto quality = read_call_quality(value);
    if (!quality) return quality.error();
    s.call_quality = *quality;
    return std::nullopt;
  });
  r.optional("earlyUpdates", s.early_updates);
  r.optional("eyeContact", s.eye_contact);
  r.optional("palette", s.palette);
  r.optional_each("palettes", [&](RecordReader& p) {
    Palette palette;
    p.required("id", palette.id).required("name", palette.name);
    p.required("accent", palette.accent).required("from", palette.from).required("to", palette.to);
    s.palettes.push_back(std::move(palette));
  });
  r.optional("compact", s.compact);
  r.optional("loginSet", s.login_set);
  if (auto done = r.finish(); !done) return std::unexpected(done.error());
  return s;
}

std::expected<std::string, std::string> settings_text(const SettingsFile& s) {
  auto shape = shape_json(s.shape);
  if (!shape) return std::unexpected(shape.error());
  Json out = Json::object();
  out["enabled"] = s.enabled;
  out["camera"] = s.camera;
  out["microphone"] = s.microphone;
  out["improve"] = s.improve;
  out["improveAsked"] = s.improve_asked;
  out["improveVoice"] = s.improve_voice;
  out["hair"] = hair_json(s.hair);
  out["onboard"] = s.onboard ? onboard_json(*s.onboard) : Json(nullptr);
  out["shape"] = std::move(*shape);
  out["theme"] = theme_word(s.theme);
  out["callQuality"] = s.call_quality;
  out["earlyUpdates"] = s.early_updates;
  out["eyeContact"] = s.eye_contact;
  out["palette"] = s.palette;
  Json palettes = Json::array();
  for (const auto& p : s.palettes) {
    Json item = Json::object();
    item["id"] = p.id;
    item["name"] = p.name;
    item["accent"] = p.accent;
    item["from"] = p.from;
    item["to"] = p.to;
    palettes.push_back(std::move(item));
  }
  out["palettes"] = std::move(palettes);
  out["compact"] = s.compact;
  out["loginSet"] = s.login_set;
  return vz::core::to_pretty_json(out);
}

std::optional<SettingsFile> load_settings(const std::filesystem::path& folder) {
  auto json = read_app_json(folder, "settings.json");
  if (!json) return std::nullopt;
  auto settings = read_settings(*json);
  if (!settings) {
    reject_app_file(folder, "settings.json", settings.error().message);
    return std::nullopt;
  }
  return std::move(*settings);
}

}  // namespace vz::app
