// The update's archive extractor: the input as a downloaded archive, unpacked into a fresh folder.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "vz/updater/extract.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace fs = std::filesystem;
  static const fs::path root = fs::temp_directory_path() / ("vz_fuzz_archive_" + std::to_string(::getpid()));
  std::error_code ignored;
  fs::remove_all(root, ignored);
  fs::create_directories(root);
  {
    std::ofstream out(root / "update.tar", std::ios::binary);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  (void)vz::updater::extract_archive(root / "update.tar", root / "out");
  fs::remove_all(root, ignored);
  return 0;
}
