#pragma once
// The product's state-file writers as the crash test drives them: each writes numbered versions
// of its files through the product's own writer, and reads back which version its files hold
// through the product's own reader. Version k's text is "v<k>:" and a filler whose length and
// letter follow from k, so that a file cut short or mixed from two versions shows.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vz::crash {

// The text of version k; `big` makes it a few megabytes (for a disk that is full).
std::string payload(std::uint64_t k, bool big);
// The version a payload names, or why it isn't one whole payload.
std::expected<std::uint64_t, std::string> payload_version(std::string_view text);

struct VersionWriter {
  const char* name;
  // Writes version k into `folder`; the error the product's writer reports, when it reports one
  // (some writers only log a failure on standard error).
  std::optional<std::string> (*write)(const std::filesystem::path& folder, std::uint64_t k, bool big);
  // Starts the way the product starts over `folder` and reads the version its files hold: none
  // when there are none yet, an error text when a file is empty, cut short, doesn't parse or two
  // files of one version disagree.
  std::expected<std::optional<std::uint64_t>, std::string> (*read)(const std::filesystem::path& folder);
  // The line a writer that reports no cause logs on a failure; null: the system's reason shows.
  const char* failure_line = nullptr;
};

const std::vector<VersionWriter>& version_writers();
const VersionWriter* find_version_writer(std::string_view name);

}  // namespace vz::crash
