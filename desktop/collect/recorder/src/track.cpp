#include "vz/collect/recorder/track.h"

#include <cmath>
#include <limits>
#include <stdexcept>

#include "vz/core/atomic_write.h"
#include "vz/core/files.h"

namespace vz::collect {
namespace {

namespace fs = std::filesystem;
using core::Json;
using core::json_f32;

// Track files of ten-minute parts are a few MB; the cap only stops absurd files.
constexpr std::size_t kMaxTrackBytes = 512 * 1024 * 1024;

// ---- writing ----

Json f32_or_null(const std::optional<float>& value) { return value ? json_f32(*value) : Json(nullptr); }
Json f64_or_null(const std::optional<double>& value) { return value ? Json(*value) : Json(nullptr); }

template <class T, class F>
Json column(const std::vector<T>& values, F&& to_json) {
  Json list = Json::array();
  list.get_ref<Json::array_t&>().reserve(values.size());
  for (const T& value : values) list.push_back(to_json(value));
  return list;
}

Json f32_list(const std::vector<float>& values) {
  return column(values, [](float v) { return json_f32(v); });
}

// ---- reading ----
// Decoding stops at the first fault by throwing DecodeError, caught in Track::parse and
// TrackRow::deserialize; nothing leaves this file.

struct DecodeError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

[[noreturn]] void fail(const std::string& what, const std::string& where) {
  throw DecodeError(where.empty() ? what : what + " at `" + where + "`");
}

[[noreturn]] void wrong_type(const Json& value, const std::string& expected, const std::string& where) {
  fail("invalid type: " + core::describe_json(value) + ", expected " + expected, where);
}

std::string join(const std::string& where, std::string_view key) {
  return where.empty() ? std::string(key) : where + "." + std::string(key);
}

std::string index(const std::string& where, std::size_t i) { return where + "[" + std::to_string(i) + "]"; }

// A record given as an object or as an array of its values in key order.
class Record {
 public:
  Record(const Json& value, const char* name, std::initializer_list<const char*> keys, std::string where)
      : where_(std::move(where)) {
    if (value.is_object()) {
      object_ = &value;
      return;
    }
    if (!value.is_array()) wrong_type(value, std::string("struct ") + name, where_);
    if (value.size() < keys.size()) {
      fail("invalid length " + std::to_string(value.size()) + ", expected struct " + name + " with " +
               std::to_string(keys.size()) + " elements",
           where_);
    }
    if (value.size() > keys.size()) {
      fail("invalid length " + std::to_string(value.size()) + ", expected fewer elements in array", where_);
    }
    std::size_t k = 0;
    for (const char* key : keys) built_[key] = value[k++];
    object_ = &built_;
  }

  // The member; missing is an error unless `optional` (then nullptr).
  const Json* get(std::string_view key, bool optional = false) const {
    const auto it = object_->find(key);
    if (it == object_->end()) {
      if (optional) return nullptr;
      fail("missing field `" + std::string(key) + "`", where_);
    }
    return &*it;
  }
  std::string at(std::string_view key) const { return join(where_, key); }

