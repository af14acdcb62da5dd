#pragma once
// Unpacking a release archive (tar, optionally compressed) into a fresh folder, refusing every
// entry that could reach outside it or carry more than plain files: absolute names, "..", links
// whose target leaves the folder, hard links, devices, FIFOs and sockets. Modes are cut down to
// 0755 (anything executable, and folders) or 0644; setuid, setgid and sticky bits never survive.
// Nothing is followed through a link while writing. Files are written to the disk before the call
// returns.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

namespace vz::updater {

struct ExtractLimits {
  std::uint64_t max_entries = 100'000;
  std::uint64_t max_entry_bytes = std::uint64_t{2} << 30;
  std::uint64_t max_total_bytes = std::uint64_t{4} << 30;
};

// `target` must not exist; it is created. On failure what was written stays for the caller to
// remove. Error texts name the entry: "archive entry ../x: outside the folder".
[[nodiscard]] std::expected<void, std::string> extract_archive(const std::filesystem::path& archive,
                                                               const std::filesystem::path& target,
                                                               const ExtractLimits& limits = {});

}  // namespace vz::updater
