// The eye model's weight files.
#include <cstddef>
#include <cstdint>
#include <string>

#include "vz/eyetrain/safetensors.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)vz::eyetrain::parse_safetensors(std::string(reinterpret_cast<const char*>(data), size));
  return 0;
}
