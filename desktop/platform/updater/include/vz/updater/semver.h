#pragma once
// Versions as Semantic Versioning 2.0.0 writes them, and their precedence. A release's version
// names a folder of the install, so only a version this reader takes may become one.
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vz::updater {

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre_release;  // identifiers after "-"
  std::string build;                     // after "+"; no part in precedence
};

// At most this many characters; longer texts are no version here.
inline constexpr std::size_t kMaxVersionChars = 128;

// None for anything that isn't MAJOR.MINOR.PATCH[-PRE][+BUILD] with the standard's rules (no
// leading zeros in numbers, no empty identifiers, numbers that fit 64 bits).
std::optional<SemVer> parse_semver(std::string_view text);

// Precedence: build metadata is ignored, a pre-release sorts before its release.
std::strong_ordering compare_precedence(const SemVer& a, const SemVer& b);

}  // namespace vz::updater
