// The recorder's and uploader's files read back from disk: the first byte picks the file.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "vz/collect/recorder/track.h"
#include "vz/collect/select/windows.h"
#include "vz/collect/upload/collect_log.h"
#include "vz/collect/upload/upload_progress.h"

namespace c = vz::collect;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 4) {
    case 0: (void)c::Progress::parse(text); break;
    case 1: {
      std::string error;
      (void)c::read_collect_log(text, error);
      break;
    }
    case 2: (void)c::Windows::load(text); break;
    default: (void)c::Track::parse(text); break;
  }
  return 0;
}
