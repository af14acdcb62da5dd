#include "vz/app/state/settings.h"

#include <cmath>

#include "vz/app/state/app_files.h"
#include "vz/app/state/json_out.h"

namespace vz::app {
namespace {

using vz::core::describe_json;
using vz::core::RecordReader;

using vz::core::JsonStream;

}  // namespace

std::string_view theme_word(Theme theme) {
  switch (theme) {
    case Theme::kLight: return "light";
    case Theme::kDark: return "dark";
    case Theme::kSystem: return "system";
  }
  return "light";
}

std::expected<Theme, std::string> read_theme(const Json& value) {
  if (!value.is_string()) {
    return std::unexpected("invalid type: " + describe_json(value) + ", expected a theme word");
  }
  const auto& word = value.get_ref<const std::string&>();
  if (word == "light") return Theme::kLight;
  if (word == "dark") return Theme::kDark;
  if (word == "system") return Theme::kSystem;
  return std::unexpected("unknown variant `" + word + "`, expected one of `light`, `dark`, `system`");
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
    return std::unexpected("call quality " + Json(word).dump() + ": a step 0-" + std::to_string(kMaxCallQuality) +
                           " or low / medium / high");
  }
  return std::unexpected(std::string("data did not match any variant of untagged enum Raw"));
}

void write_onboard(JsonStream& out, const Onboard& o) {
  out.begin_object();
  out.key("pane").value(pane_word(o.pane));
  out.key("routine").value(routine_word(o.routine));
  out.key("shots");
  write_texts(out, o.shots);
  out.key("next").value(o.next);
  out.key("cut").value(o.cut);
  out.key("recording").value(o.recording);
  out.key("speed").value(o.speed);
  out.key("ended");
  if (o.ended) {
    out.value(end_word(*o.ended));
  } else {
    out.value(nullptr);
  }
  out.key("uploading").value(o.uploading);
  out.key("send");
  if (o.send) {
    out.begin_object();
    out.key("sent").value(o.send->sent);
    out.key("total").value(o.send->total);
    out.key("etaS").value(o.send->eta_s);
    out.end_object();
  } else {
    out.value(nullptr);
  }
  out.key("recorded").value(o.recorded);
  out.key("bins");
  write_texts(out, o.bins);
  out.key("wasPaused").value(o.was_paused);
  out.key("fill").value(o.fill);
  out.key("fillLight").value(o.fill_light);
  out.key("eyes").value(o.eyes);
  out.key("refused").value(o.refused);
  out.end_object();
}

void read_onboard(RecordReader& r, Onboard& o) {
  r.optional_with("pane", [&o](const Json& value) -> std::expected<void, vz::core::Error> {
    if (!value.is_string()) return vz::core::fail("invalid type: " + describe_json(value) + ", expected a pane");
    std::string error;
    auto pane = read_onboard_pane(value.get_ref<const std::string&>(), &error);
    if (!pane) return vz::core::fail(error);
    o.pane = *pane;
    return {};
  });
  r.optional_with("routine", [&o](const Json& value) -> std::expected<void, vz::core::Error> {
    if (value == "onboard") {
      o.routine = OnboardRoutine::kOnboard;
    } else if (value == "guided") {
      o.routine = OnboardRoutine::kGuided;
    } else if (value.is_string()) {
      return vz::core::fail("unknown variant `" + value.get<std::string>() + "`, expected one of `onboard`, `guided`");
    } else {
      return vz::core::fail("invalid type: " + describe_json(value) + ", expected a routine");
    }
    return {};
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
  r.optional("improve", s.settings.improve);
  r.optional("improveAsked", s.settings.improve_asked);
  r.optional("improveVoice", s.settings.improve_voice);
  // These are written as records whenever they are written: a null one is a damaged file.
  const std::pair<const char*, const char*> records[] = {
      {"hair", "a map"}, {"shape", "a map"}, {"palettes", "a sequence"}};
  for (const auto& [key, expected] : records) {
    const Json* value = r.find(key);
    if (value && value->is_null()) {
      r.fail("invalid type: null, expected " + std::string(expected) + " at `" + std::string(key) + "`");
    }
  }
  r.optional_record("hair", [&](RecordReader& h) { read_hair(h, s.hair); });
  r.optional_record("onboard", [&](RecordReader& o) {
    s.onboard.emplace();
    s.onboard->pane = OnboardPane::kCapture;  // a stored run without a pane is still on capture
    read_onboard(o, *s.onboard);
  });
  r.optional_record("shape", [&](RecordReader& shape) { read_shape(shape, s.shape); });
  r.optional_with("theme", [&s](const Json& value) -> std::expected<void, vz::core::Error> {
    auto theme = read_theme(value);
    if (!theme) return vz::core::fail(theme.error());
    s.settings.theme = *theme;
    return {};
  });
  r.optional_with("callQuality", [&s](const Json& value) -> std::expected<void, vz::core::Error> {
    auto quality = read_call_quality(value);
    if (!quality) return vz::core::fail(quality.error());
    s.settings.call_quality = *quality;
    return {};
  });
  r.optional("earlyUpdates", s.settings.early_updates);
  r.optional("eyeContact", s.settings.eye_contact);
  r.optional("palette", s.settings.palette);
  r.optional_each("palettes", [&](RecordReader& p) {
    Palette palette;
    p.required("id", palette.id).required("name", palette.name);
    p.required("accent", palette.accent).required("from", palette.from).required("to", palette.to);
    s.settings.palettes.push_back(std::move(palette));
  });
  r.optional("compact", s.settings.compact);
  r.optional("loginSet", s.settings.login_set);
  if (auto done = r.finish(); !done) return std::unexpected(done.error());
  return s;
}

void write_palette(JsonStream& out, const Palette& p) {
  out.begin_object();
  out.key("id").value(p.id);
  out.key("name").value(p.name);
  out.key("accent").value(p.accent);
  out.key("from").value(p.from);
  out.key("to").value(p.to);
  out.end_object();
}

std::expected<std::string, std::string> settings_text(const SettingsFile& s) {
  if (!shape_writable(s.shape)) {
    return std::unexpected(std::string("a picture path is not valid UTF-8"));
  }
  JsonStream out(JsonStream::Form::kPretty);
  out.begin_object();
  out.key("enabled").value(s.enabled);
  out.key("camera").value(s.camera);
  out.key("microphone").value(s.microphone);
  out.key("improve").value(s.settings.improve);
  out.key("improveAsked").value(s.settings.improve_asked);
  out.key("improveVoice").value(s.settings.improve_voice);
  out.key("hair");
  write_hair(out, s.hair);
  out.key("onboard");
  if (s.onboard) {
    write_onboard(out, *s.onboard);
  } else {
    out.value(nullptr);
  }
  out.key("shape");
  write_shape(out, s.shape);
  out.key("theme").value(theme_word(s.settings.theme));
  out.key("callQuality").value(std::uint32_t{s.settings.call_quality});
  out.key("earlyUpdates").value(s.settings.early_updates);
  out.key("eyeContact").value(s.settings.eye_contact);
  out.key("palette").value(s.settings.palette);
  out.key("palettes").begin_array();
  for (const auto& p : s.settings.palettes) write_palette(out, p);
  out.end_array();
  out.key("compact").value(s.settings.compact);
  out.key("loginSet").value(s.settings.login_set);
  out.end_object();
  return std::move(out).take();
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
