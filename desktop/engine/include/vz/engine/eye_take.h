#pragma once
// The eye take as the personal eye model records it: the cue segments the user followed, the
// landmarks tracked while recording, and the take's end. The tuning (eyetune.h) reads these
// fields to pick and score held-out frames; take.json's reader fills them.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vz::engine {

// What a cue segment asked the user to do, in the order of their names "camera", "turn", "dot",
// "screen", "wait".
enum class SegKind : uint8_t { kCamera, kTurn, kDot, kScreen, kWait };

// The kind by its name, or none for any other text (names are case-sensitive).
std::optional<SegKind> seg_kind_from_name(std::string_view name);
std::string_view seg_kind_name(SegKind kind);

// A point as the page gives it (screen coordinates), and a dot's start and end point.
using ScreenPoint = std::array<float, 2>;
using DotPath = std::array<ScreenPoint, 2>;

// A cue segment [from_ms, to_ms) of the take.
struct Seg {
  double from_ms = 0;
  double to_ms = 0;
  SegKind kind = SegKind::kWait;
  // The dot moves from the first point at from_ms + 700 to the second at to_ms.
  std::optional<DotPath> dot;
  bool operator==(const Seg&) const = default;
};

// A frame recorded during the take: its time and the landmark values tracked on it (956 for a
// full face), if any.
struct TakeFrame {
  double t_ms = 0;
  std::optional<std::vector<float>> landmarks;
  bool operator==(const TakeFrame&) const = default;
};

// A time range [from_ms, to_ms).
struct TakeWindow {
  double from_ms = 0;
  double to_ms = 0;
  bool operator==(const TakeWindow&) const = default;
};

struct Take {
  uint64_t w = 0;  // video frame size
  uint64_t h = 0;
  // Explicit scoring windows: camera training, camera held out, screen training, screen held out.
  std::optional<std::array<TakeWindow, 4>> windows;
  std::vector<TakeFrame> frames;  // in increasing time
  std::vector<Seg> segs;
  double cue_ms = 0;  // read only by takes without windows and segments
  double end_ms = 0;
  std::optional<ScreenPoint> screen;  // the screen point of the last mark that gave one
  bool operator==(const Take&) const = default;
};

// How an ended take went, for the page to judge against the eye shot's checks.
struct EyeSummary {
  float seconds = 0;
  std::uint32_t frames = 0;
  float face = 0;
  float cam_open = 0;
  float cam_spread = 0;
  float turn_open = 0;
  float turn_spread = 0;
  float screen_open = 0;
  float screen_off = 0;
  float dot_follow = 0;
  bool operator==(const EyeSummary&) const = default;
};

// take.json: compact, keys w, h, cue_ms, end_ms, frames, segs and, when there is one, screen.
// Times keep a decimal point, landmarks and points are written in their shortest f32 form, and a
// value that isn't finite becomes null.
std::string take_json(const Take& take);
// Reads take.json strictly: "missing field `w`", "duplicate field `frames`", "unknown variant
// `x`, expected one of ...", each with where it was found. Unknown keys are skipped.
std::expected<Take, std::string> parse_take_json(std::string_view text);
// A 240 s take is about 70 MB: anything larger than this is refused unread.
inline constexpr std::size_t kMaxTakeFileBytes = std::size_t{128} << 20;
std::expected<Take, std::string> read_take_file(const std::filesystem::path& file);

// The page's form: an object of the ten members in the order above, floats in shortest form.
std::string eye_summary_json(const EyeSummary& summary);

}  // namespace vz::engine