 private:
  Json built_ = Json::object();
  const Json* object_ = nullptr;
  std::string where_;
};

double read_f64(const Json& value, const std::string& where) {
  if (!value.is_number()) wrong_type(value, "f64", where);
  return value.get<double>();
}

std::optional<double> read_opt_f64(const Json& value, const std::string& where) {
  if (value.is_null()) return std::nullopt;
  return read_f64(value, where);
}

float read_f32(const Json& value, const std::string& where) {
  if (!value.is_number()) wrong_type(value, "f32", where);
  return static_cast<float>(value.get<double>());
}

// A float field that the writers store as null when it was not finite.
float read_f32_or_nan(const Json& value, const std::string& where) {
  if (value.is_null()) return std::numeric_limits<float>::quiet_NaN();
  return read_f32(value, where);
}

std::uint64_t read_u64(const Json& value, const std::string& where, std::uint64_t max, const char* type) {
  if (!value.is_number_unsigned()) {
    if (value.is_number_integer()) {
      fail("invalid value: integer `" + value.dump() + "`, expected " + type, where);
    }
    wrong_type(value, type, where);
  }
  const std::uint64_t n = value.get<std::uint64_t>();
  if (n > max) fail("invalid value: integer `" + std::to_string(n) + "`, expected " + type, where);
  return n;
}

bool read_bool(const Json& value, const std::string& where) {
  if (!value.is_boolean()) wrong_type(value, "a boolean", where);
  return value.get<bool>();
}

const Json::array_t& read_list(const Json& value, const std::string& where) {
  if (!value.is_array()) wrong_type(value, "a sequence", where);
  return value.get_ref<const Json::array_t&>();
}

template <class F>
auto read_column(const Json& value, const std::string& where, F&& read_one) {
  const auto& items = read_list(value, where);
  std::vector<decltype(read_one(items.front(), where))> out;
  out.reserve(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) out.push_back(read_one(items[i], index(where, i)));
  return out;
}

std::optional<std::uint8_t> read_hand(const Json& value, const std::string& where) {
  if (value.is_null()) return std::nullopt;
  return static_cast<std::uint8_t>(read_u64(value, where, 255, "u8"));
}

std::vector<float> read_f32_list(const Json& value, const std::string& where) {
  return read_column(value, where, [](const Json& v, const std::string& w) { return read_f32(v, w); });
}

std::string read_string(const Json& value, const std::string& where) {
  if (!value.is_string()) wrong_type(value, "a string", where);
  return value.get<std::string>();
}

PlaceBlock read_place(const Json& value, const std::string& where) {
  Record block(value, "Block", {"model", "dim", "samples"}, where);
  PlaceBlock place;
  place.model = read_string(*block.get("model"), block.at("model"));
  place.dim = read_u64(*block.get("dim"), block.at("dim"), UINT64_MAX, "u64");
  const std::string samples_at = block.at("samples");
  const auto& samples = read_list(*block.get("samples"), samples_at);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    Record sample(samples[i], "Sample", {"frame", "fp", "person", "rgb"}, index(samples_at, i));
    PlaceSample s;
    s.frame = read_u64(*sample.get("frame"), sample.at("frame"), UINT64_MAX, "u64");
    s.fp = read_f32_list(*sample.get("fp"), sample.at("fp"));
    if (const Json* person = sample.get("person", true); person && !person->is_null()) {
      s.person = read_f32_list(*person, sample.at("person"));
    }
    if (const Json* rgb = sample.get("rgb", true); rgb && !rgb->is_null()) {
      s.rgb = read_f32_list(*rgb, sample.at("rgb"));
      if (s.rgb->size() != 6) {
        fail("invalid length " + std::to_string(s.rgb->size()) + ", expected an array of length 6", sample.at("rgb"));
      }
    }
    place.samples.push_back(std::move(s));
  }
  return place;
}

template <std::size_t N, class T, class F>
std::array<T, N> read_fixed(const Json& value, const std::string& where, F&& read_one) {
  const auto& items = read_list(value, where);
  if (items.size() != N) {
    fail("invalid length " + std::to_string(items.size()) + ", expected an array of length " + std::to_string(N),
         where);
  }
  std::array<T, N> out{};
  for (std::size_t i = 0; i < N; ++i) out[i] = read_one(items[i], index(where, i));
  return out;
}

std::string lengths_text(const TrackCols& c) {
  const std::size_t lengths[] = {c.pts_ms.size(), c.head.size(), c.head_p.size(),    c.crop_x.size(),  c.fade.size(),
                                 c.face.size(),   c.yaw.size(),  c.pitch.size(),     c.roll.size(),    c.face_h.size(),
                                 c.cx.size(),     c.cy.size(),   c.face_luma.size(), c.bg_luma.size(), c.motion.size()};
  std::string text = "[";
  for (std::size_t k = 0; k < std::size(lengths); ++k) {
    if (k) text += ", ";
    text += std::to_string(lengths[k]);
  }
  return text + "]";
}

}  // namespace

