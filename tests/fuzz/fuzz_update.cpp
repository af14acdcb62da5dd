// The update's release description, its minisign signature and public key texts, and versions.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "vz/updater/minisign.h"
#include "vz/updater/release.h"
#include "vz/updater/semver.h"

namespace u = vz::updater;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 4) {
    case 0: (void)u::read_release(text, "linux-x86_64"); break;
    case 1: (void)u::read_signature(text); break;
    case 2: (void)u::read_public_key_setting(text); break;
    default: (void)u::parse_semver(text); break;
  }
  return 0;
}
