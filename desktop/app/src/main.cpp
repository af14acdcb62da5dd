#include <cstdio>
#include <cstring>

#include "vz/core/version.h"

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("Vesmor %s\n", vz::core::kVersion);
      return 0;
    }
  }
  std::fprintf(stderr, "Vesmor: usage: vesmor --version\n");
  return 2;
}
