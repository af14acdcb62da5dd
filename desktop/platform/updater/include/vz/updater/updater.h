#pragma once
// The self-updater: reads the release description of one feed, and downloads, verifies and
// installs a newer release into the per-user install. Nothing of the archive runs before the user
// restarts; `current` changes only after every check passed, and any failure leaves it as it was
// and removes what the attempt wrote. All calls block.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "vz/updater/install_layout.h"
#include "vz/updater/minisign.h"
#include "vz/updater/release.h"

namespace vz::updater {

struct UpdaterSettings {
  std::string pubkey;                   // the application context's minisign key setting
  std::string running_version;          // the application context's version
  std::filesystem::path executable;     // the running program, for the error texts
  std::optional<InstallLayout> layout;  // none: not a per-user install
  std::string platform = default_platform();
  std::uint64_t max_feed_bytes = 1 << 20;
  std::uint64_t max_archive_bytes = std::uint64_t{1} << 30;

  static std::string default_platform();
};

class Updater {
 public:
  // https only; the key must read as a minisign Ed25519 key and the running version as SemVer.
  [[nodiscard]] static std::expected<Updater, std::string> build(UpdaterSettings settings, std::string feed_url);
  // The same, trusting the certificates of `ca_file` instead of the system store (tests).
  [[nodiscard]] static std::expected<Updater, std::string> build_for_tests(UpdaterSettings settings,
                                                                           std::string feed_url,
                                                                           std::filesystem::path ca_file);

  // The release the feed offers when it is newer than the running version; none otherwise.
  [[nodiscard]] std::expected<std::optional<Release>, std::string> check() const;
  // Streams the archive of `release` into `file` (created fresh, 0600), hashing it as it arrives,
  // and checks its signature. On failure `file` may hold a part of the download.
  [[nodiscard]] std::expected<void, std::string> download_and_verify(const Release& release,
                                                                     const std::filesystem::path& file) const;
  // Downloads, verifies and unpacks `release`, then points `current` at it.
  [[nodiscard]] std::expected<void, std::string> download_and_install(const Release& release) const;

 private:
  Updater() = default;
  UpdaterSettings settings_;
  std::string feed_url_;
  PublicKey key_;
  SemVer running_;
  std::optional<std::filesystem::path> ca_file_;
};

}  // namespace vz::updater
