#pragma once
// The per-frame track of a recorded part.
//
// While a part records, the camera side's TrackRow records are attached to the frames they
// describe and kept, one line per frame, in recording.track.jsonl:
//   [1033.3,{"t_ms":51034.2,"head":[0.31,0.22,0.58,0.71],...,"hand":null}]
// When the part is finished they become track.json, a compact object of parallel columns
// (Track), which the upload pipeline reads back with Track::load.
#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "vz/core/json.h"

namespace vz::collect {

// What the camera side knows of one frame. The head box and the face centre are fractions of
// the frame's width and height.
struct TrackRow {
  double t_ms = 0;                           // the frame's capture time (the frames' clock)
  std::optional<std::array<float, 4>> head;  // left, top, right, bottom
  std::optional<float> head_p;
  std::optional<double> crop_x;
  std::optional<double> fade;  // only while a personal look model runs
  bool face = false;
  std::optional<float> yaw, pitch, roll;
  float face_h = 0;
  float face_cx = 0, face_cy = 0;
  std::optional<float> face_luma;
  float bg_luma = 0;
  std::optional<std::uint8_t> hand;
  bool hand_only = false;  // carries only hand information

  core::Json to_json() const;

  // One line of recording.track.jsonl, "\n" included.
  static std::string line(double pts_ms, const std::optional<TrackRow>& row);
  // Reads one line (without or with its "\n") back: the pts and the row, or why not.
  [[nodiscard]] static std::expected<std::pair<double, std::optional<TrackRow>>, std::string> deserialize(
      std::string_view line);

  bool operator==(const TrackRow&) const = default;
};

// Merges an arriving row into a frame's slot: an empty slot takes it whole; a hand-only row
// changes only the hand (its code wins when it has one); a full row replaces the slot but keeps
// the slot's hand code when it had one.
void merge_track_row(std::optional<TrackRow>& slot, const TrackRow& row);

// Rows are attached to a frame when their time is less than this far from the frame's.
inline constexpr double kAttachWindowMs = 0.5;

struct PlaceSample {
  std::uint64_t frame = 0;
  std::vector<float> fp;
  std::optional<std::vector<float>> person;
  std::optional<std::vector<float>> rgb;  // six values when present
  bool operator==(const PlaceSample&) const = default;
};

struct PlaceBlock {
  std::string model;
  std::uint64_t dim = 0;
  std::vector<PlaceSample> samples;
  bool operator==(const PlaceBlock&) const = default;
};

// Parallel columns, one entry per frame.
struct TrackCols {
  std::vector<double> pts_ms;
  std::vector<std::optional<std::array<double, 4>>> head;
  std::vector<std::optional<double>> head_p, crop_x, fade;
  std::vector<bool> face;
  std::vector<std::optional<double>> yaw, pitch, roll;
  std::vector<double> face_h, cx, cy;
  std::vector<std::optional<double>> face_luma;
  std::vector<double> bg_luma, motion;
  std::vector<std::optional<std::uint8_t>> hand;  // empty when no frame has a hand value
  bool operator==(const TrackCols&) const = default;
};

struct Track {
  std::uint32_t version = 1;
  double fps = 0;
  std::uint32_t w = 0, h = 0;
  std::uint64_t n = 0;
  bool student = false;
  TrackCols cols;
  std::optional<PlaceBlock> place;

  // The frame has a row: its face was seen, it has a head box, or its cx, cy or bg_luma is not 0.
  bool usable_at(std::size_t frame) const;

  // The compact file text.
  std::string serialize() const;
  // Writes track.json (mode 0644, atomically).
  [[nodiscard]] std::expected<void, std::error_code> save(const std::filesystem::path& path) const;
  // Reads a file's text; checks the JSON and the types, not the column lengths. Records may also
  // be given as arrays of their values in key order.
  [[nodiscard]] static std::expected<Track, std::string> parse(std::string_view text);
  // Reads and parses a file and checks that every column has n entries ("{path}: ..." errors).
  [[nodiscard]] static std::expected<Track, std::string> load(const std::filesystem::path& path);

  bool operator==(const Track&) const = default;
};

// Builds the columns from the frames' presentation times and their row slots (one each), the
// frame size, the student flag (some row has a fade) and the measured frame rate.
Track build_track(std::span<const double> pts_ms, std::span<const std::optional<TrackRow>> rows, std::uint32_t width,
                  std::uint32_t height, bool student, double fps);

// Rounds to `decimals` places, halves away from zero.
double round_to(double value, int decimals);

}  // namespace vz::collect