double round_to(double value, int decimals) {
  const double scale = decimals == 1 ? 10.0 : decimals == 2 ? 100.0 : decimals == 3 ? 1000.0 : 10000.0;
  return std::round(value * scale) / scale;
}

// ---------------------------------------------------------------------------------------------
// TrackRow

Json TrackRow::to_json() const {
  Json row = Json::object();
  row["t_ms"] = t_ms;
  if (head) {
    row["head"] = Json::array({json_f32((*head)[0]), json_f32((*head)[1]), json_f32((*head)[2]), json_f32((*head)[3])});
  } else {
    row["head"] = nullptr;
  }
  row["head_p"] = f32_or_null(head_p);
  row["crop_x"] = f64_or_null(crop_x);
  row["fade"] = f64_or_null(fade);
  row["face"] = face;
  row["yaw"] = f32_or_null(yaw);
  row["pitch"] = f32_or_null(pitch);
  row["roll"] = f32_or_null(roll);
  row["face_h"] = json_f32(face_h);
  row["face_cx"] = json_f32(face_cx);
  row["face_cy"] = json_f32(face_cy);
  row["face_luma"] = f32_or_null(face_luma);
  row["bg_luma"] = json_f32(bg_luma);
  row["hand"] = hand ? Json(*hand) : Json(nullptr);
  if (hand_only) row["hand_only"] = true;
  return row;
}

std::string TrackRow::line(double pts_ms, const std::optional<TrackRow>& row) {
  return core::to_compact_json(Json::array({pts_ms, row ? row->to_json() : Json(nullptr)})) + "\n";
}

std::expected<std::pair<double, std::optional<TrackRow>>, std::string> TrackRow::deserialize(std::string_view line) {
  auto json = core::parse_json(line);
  if (!json) return std::unexpected(json.error().message);
  try {
    if (!json->is_array() || json->size() != 2) {
      return std::unexpected("a track line is an array of the pts and the row");
    }
    const double pts = read_f64((*json)[0], "0");
    const Json& value = (*json)[1];
    if (value.is_null()) return std::pair{pts, std::optional<TrackRow>()};
    Record record(value, "TrackRow",
                  {"t_ms", "head", "head_p", "crop_x", "fade", "face", "yaw", "pitch", "roll", "face_h", "face_cx",
                   "face_cy", "face_luma", "bg_luma", "hand", "hand_only"},
                  "");
    auto optional = [&](std::string_view key) -> const Json* {
      const Json* member = record.get(key, true);
      return member && !member->is_null() ? member : nullptr;
    };
    TrackRow row;
    row.t_ms = read_f64(*record.get("t_ms"), "t_ms");
    if (const Json* head = optional("head")) {
      row.head = read_fixed<4, float>(*head, "head", read_f32);
    }
    if (const Json* v = optional("head_p")) row.head_p = read_f32(*v, "head_p");
    if (const Json* v = optional("crop_x")) row.crop_x = read_f64(*v, "crop_x");
    if (const Json* v = optional("fade")) row.fade = read_f64(*v, "fade");
    row.face = read_bool(*record.get("face"), "face");
    if (const Json* v = optional("yaw")) row.yaw = read_f32(*v, "yaw");
    if (const Json* v = optional("pitch")) row.pitch = read_f32(*v, "pitch");
    if (const Json* v = optional("roll")) row.roll = read_f32(*v, "roll");
    row.face_h = read_f32_or_nan(*record.get("face_h"), "face_h");
    row.face_cx = read_f32_or_nan(*record.get("face_cx"), "face_cx");
    row.face_cy = read_f32_or_nan(*record.get("face_cy"), "face_cy");
    if (const Json* v = optional("face_luma")) row.face_luma = read_f32(*v, "face_luma");
    row.bg_luma = read_f32_or_nan(*record.get("bg_luma"), "bg_luma");
    if (const Json* v = optional("hand")) row.hand = read_hand(*v, "hand");
    if (const Json* v = optional("hand_only")) row.hand_only = read_bool(*v, "hand_only");
    return std::pair{pts, std::optional<TrackRow>(row)};
  } catch (const DecodeError& error) {
    return std::unexpected(error.what());
  }
}

