#pragma once
// The selection of a recording, windows.json in its folder: the stretches of 121 frames picked for
// upload (the windows), the seconds rejected per reason, and the room the recording was made in
// (the place document). Written once per recording folder by the uploader thread; read back by the
// upload and the call-time ledger, which treat a file that doesn't read as absent.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vz/collect/cloud/coverage.h"
#include "vz/collect/places/place_embed.h"  // kPlaceDim

namespace vz::collect {

// The flow that made a recording; stored as its word in the file.
enum class RecordingKind : std::uint8_t { kOnboard = 0, kCollect = 1, kGuided = 2 };
std::string_view kind_word(RecordingKind kind);
std::optional<RecordingKind> kind_from_word(std::string_view word);

inline constexpr std::string_view kPlaceModel = "dinov2s-bg-1";
inline constexpr std::string_view kPersonModel = "dinov2s-person-1";
inline constexpr std::string_view kWindowsFile = "windows.json";
inline constexpr std::string_view kPlaceThumbFile = "place.jpg";

struct Window {
  std::string id;  // "{recording}/{part}/{start}"
  std::uint64_t part = 0;
  std::uint64_t start = 0;
  std::uint64_t frames = 0;
  std::optional<std::string> clip;  // relative to the recording folder; null when absent
  std::vector<std::string> bins;
  std::vector<double> cond;
  double score = 0;
  std::string pick;  // "score" or "random"
  double newness = 0;
  std::vector<std::string> cells;
  std::vector<std::string> hand_at;      // left out of the file when empty
  std::optional<std::vector<float>> fp;  // unit room embedding near the window
  std::optional<std::vector<float>> person;
  std::optional<std::vector<float>> rgb;  // exactly six values
  bool operator==(const Window&) const = default;
};

struct PlaceDoc {
  std::string model;
  std::uint64_t dim = 0;
  std::optional<std::string> thumb;         // "place.jpg" once stored; null when absent
  std::optional<std::string> match;         // the known place matched; null when absent
  std::optional<std::string> person_model;  // left out when absent
  bool operator==(const PlaceDoc&) const = default;
};

struct Windows {
  std::uint32_t version = 1;
  std::string recording;
  RecordingKind kind = RecordingKind::kCollect;
  double fps = 0;
  std::string select;
  double seconds = 0;
  double tracked_s = 0;
  std::map<std::string, double> rejected;
  std::vector<Window> windows;
  std::optional<PlaceDoc> place;
  bool operator==(const Windows&) const = default;

  // The file's bytes: two-space pretty JSON in member order, non-finite numbers as null.
  [[nodiscard]] std::expected<std::string, std::string> save() const;
  // Reads a file's content strictly: required keys, exact types and ranges, one of the three kind
  // words, six rgb values, no repeated key, only white space after the object. Unknown keys are
  // skipped.
  [[nodiscard]] static std::expected<Windows, std::string> load(std::string_view text);
  // Reads <folder>/windows.json; none when it is missing, unreadable, too large or doesn't parse.
  static std::optional<Windows> read(const std::filesystem::path& folder);
};

// Stores the room thumbnail as <folder>/place.jpg and notes it in the place document when the
// coverage has place centroids, a thumbnail is given and the selection has a place document;
// otherwise, or when the write fails, removes place.jpg (errors ignored) and leaves thumb alone.
void save_place_thumb(const std::filesystem::path& folder, Windows& windows, std::optional<std::string> thumbnail,
                      const std::optional<Coverage>& coverage);

// A window's light class from its third condition value c: "dark_room" when 4c < 0.6, "behind"
// when 4c >= 2.0, else "even" (also with fewer than three values).
std::string_view window_light(const std::vector<double>& cond);

// Why nothing of a recording could be used, in the user's language.
std::string unusable_reason(const Windows& windows);

}  // namespace vz::collect
