#pragma once
// The message catalogues compiled into the program.
#include <string_view>
#include <vector>

namespace vz::app {

struct CatalogueFile {
  std::string_view lang;  // "en", "ja", "ko", "zh-TW"
  std::string_view name;  // "menu.ftl", "backend.ftl", "onboard.ftl"
  std::string_view text;
};

const std::vector<CatalogueFile>& catalogue_files();

}  // namespace vz::app
