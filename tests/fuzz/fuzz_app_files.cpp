// The app's own state files read back from disk (a user, a crash or another program may have
// changed them): the first byte picks the file.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "vz/app/state/approve_store.h"
#include "vz/app/calls/calls.h"
#include "vz/app/state/chat_file.h"
#include "vz/app/state/looks_record.h"
#include "vz/app/state/settings.h"
#include "vz/app/state/voices.h"

namespace a = vz::app;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 6) {
    case 0: (void)a::read_chat(text); return 0;
    case 4: (void)a::parse_approve(text); return 0;
    case 5: (void)a::parse_calls(text); return 0;
    default: break;
  }
  auto json = vz::core::parse_json(text);
  if (!json) return 0;
  switch (data[0] % 6) {
    case 1: (void)a::read_settings(*json); break;
    case 2: (void)a::read_voices(*json); break;
    default: (void)a::read_looks_record(*json); break;
  }
  return 0;
}
