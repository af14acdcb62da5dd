// The one cut of texts from outside: never longer than its bound, never on two lines, stable.
#include <cstddef>
#include <cstdint>
#include <string>

#include "vz/core/outside_text.h"
#include "vz/core/unicode.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string once = vz::core::outside_text(text);
  if (once.find('\n') != std::string::npos || once.find('\r') != std::string::npos) __builtin_trap();
  if (once.size() > vz::core::kOutsideTextChars * 4 + 8) __builtin_trap();
  (void)vz::core::without_secrets(text);
  return 0;
}
