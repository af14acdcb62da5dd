#include "vz/test/mapped_library.h"

#include <fstream>
#include <string>

namespace vz::test {

bool library_mapped(std::string_view name) {
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);) {
    const auto slash = line.rfind('/');
    if (slash != std::string::npos && std::string_view(line).substr(slash + 1).starts_with(name)) return true;
  }
  return false;
}

}  // namespace vz::test
