#pragma once
// What the updater tests share: a minisign key made for the test run, signing with the real
// minisign program, and tar.gz archives written entry by entry with libarchive.
#include <filesystem>
#include <string>
#include <vector>

#include "vz/test/temp_dir.h"

namespace vz::updater::test {

// A key pair made by `minisign -G -W` in a folder of its own.
class MinisignKey {
 public:
  MinisignKey();
  // The public-key file as the build setting holds it: Base64 of its text (152 characters).
  std::string setting() const;
  // The .minisig text of `file`; `legacy` signs the whole file (-l) instead of its hash.
  std::string sign(const std::filesystem::path& file, const std::string& trusted_comment = "test release",
                   bool legacy = false) const;
  const std::filesystem::path& folder() const { return dir_.path(); }

 private:
  vz::test::TempDir dir_;
};

std::string base64(const std::string& bytes);

struct Entry {
  enum class Kind { file, folder, symlink, hardlink, fifo, char_device };
  std::string name;
  Kind kind = Kind::file;
  std::string content;  // file content, or the link target
  int mode = 0644;
  long long announced_size = -1;  // a size in the header other than the content's (-1: the content's)
};

Entry file(std::string name, std::string content, int mode = 0644);
Entry folder(std::string name);
Entry symlink(std::string name, std::string target);
Entry hardlink(std::string name, std::string target);
Entry special(std::string name, Entry::Kind kind);  // a FIFO or a device

// Writes a gzip-compressed tar of the entries to `path`.
void write_archive(const std::filesystem::path& path, const std::vector<Entry>& entries);

// The entries of a release of `version`: bin/vesmor (a script printing the version), lib/ and
// share/vesmor/.
std::vector<Entry> release_entries(const std::string& version);

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& text);

}  // namespace vz::updater::test
