#pragma once
// The still store: the folder "stills" of the recordings root, with one JPEG per still
// (<name>.jpg), the list stills.json and the names of frames examined and refused, skipped.json.
//
// Readers here never fail: a missing or damaged file reads as an empty list. Writers replace a
// file whole (write_atomic), so a reader sees the old or the new list, never a mixture.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vz::collect {

inline constexpr std::string_view kStillsFolder = "stills";
inline constexpr std::string_view kStillsFile = "stills.json";
inline constexpr std::string_view kSkippedFile = "skipped.json";

// One entry of stills.json, fields in the file's key order.
struct Still {
  std::string name;                   // the picture is stills/<name>.jpg
  std::vector<std::string> cells;     // pose cells of the frame
  std::string light;                  // "dark_room", "even", "behind", or the service's label
  std::optional<std::string> place;   // the place the frame was taken in; left out of the file when none
  std::uint64_t at = 0;               // when the still was made, seconds since the epoch
  bool framed = false;                // passed the framing test
  bool operator==(const Still&) const = default;
};

struct Stills {
  // The stills of stills/stills.json whose picture stills/<name>.jpg is a regular file (links
  // followed) and whose name skipped.json doesn't list, in file order. A missing or damaged file,
  // or an entry without `name`, `light` or `at`, gives an empty list. Changes no file.
  static std::vector<Still> load(const std::filesystem::path& root);
  // The bytes of stills.json: a two-space pretty array ("[]" when empty). Writes nothing.
  [[nodiscard]] static std::expected<std::string, std::string> save(std::span<const Still> stills);
};

// The names of stills/skipped.json; empty when it is missing or isn't an array of strings.
std::vector<std::string> load_skipped(const std::filesystem::path& root);

// root/stills.
std::filesystem::path stills_folder(const std::filesystem::path& root);
// root/stills/<name>.jpg; none for a name that would leave the folder (a "/" or a NUL in it).
std::optional<std::filesystem::path> still_picture_path(const std::filesystem::path& root, std::string_view name);

}  // namespace vz::collect
