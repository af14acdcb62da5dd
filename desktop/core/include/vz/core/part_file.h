#pragma once
// The file a download streams into: created beside its target (so the final rename stays on one
// file system) with mode 0600, and removed again unless it is kept under the target's name.
#include <expected>
#include <filesystem>
#include <string_view>

#include "vz/core/error.h"
#include "vz/core/unique_fd.h"

namespace vz::core {

class PartFile {
 public:
  // Creates "<target>.part-XXXXXX"; is_open() tells whether that worked (errno says why not).
  explicit PartFile(const std::filesystem::path& target);
  ~PartFile();
  PartFile(const PartFile&) = delete;
  PartFile& operator=(const PartFile&) = delete;

  bool is_open() const { return fd_.valid(); }
  const std::filesystem::path& path() const { return path_; }

  // Appends all of bytes; fails with an error text ("can't write {path}: {reason}") on failure.
  [[nodiscard]] std::expected<void, Error> write_all(std::string_view bytes);

  // Flushes the file to disk, renames it over target and flushes the folder entry too; fails
  // with an error text, in which case the part file is still removed and target is untouched.
  [[nodiscard]] std::expected<void, Error> keep_as(const std::filesystem::path& target);

 private:
  UniqueFd fd_;
  std::filesystem::path path_;
  bool kept_ = false;
};

}  // namespace vz::core
