#pragma once
// The still store: the folder "stills" of the recordings root, with one JPEG per still
// (<name>.jpg), the list stills.json and the names of frames examined and refused, skipped.json.
//
// Readers here never fail: a missing or damaged file reads as an empty list. Writers replace a
// file whole (write_atomic), so a reader sees the old or the new list, never a mixture, and hold
// stills_lock() from their read to the end of their write, so that two writers (the uploader's
// still step, a moments run, a place deletion) can't lose each other's entries.
#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace vz::collect {

inline constexpr std::string_view kStillsFolder = "stills";
inline constexpr std::string_view kStillsFile = "stills.json";
inline constexpr std::string_view kSkippedFile = "skipped.json";

// One entry of stills.json, fields in the file's key order.
struct Still {
  std::string name;                  // the picture is stills/<name>.jpg
  std::vector<std::string> cells;    // pose cells of the frame
  std::string light;                 // "dark_room", "even", "behind", or the service's label
  std::optional<std::string> place;  // the place the frame was taken in; left out of the file when none
  std::uint64_t at = 0;              // when the still was made, seconds since the epoch
  bool framed = false;               // passed the framing test
  bool operator==(const Still&) const = default;
};

inline constexpr std::size_t kMostStills = 48;
inline constexpr std::size_t kMostSkipped = 2000;
inline constexpr std::uint32_t kStillSide = 1024;

struct Stills {
  // The stills of stills/stills.json whose name is a plain file name, whose picture
  // stills/<name>.jpg is a regular file (links followed) and whose name skipped.json doesn't list,
  // newest (`at`) first, equal times by name. A missing or damaged file, or an entry without
  // `name`, `light` or `at`, gives an empty list. Changes no file.
  static std::vector<Still> load(const std::filesystem::path& root);
  // The bytes of stills.json: a two-space pretty array ("[]" when empty). Writes nothing.
  [[nodiscard]] static std::expected<std::string, std::string> save(std::span<const Still> stills);
};

// The names of stills/skipped.json; empty when it is missing or isn't an array of strings.
std::vector<std::string> load_skipped(const std::filesystem::path& root);

// Held by every writer of stills.json and skipped.json from its read to the end of its write.
std::mutex& stills_lock();

// Adds a name to skipped.json once (the oldest dropped beyond 2000), creating the folder.
[[nodiscard]] std::expected<void, std::error_code> save_skipped(const std::filesystem::path& root,
                                                                std::string_view name);

// Stores the picture as stills/<name>.jpg and the still at the front of stills.json, replacing an
// entry of the same name. Beyond 48 stills the store is thinned, spread over (first cell, light,
// day) groups, and the pictures of the stills that go are deleted.
[[nodiscard]] std::expected<void, std::error_code> add_still(const std::filesystem::path& root, const Still& still,
                                                             std::span<const std::uint8_t> jpeg);

// A head box: left, top, right, bottom as fractions of the frame.
using HeadBox = std::array<double, 4>;
// The whole head is inside the frame: x0 and y0 at least 0.01, x1 at most 0.99, y1 at most 0.95.
bool passes_framing(const std::optional<HeadBox>& head);

// A packed RGB frame as the still's 1024 x 1024 JPEG: the largest square, centred vertically and
// following the head box horizontally, scaled with a triangle filter. "the frame's size doesn't
// match" for a frame shorter than width * height * 3 bytes; "still: ..." when encoding fails.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string> encode_still(std::span<const std::uint8_t> rgb,
                                                                                 std::uint32_t width,
                                                                                 std::uint32_t height,
                                                                                 const std::optional<HeadBox>& head);
// The square of encode_still before encoding: 1024 * 1024 * 3 bytes.
std::vector<std::uint8_t> still_square(std::span<const std::uint8_t> rgb, std::uint32_t width, std::uint32_t height,
                                       const std::optional<HeadBox>& head);

// root/stills.
std::filesystem::path stills_folder(const std::filesystem::path& root);
// root/stills/<name>.jpg; none for a name that would leave the folder (a "/" or a NUL in it).
std::optional<std::filesystem::path> still_picture_path(const std::filesystem::path& root, std::string_view name);

}  // namespace vz::collect