void merge_track_row(std::optional<TrackRow>& slot, const TrackRow& row) {
  if (!slot) {
    slot = row;
    return;
  }
  if (row.hand_only) {
    if (row.hand) slot->hand = row.hand;
    return;
  }
  const std::optional<std::uint8_t> kept = slot->hand ? slot->hand : row.hand;
  slot = row;
  slot->hand_only = false;
  slot->hand = kept;
}

// ---------------------------------------------------------------------------------------------
// Track

Track build_track(std::span<const double> pts_ms, std::span<const std::optional<TrackRow>> rows, std::uint32_t width,
                  std::uint32_t height, bool student, double fps) {
  if (pts_ms.size() != rows.size()) throw std::logic_error("one row per frame");
  Track track;
  track.fps = round_to(fps, 2);
  track.w = width;
  track.h = height;
  track.n = pts_ms.size();
  track.student = student;
  TrackCols& c = track.cols;
  bool any_hand = false;
  // The previous frame's head centre and time, kept only across consecutive frames with a head.
  bool previous_head = false;
  float previous_cx = 0, previous_cy = 0;
  double previous_pts = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const double pts = pts_ms[i];
    c.pts_ms.push_back(round_to(pts, 1));
    const std::optional<TrackRow>& slot = rows[i];
    if (!slot || slot->hand_only) {
      c.head.emplace_back();
      c.head_p.emplace_back();
      c.crop_x.emplace_back();
      c.fade.emplace_back();
      c.face.push_back(false);
      c.yaw.emplace_back();
      c.pitch.emplace_back();
      c.roll.emplace_back();
      c.face_h.push_back(0);
      c.cx.push_back(0);
      c.cy.push_back(0);
      c.face_luma.emplace_back();
      c.bg_luma.push_back(0);
      c.motion.push_back(0);
      c.hand.emplace_back();
      previous_head = false;
      continue;
    }
    const TrackRow& row = *slot;
    const bool face = row.face;
    auto when_face = [&](const std::optional<float>& v, int decimals) -> std::optional<double> {
      if (!face || !v) return std::nullopt;
      return round_to(*v, decimals);
    };
    if (row.head) {
      const auto& b = *row.head;
      c.head.push_back(
          std::array<double, 4>{round_to(b[0], 4), round_to(b[1], 4), round_to(b[2], 4), round_to(b[3], 4)});
      c.head_p.push_back(row.head_p ? std::optional(round_to(*row.head_p, 3)) : std::nullopt);
    } else {
      c.head.emplace_back();
      c.head_p.emplace_back();
    }
    c.crop_x.push_back(row.crop_x ? std::optional(round_to(*row.crop_x, 1)) : std::nullopt);
    c.fade.push_back(student && row.fade ? std::optional(round_to(*row.fade, 3)) : std::nullopt);
    c.face.push_back(face);
    c.yaw.push_back(when_face(row.yaw, 1));
    c.pitch.push_back(when_face(row.pitch, 1));
    c.roll.push_back(when_face(row.roll, 1));
    c.face_h.push_back(face ? round_to(row.face_h, 4) : 0.0);
    float cx = 0.5f, cy = 0.5f;
    if (row.head) {
      cx = ((*row.head)[0] + (*row.head)[2]) / 2;
      cy = ((*row.head)[1] + (*row.head)[3]) / 2;
    } else if (face) {
      cx = row.face_cx;
      cy = row.face_cy;
    }
    c.cx.push_back(round_to(cx, 4));
    c.cy.push_back(round_to(cy, 4));
    c.face_luma.push_back(when_face(row.face_luma, 3));
    c.bg_luma.push_back(round_to(row.bg_luma, 3));
    double motion = 0;
    if (row.head && previous_head) {
      const double dt = (pts - previous_pts) / 1000;
      if (dt > 0) {
        const float dcx = cx - previous_cx;
        const float dcy = cy - previous_cy;
        const double dx = double(dcx) * width, dy = double(dcy) * height;
        const double head_width = std::max(double((*row.head)[2] - (*row.head)[0]) * width, 1.0);
        motion = round_to(std::sqrt(dx * dx + dy * dy) / head_width / dt, 3);
      }
    }
    c.motion.push_back(motion);
    previous_head = row.head.has_value();
    if (previous_head) {
      previous_cx = cx;
      previous_cy = cy;
      previous_pts = pts;
    }
    c.hand.push_back(face ? row.hand : std::nullopt);
    any_hand = any_hand || c.hand.back().has_value();
  }
  if (!any_hand) c.hand.clear();
  return track;
}

