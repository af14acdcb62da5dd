#include "vz/collect/select/windows.h"

#include <cmath>
#include <fmt/format.h>
#include <system_error>

#include "vz/collect/cloud/messages.h"
#include "vz/core/atomic_write.h"
#include "vz/core/files.h"
#include "vz/core/json.h"

namespace vz::collect {
namespace {

namespace fs = std::filesystem;
using core::Json;
using core::JsonStream;

// Far above what 70 windows with their embeddings take (under 1 MB).
constexpr std::size_t kMaxWindowsBytes = 16u << 20;

void write_words(JsonStream& out, const std::vector<std::string>& words) {
  out.begin_array();
  for (const std::string& word : words) out.value(word);
  out.end_array();
}

void write_f32s(JsonStream& out, const std::vector<float>& values) {
  out.begin_array();
  for (const float value : values) out.value_f32(value);
  out.end_array();
}

void write_window(JsonStream& out, const Window& w) {
  out.begin_object();
  out.key("id").value(w.id);
  out.key("part").value(w.part);
  out.key("start").value(w.start);
  out.key("frames").value(w.frames);
  out.key("clip").value(w.clip);
  out.key("bins");
  write_words(out, w.bins);
  out.key("cond").begin_array();
  for (const double value : w.cond) out.value(value);
  out.end_array();
  out.key("score").value(w.score);
  out.key("pick").value(w.pick);
  out.key("newness").value(w.newness);
  out.key("cells");
  write_words(out, w.cells);
  if (!w.hand_at.empty()) {
    out.key("hand_at");
    write_words(out, w.hand_at);
  }
  if (w.fp) write_f32s(out.key("fp"), *w.fp);
  if (w.person) write_f32s(out.key("person"), *w.person);
  if (w.rgb) write_f32s(out.key("rgb"), *w.rgb);
  out.end_object();
}

// ---- reading ----

using Fault = std::unexpected<std::string>;

std::string at(std::string_view where, std::string_view key) { return fmt::format("{}.{}", where, key); }

// The members of an object, each checked against the keys the record knows.
struct Members {
  const Json& object;
  std::string where;
  const Json* find(std::string_view key) const {
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
  }
  std::expected<const Json*, std::string> need(std::string_view key) const {
    if (const Json* value = find(key)) return value;
    return Fault(fmt::format("missing field `{}` in {}", key, where));
  }
};

std::expected<std::string, std::string> text_of(const Json& value, const std::string& where) {
  if (!value.is_string())
    return Fault(fmt::format("{}: expected a string, found {}", where, core::describe_json(value)));
  return value.get<std::string>();
}

std::expected<std::uint64_t, std::string> whole_of(const Json& value, const std::string& where, std::uint64_t max) {
  // Only integers written without fraction or exponent stay integers in the parsed value.
  if (!value.is_number_unsigned() || value.get<std::uint64_t>() > max) {
    return Fault(fmt::format("{}: expected an integer from 0 to {}, found {}", where, max, core::describe_json(value)));
  }
  return value.get<std::uint64_t>();
}

std::expected<double, std::string> number_of(const Json& value, const std::string& where) {
  if (!value.is_number())
    return Fault(fmt::format("{}: expected a number, found {}", where, core::describe_json(value)));
  return value.get<double>();
}

std::expected<std::vector<std::string>, std::string> words_of(const Json& value, const std::string& where) {
  if (!value.is_array()) return Fault(fmt::format("{}: expected an array of strings", where));
  std::vector<std::string> out;
  for (const Json& item : value) {
    auto word = text_of(item, where);
    if (!word) return Fault(word.error());
    out.push_back(std::move(*word));
  }
  return out;
}

std::expected<std::vector<double>, std::string> numbers_of(const Json& value, const std::string& where) {
  if (!value.is_array()) return Fault(fmt::format("{}: expected an array of numbers", where));
  std::vector<double> out;
  for (const Json& item : value) {
    auto number = number_of(item, where);
    if (!number) return Fault(number.error());
    out.push_back(*number);
  }
  return out;
}

// An optional member: absent when missing or null.
template <typename Read>
auto optional_of(const Members& m, std::string_view key, Read&& read)
    -> std::expected<std::optional<typename decltype(read(std::declval<const Json&>(), std::string()))::value_type>,
                     std::string> {
  using T = typename decltype(read(std::declval<const Json&>(), std::string()))::value_type;
  const Json* value = m.find(key);
  if (!value || value->is_null()) return std::optional<T>();
  auto got = read(*value, at(m.where, key));
  if (!got) return Fault(got.error());
  return std::optional<T>(std::move(*got));
}

std::expected<std::vector<float>, std::string> f32s_of(const Json& value, const std::string& where) {
  auto numbers = numbers_of(value, where);
  if (!numbers) return Fault(numbers.error());
  std::vector<float> out(numbers->begin(), numbers->end());
  for (std::size_t i = 0; i < numbers->size(); ++i) out[i] = static_cast<float>((*numbers)[i]);
  return out;
}

#define VZ_TRY(var, expr)                          \
  auto var##_got = (expr);                         \
  if (!var##_got) return Fault(var##_got.error()); \
  auto var = std::move(*var##_got)

std::expected<Window, std::string> window_of(const Json& json, const std::string& where) {
  if (!json.is_object()) return Fault(where + ": expected an object");
  const Members m{json, where};
  Window w;
  VZ_TRY(id, m.need("id"));
  VZ_TRY(id_text, text_of(*id, at(where, "id")));
  w.id = std::move(id_text);
  VZ_TRY(part, m.need("part"));
  VZ_TRY(part_n, whole_of(*part, at(where, "part"), UINT64_MAX));
  w.part = part_n;
  VZ_TRY(start, m.need("start"));
  VZ_TRY(start_n, whole_of(*start, at(where, "start"), UINT64_MAX));
  w.start = start_n;
  VZ_TRY(frames, m.need("frames"));
  VZ_TRY(frames_n, whole_of(*frames, at(where, "frames"), UINT64_MAX));
  w.frames = frames_n;
  VZ_TRY(clip, optional_of(m, "clip", text_of));
  w.clip = std::move(clip);
  VZ_TRY(bins, m.need("bins"));
  VZ_TRY(bin_words, words_of(*bins, at(where, "bins")));
  w.bins = std::move(bin_words);
  VZ_TRY(cond, m.need("cond"));
  VZ_TRY(cond_values, numbers_of(*cond, at(where, "cond")));
  w.cond = std::move(cond_values);
  VZ_TRY(score, m.need("score"));
  VZ_TRY(score_n, number_of(*score, at(where, "score")));
  w.score = score_n;
  VZ_TRY(pick, m.need("pick"));
  VZ_TRY(pick_text, text_of(*pick, at(where, "pick")));
  w.pick = std::move(pick_text);
  VZ_TRY(newness, m.need("newness"));
  VZ_TRY(newness_n, number_of(*newness, at(where, "newness")));
  w.newness = newness_n;
  if (const Json* cells = m.find("cells")) {
    VZ_TRY(cell_words, words_of(*cells, at(where, "cells")));
    w.cells = std::move(cell_words);
  }
  if (const Json* hands = m.find("hand_at")) {
    VZ_TRY(hand_words, words_of(*hands, at(where, "hand_at")));
    w.hand_at = std::move(hand_words);
  }
  VZ_TRY(fp, optional_of(m, "fp", f32s_of));
  w.fp = std::move(fp);
  VZ_TRY(person, optional_of(m, "person", f32s_of));
  w.person = std::move(person);
  VZ_TRY(rgb, optional_of(m, "rgb", f32s_of));
  if (rgb && rgb->size() != 6) return Fault(fmt::format("{}.rgb: expected 6 numbers, found {}", where, rgb->size()));
  w.rgb = std::move(rgb);
  return w;
}

std::expected<PlaceDoc, std::string> place_of(const Json& json) {
  const std::string where = "place";
  if (!json.is_object()) return Fault("place: expected an object");
  const Members m{json, where};
  PlaceDoc place;
  VZ_TRY(model, m.need("model"));
  VZ_TRY(model_text, text_of(*model, "place.model"));
  place.model = std::move(model_text);
  VZ_TRY(dim, m.need("dim"));
  VZ_TRY(dim_n, whole_of(*dim, "place.dim", UINT64_MAX));
  place.dim = dim_n;
  VZ_TRY(thumb, optional_of(m, "thumb", text_of));
  place.thumb = std::move(thumb);
  VZ_TRY(match, optional_of(m, "match", text_of));
  place.match = std::move(match);
  VZ_TRY(person_model, optional_of(m, "person_model", text_of));
  place.person_model = std::move(person_model);
  return place;
}

}  // namespace

std::string_view kind_word(RecordingKind kind) {
  switch (kind) {
    case RecordingKind::kOnboard: return "onboard";
    case RecordingKind::kCollect: return "collect";
    case RecordingKind::kGuided: return "guided";
  }
  return "collect";
}

std::optional<RecordingKind> kind_from_word(std::string_view word) {
  if (word == "onboard") return RecordingKind::kOnboard;
  if (word == "collect") return RecordingKind::kCollect;
  if (word == "guided") return RecordingKind::kGuided;
  return std::nullopt;
}

std::expected<std::string, std::string> Windows::save() const {
  JsonStream out(JsonStream::Form::kPretty);
  out.begin_object();
  out.key("version").value(version);
  out.key("recording").value(recording);
  out.key("kind").value(kind_word(kind));
  out.key("fps").value(fps);
  out.key("select").value(select);
  out.key("seconds").value(seconds);
  out.key("tracked_s").value(tracked_s);
  out.key("rejected").begin_object();
  for (const auto& [reason, s] : rejected) out.key(reason).value(s);  // std::map: byte order
  out.end_object();
  out.key("windows").begin_array();
  for (const Window& window : windows) write_window(out, window);
  out.end_array();
  if (place) {
    out.key("place").begin_object();
    out.key("model").value(place->model);
    out.key("dim").value(place->dim);
    out.key("thumb").value(place->thumb);
    out.key("match").value(place->match);
    if (place->person_model) out.key("person_model").value(*place->person_model);
    out.end_object();
  }
  out.end_object();
  return std::move(out).take();
}

std::expected<Windows, std::string> Windows::load(std::string_view text) {
  auto parsed = core::parse_json(text);  // refuses repeated keys and anything after the value
  if (!parsed) return Fault(parsed.error().message);
  const Json& json = *parsed;
  if (!json.is_object()) return Fault("expected an object");
  const Members m{json, "windows.json"};
  Windows out;
  VZ_TRY(version, m.need("version"));
  VZ_TRY(version_n, whole_of(*version, "version", UINT32_MAX));
  out.version = static_cast<std::uint32_t>(version_n);
  VZ_TRY(recording, m.need("recording"));
  VZ_TRY(recording_text, text_of(*recording, "recording"));
  out.recording = std::move(recording_text);
  VZ_TRY(kind, m.need("kind"));
  VZ_TRY(kind_text, text_of(*kind, "kind"));
  const auto known = kind_from_word(kind_text);
  if (!known) return Fault(fmt::format("kind: unknown kind \"{}\"", kind_text));
  out.kind = *known;
  VZ_TRY(fps, m.need("fps"));
  VZ_TRY(fps_n, number_of(*fps, "fps"));
  out.fps = fps_n;
  VZ_TRY(select, m.need("select"));
  VZ_TRY(select_text, text_of(*select, "select"));
  out.select = std::move(select_text);
  VZ_TRY(seconds, m.need("seconds"));
  VZ_TRY(seconds_n, number_of(*seconds, "seconds"));
  out.seconds = seconds_n;
  VZ_TRY(tracked, m.need("tracked_s"));
  VZ_TRY(tracked_n, number_of(*tracked, "tracked_s"));
  out.tracked_s = tracked_n;
  VZ_TRY(rejected, m.need("rejected"));
  if (!rejected->is_object()) return Fault("rejected: expected an object");
  for (const auto& [reason, value] : rejected->items()) {
    VZ_TRY(s, number_of(value, "rejected." + reason));
    out.rejected[reason] = s;
  }
  VZ_TRY(windows, m.need("windows"));
  if (!windows->is_array()) return Fault("windows: expected an array");
  for (std::size_t i = 0; i < windows->size(); ++i) {
    VZ_TRY(window, window_of((*windows)[i], fmt::format("windows[{}]", i)));
    out.windows.push_back(std::move(window));
  }
  if (const Json* place = m.find("place"); place && !place->is_null()) {
    VZ_TRY(doc, place_of(*place));
    out.place = std::move(doc);
  }
  return out;
}

std::optional<Windows> Windows::read(const fs::path& folder) {
  auto text = core::read_file_capped(folder / kWindowsFile, kMaxWindowsBytes);
  if (!text) return std::nullopt;
  auto windows = load(*text);
  if (!windows) return std::nullopt;
  return std::move(*windows);
}

void save_place_thumb(const fs::path& folder, Windows& windows, std::optional<std::string> thumbnail,
                      const std::optional<Coverage>& coverage) {
  const fs::path file = folder / kPlaceThumbFile;
  if (coverage && coverage->place_centroids && thumbnail && windows.place) {
    if (core::write_atomic(file, *thumbnail, 0644, false)) {
      windows.place->thumb = std::string(kPlaceThumbFile);
      return;
    }
  }
  std::error_code ignored;
  fs::remove(file, ignored);
}

std::string_view window_light(const std::vector<double>& cond) {
  if (cond.size() < 3) return "even";
  // In doubles: a third value of 0.15 gives exactly 0.6, which is not below it.
  const double ratio = 4 * cond[2];
  if (ratio < 0.6) return "dark_room";
  if (ratio >= 2.0) return "behind";
  return "even";
}

std::string unusable_reason(const Windows& windows) {
  const std::string s = fmt::format("{}", static_cast<long long>(std::round(windows.seconds)));
  std::string_view id, fallback;
  if (windows.tracked_s < 1.0) {
    id = "collect-unusable-untracked";
    fallback = "Vesmor couldn't follow your face in it ({} s, none of it followed)";
  } else if (windows.seconds < 60.0) {
    id = "collect-unusable-short";
    fallback = "it was too short ({} s)";
  } else {
    id = "collect-unusable-unclear";
    fallback = "none of its {} s was clear enough to use";
  }
  return collect_text(id, fmt::format(fmt::runtime(fallback), s), {{"seconds", s}});
}

}  // namespace vz::collect
