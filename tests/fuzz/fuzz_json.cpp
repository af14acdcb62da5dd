// The strict JSON reader, and the writer over what it reads.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "vz/core/json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto json = vz::core::parse_json(text);
  if (json) {
    const std::string again = vz::core::to_compact_json(*json);
    if (!vz::core::parse_json(again)) __builtin_trap();  // what we write we read back
  }
  return 0;
}