std::string Track::serialize() const {
  const TrackCols& c = cols;
  Json columns = Json::object();
  columns["pts_ms"] = column(c.pts_ms, [](double v) { return Json(v); });
  columns["head"] = column(c.head, [](const std::optional<std::array<double, 4>>& b) {
    return b ? Json::array({(*b)[0], (*b)[1], (*b)[2], (*b)[3]}) : Json(nullptr);
  });
  columns["head_p"] = column(c.head_p, f64_or_null);
  columns["crop_x"] = column(c.crop_x, f64_or_null);
  columns["fade"] = column(c.fade, f64_or_null);
  columns["face"] = column(c.face, [](bool v) { return Json(v); });
  columns["yaw"] = column(c.yaw, f64_or_null);
  columns["pitch"] = column(c.pitch, f64_or_null);
  columns["roll"] = column(c.roll, f64_or_null);
  columns["face_h"] = column(c.face_h, [](double v) { return Json(v); });
  columns["cx"] = column(c.cx, [](double v) { return Json(v); });
  columns["cy"] = column(c.cy, [](double v) { return Json(v); });
  columns["face_luma"] = column(c.face_luma, f64_or_null);
  columns["bg_luma"] = column(c.bg_luma, [](double v) { return Json(v); });
  columns["motion"] = column(c.motion, [](double v) { return Json(v); });
  if (!c.hand.empty()) {
    columns["hand"] = column(c.hand, [](const std::optional<std::uint8_t>& v) { return v ? Json(*v) : Json(nullptr); });
  }
  Json record = Json::object();
  record["version"] = version;
  record["fps"] = fps;
  record["w"] = w;
  record["h"] = h;
  record["n"] = n;
  record["student"] = student;
  record["cols"] = std::move(columns);
  if (place) {
    Json samples = Json::array();
    for (const PlaceSample& s : place->samples) {
      Json sample = Json::object();
      sample["frame"] = s.frame;
      sample["fp"] = f32_list(s.fp);
      if (s.person) sample["person"] = f32_list(*s.person);
      if (s.rgb) sample["rgb"] = f32_list(*s.rgb);
      samples.push_back(std::move(sample));
    }
    record["place"] = Json::object({{"model", place->model}, {"dim", place->dim}, {"samples", std::move(samples)}});
  }
  return core::to_compact_json(record);
}

std::expected<void, std::error_code> Track::save(const fs::path& path) const {
  return core::write_atomic(path, serialize(), 0644, false);
}

