#pragma once
// Temporary folders for tests; each is removed with everything in it by its destructor.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vz::test {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Points HOME and the XDG data, cache, state and config variables at folders inside one
// TempDir for the life of the object, and puts the old values back afterwards.
class TempHome {
 public:
  TempHome();
  ~TempHome();
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  const std::filesystem::path& home() const { return dir_.path(); }

 private:
  TempDir dir_;
  struct Saved {
    std::string name;
    bool was_set;
    std::string value;
  };
  std::vector<Saved> saved_;
};

std::string read_text(const std::filesystem::path& file);
// Writes `text` as the whole file, making its folder first.
void write_text(const std::filesystem::path& file, std::string_view text);

}  // namespace vz::test
