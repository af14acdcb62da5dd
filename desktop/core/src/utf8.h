#pragma once
// UTF-8 well-formedness, shared by the JSON reader and writers.
#include <cstddef>

namespace vz::core::utf8 {

// Length (2 to 4) of the well-formed multi-byte sequence at the start of `bytes`, or 0 when the
// bytes there are not one: a stray continuation byte, an overlong form, a surrogate, a code point
// above U+10FFFF or a sequence cut short by the end of the input. `bytes[0]` must be >= 0x80.
inline std::size_t sequence_length(const unsigned char* bytes, std::size_t available) {
  const unsigned char lead = bytes[0];
  std::size_t length = 0;
  // The second byte's range narrows after E0, ED, F0 and F4.
  unsigned char low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (available < length || bytes[1] < low || bytes[1] > high) return 0;
  for (std::size_t k = 2; k < length; ++k) {
    if (bytes[k] < 0x80 || bytes[k] > 0xBF) return 0;
  }
  return length;
}

}  // namespace vz::core::utf8