std::expected<Track, std::string> Track::parse(std::string_view text) {
  auto json = core::parse_json(text);
  if (!json) return std::unexpected(json.error().message);
  try {
    Record record(*json, "Track", {"version", "fps", "w", "h", "n", "student", "cols", "place"}, "");
    Track track;
    track.version = static_cast<std::uint32_t>(read_u64(*record.get("version"), "version", UINT32_MAX, "u32"));
    track.fps = read_f64(*record.get("fps"), "fps");
    track.w = static_cast<std::uint32_t>(read_u64(*record.get("w"), "w", UINT32_MAX, "u32"));
    track.h = static_cast<std::uint32_t>(read_u64(*record.get("h"), "h", UINT32_MAX, "u32"));
    track.n = read_u64(*record.get("n"), "n", UINT64_MAX, "u64");
    track.student = read_bool(*record.get("student"), "student");
    Record cols(*record.get("cols"), "Cols",
                {"pts_ms", "head", "head_p", "crop_x", "fade", "face", "yaw", "pitch", "roll", "face_h", "cx", "cy",
                 "face_luma", "bg_luma", "motion", "hand"},
                "cols");
    TrackCols& c = track.cols;
    auto f64s = [&](const char* key) { return read_column(*cols.get(key), cols.at(key), read_f64); };
    auto opt_f64s = [&](const char* key) { return read_column(*cols.get(key), cols.at(key), read_opt_f64); };
    c.pts_ms = f64s("pts_ms");
    c.head = read_column(*cols.get("head"), cols.at("head"),
                         [](const Json& v, const std::string& where) -> std::optional<std::array<double, 4>> {
                           if (v.is_null()) return std::nullopt;
                           return read_fixed<4, double>(v, where, read_f64);
                         });
    c.head_p = opt_f64s("head_p");
    c.crop_x = opt_f64s("crop_x");
    c.fade = opt_f64s("fade");
    c.face = read_column(*cols.get("face"), cols.at("face"), read_bool);
    c.yaw = opt_f64s("yaw");
    c.pitch = opt_f64s("pitch");
    c.roll = opt_f64s("roll");
    c.face_h = f64s("face_h");
    c.cx = f64s("cx");
    c.cy = f64s("cy");
    c.face_luma = opt_f64s("face_luma");
    c.bg_luma = f64s("bg_luma");
    c.motion = f64s("motion");
    if (const Json* hand = cols.get("hand", true)) c.hand = read_column(*hand, cols.at("hand"), read_hand);
    if (const Json* place = record.get("place", true); place && !place->is_null()) {
      track.place = read_place(*place, "place");
    }
    return track;
  } catch (const DecodeError& error) {
    return std::unexpected(error.what());
  }
}

std::expected<Track, std::string> Track::load(const fs::path& path) {
  const std::string name = path.string();
  auto text = core::read_file_capped(path, kMaxTrackBytes);
  if (!text) return std::unexpected(name + ": " + text.error().message());
  auto track = parse(*text);
  if (!track) return std::unexpected(name + ": " + track.error());
  const TrackCols& c = track->cols;
  const std::uint64_t n = track->n;
  const bool all_n = c.pts_ms.size() == n && c.head.size() == n && c.head_p.size() == n && c.crop_x.size() == n &&
                     c.fade.size() == n && c.face.size() == n && c.yaw.size() == n && c.pitch.size() == n &&
                     c.roll.size() == n && c.face_h.size() == n && c.cx.size() == n && c.cy.size() == n &&
                     c.face_luma.size() == n && c.bg_luma.size() == n && c.motion.size() == n;
  if (!all_n || (!c.hand.empty() && c.hand.size() != n)) {
    return std::unexpected(name + ": columns aren't all n = " + std::to_string(n) + " long: " + lengths_text(c));
  }
  return track;
}

bool Track::usable_at(std::size_t frame) const {
  const auto at = [frame](const auto& column) { return frame < column.size(); };
  if (at(cols.face) && cols.face[frame]) return true;
  if (at(cols.head) && cols.head[frame]) return true;
  return (at(cols.cx) && cols.cx[frame] != 0) || (at(cols.cy) && cols.cy[frame] != 0) ||
         (at(cols.bg_luma) && cols.bg_luma[frame] != 0);
}

}  // namespace vz::collect
