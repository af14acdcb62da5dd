#include "vz/app/commands/args.h"

#include <cmath>

namespace vz::app {
namespace {

using vz::core::describe_json;
using vz::core::Json;

std::string invalid_type(const Json& v, std::string_view wanted) {
  return "invalid type: " + describe_json(v) + ", expected " + std::string(wanted);
}

std::string unknown_variant(const std::string& word, std::string_view variants) {
  return "unknown variant `" + word + "`, expected one of " + std::string(variants);
}

// A JSON array of exactly two numbers, as f32.
std::expected<void, vz::core::Error> decode_pair(const Json& v, Point& out) {
  if (!v.is_array()) return vz::core::fail(invalid_type(v, "a tuple of size 2"));
  if (v.size() != 2)
    return vz::core::fail("invalid length " + std::to_string(v.size()) + ", expected a tuple of size 2");
  for (std::size_t i = 0; i < 2; ++i) {
    if (!v[i].is_number()) return vz::core::fail(invalid_type(v[i], "f32"));
    out[i] = static_cast<float>(v[i].get<double>());
  }
  return {};
}

}  // namespace

std::expected<void, vz::core::Error> decode_arg(const Json& v, bool& out) { return vz::core::read_json_value(v, out); }
std::expected<void, vz::core::Error> decode_arg(const Json& v, std::string& out) {
  return vz::core::read_json_value(v, out);
}
std::expected<void, vz::core::Error> decode_arg(const Json& v, std::uint32_t& out) {
  return vz::core::read_json_value(v, out);
}
std::expected<void, vz::core::Error> decode_arg(const Json& v, std::uint64_t& out) {
  return vz::core::read_json_value(v, out);
}
std::expected<void, vz::core::Error> decode_arg(const Json& v, double& out) {
  if (!v.is_number()) return vz::core::fail(invalid_type(v, "f64"));
  out = v.get<double>();
  return {};
}
std::expected<void, vz::core::Error> decode_arg(const Json& v, Json& out) {
  out = v;
  return {};
}

std::expected<void, vz::core::Error> decode_arg(const Json& v, JsonObject& out) {
  if (!v.is_object()) return vz::core::fail(invalid_type(v, "a map"));
  out.value = v;
  return {};
}

std::expected<void, vz::core::Error> decode_arg(const Json& v, std::vector<std::string>& out) {
  if (!v.is_array()) return vz::core::fail(invalid_type(v, "a sequence"));
  std::vector<std::string> texts;
  texts.reserve(v.size());
  for (const Json& item : v) {
    if (!item.is_string()) return vz::core::fail(invalid_type(item, "a string"));
    texts.push_back(item.get<std::string>());
  }
  out = std::move(texts);
  return {};
}

std::expected<void, vz::core::Error> decode_arg(const Json& v, Look& out) {
  if (!v.is_object()) return vz::core::fail(invalid_type(v, "struct Look"));
  Look look;
  auto text_field = [&](const char* key, std::string& field) -> std::expected<void, vz::core::Error> {
    auto found = v.find(key);
    if (found == v.end()) return vz::core::fail("missing field `" + std::string(key) + "`");
    return decode_arg(*found, field);
  };
  if (auto e = text_field("id", look.id); !e) return e;
  if (auto e = text_field("name", look.name); !e) return e;
  auto values = v.find("values");
  if (values == v.end()) return vz::core::fail(std::string("missing field `values`"));
  if (!values->is_object()) return vz::core::fail(invalid_type(*values, "a map"));
  look.values.set_members(*values);  // linear in the keys: a look can hold very many
  if (auto preset = v.find("preset"); preset != v.end() && !preset->is_null()) {
    std::string text;
    if (auto e = decode_arg(*preset, text); !e) return e;
    look.preset = std::move(text);
  }
  out = std::move(look);
  return {};
}

std::expected<void, vz::core::Error> decode_arg(const Json& v, Palette& out) {
  static constexpr const char* kFields[] = {"id", "name", "accent", "from", "to"};
  Palette p;
  std::string* fields[] = {&p.id, &p.name, &p.accent, &p.from, &p.to};
  if (v.is_array()) {
    if (v.size() != 5) {
      return vz::core::fail("invalid length " + std::to_string(v.size()) + ", expected struct Palette with 5 elements");
    }
    for (std::size_t i = 0; i < 5; ++i) {
      if (auto e = decode_arg(v[i], *fields[i]); !e) return e;
    }
  } else if (v.is_object()) {
    for (std::size_t i = 0; i < 5; ++i) {
      auto found = v.find(kFields[i]);
      if (found == v.end()) return vz::core::fail("missing field `" + std::string(kFields[i]) + "`");
      if (auto e = decode_arg(*found, *fields[i]); !e) return e;
    }
  } else {
    return vz::core::fail(invalid_type(v, "struct Palette"));
  }
  out = std::move(p);
  return {};
}

std::expected<void, vz::core::Error> decode_arg(const Json& v, Theme& out) {
  auto theme = read_theme(v);
  if (!theme) return vz::core::fail(theme.error());
  out = *theme;
  return {};
}

std::expected<void, vz::core::Error> decode_arg(const Json& v, Quality& out) {
  if (v.is_string()) {
    const auto& word = v.get_ref<const std::string&>();
    if (word != "low" && word != "medium" && word != "high") {
      return vz::core::fail("call quality " + word + ": a step 0-" + std::to_string(kMaxCallQuality) +
                            " or low / medium / high");
    }
  }
  // A number that is not finite is the middle step.
  if (v.is_number_float() && !std::isfinite(v.get<double>())) {
    out.step = 8;
    return {};
  }
  auto step = read_call_quality(v);
  if (!step) return vz::core::fail(step.error());
  out.step = *step;
  return {};
}

std::expected<void, vz::core::Error> decode_arg(const Json& v, GoPane& out) {
  if (!v.is_string()) return vz::core::fail(invalid_type(v, "enum Pane"));
  const auto& word = v.get_ref<const std::string&>();
  static constexpr std::pair<std::string_view, GoPane> kWords[] = {{"capture", GoPane::kCapture},
                                                                   {"done", GoPane::kDone},
                                                                   {"framing", GoPane::kFraming},
                                                                   {"look", GoPane::kLook},
                                                                   {"narrow", GoPane::kNarrow}};
  for (const auto& [w, pane] : kWords) {
    if (word == w) {
      out = pane;
      return {};
    }
  }
  return vz::core::fail(unknown_variant(word, "`capture`, `done`, `framing`, `look`, `narrow`"));
}

std::expected<void, vz::core::Error> decode_arg(const Json& v, SegKind& out) {
  const std::string* word = nullptr;
  if (v.is_string()) {
    word = &v.get_ref<const std::string&>();
  } else if (v.is_object() && v.size() == 1) {
    word = &v.begin().key();
  } else {
    return vz::core::fail(invalid_type(v, "string or map"));
  }
  if (std::optional<SegKind> kind = vz::engine::seg_kind_from_name(*word)) {
    out = *kind;
    return {};
  }
  return vz::core::fail(unknown_variant(*word, "`camera`, `turn`, `dot`, `screen`, `wait`"));
}

std::expected<void, vz::core::Error> decode_arg(const Json& v, DotPath& out) {
  if (!v.is_array()) return vz::core::fail(invalid_type(v, "a tuple of size 2"));
  if (v.size() != 2)
    return vz::core::fail("invalid length " + std::to_string(v.size()) + ", expected a tuple of size 2");
  DotPath path{};
  for (std::size_t i = 0; i < 2; ++i) {
    if (auto e = decode_pair(v[i], path[i]); !e) return e;
  }
  out = path;
  return {};
}

std::expected<void, vz::core::Error> decode_arg(const Json& v, ScreenSize& out) {
  Point p{};
  if (auto e = decode_pair(v, p); !e) return e;
  out = ScreenSize{p[0], p[1]};
  return {};
}

std::expected<void, vz::core::Error> decode_arg(const Json& v, Cues& out) {
  if (!v.is_array()) return vz::core::fail(invalid_type(v, "a sequence"));
  Cues cues;
  for (const Json& item : v) {
    if (!item.is_array()) return vz::core::fail(invalid_type(item, "a tuple of size 2"));
    if (item.size() != 2) {
      return vz::core::fail("invalid length " + std::to_string(item.size()) + ", expected a tuple of size 2");
    }
    Cue cue;
    if (auto e = decode_arg(item[0], cue.at); !e) return e;
    if (auto e = decode_arg(item[1], cue.text); !e) return e;
    cues.push_back(std::move(cue));
  }
  out = std::move(cues);
  return {};
}

std::string ArgReader::missing_text(std::string_view key) const {
  std::string k(key), n(name_);
  return "invalid args `" + k + "` for command `" + n + "`: command " + n + " missing required key " + k;
}

std::string ArgReader::invalid_text(std::string_view key, std::string_view reason) const {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(name_) + "`: " + std::string(reason);
}

std::string ArgReader::bytes_text(std::string_view key) const {
  std::string k(key), n(name_);
  return invalid_text(key,
                      "command " + n + " expected a value for key " + k + " but the IPC call used a bytes payload");
}

std::expected<void, vz::core::Error> ArgReader::find(std::string_view key, const Json*& value) const {
  value = nullptr;
  const Json* json = std::get_if<Json>(&payload_);
  if (!json) return vz::core::fail(bytes_text(key));
  if (!json->is_object()) return {};
  auto found = json->find(key);
  if (found != json->end()) value = &*found;
  return {};
}

}  // namespace vz::app
