#pragma once
// The release description the update feed serves:
//   {"version": "1.4.2", "notes": "...", "pub_date": "2026-01-02T03:04:05Z",
//    "platforms": {"linux-x86_64": {"url": "https://.../vesmor-1.4.2-linux-x86_64.tar.gz",
//                                   "signature": "<Base64 of the .minisig text>"}}}
// Read strictly: a repeated key, a version that isn't SemVer, an address that isn't https or a
// signature that isn't Base64 of at most 4 KiB is an error, never a release.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "vz/updater/semver.h"

namespace vz::updater {

inline constexpr std::size_t kMaxSignatureBytes = 4096;

struct Release {
  std::string version;
  SemVer semver;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::string url;
  std::string signature_text;  // the decoded .minisig text
};

// The release for `platform`, none when the description has no entry for it, or the first problem.
[[nodiscard]] std::expected<std::optional<Release>, std::string> read_release(std::string_view json_text,
                                                                              std::string_view platform);

}  // namespace vz::updater
