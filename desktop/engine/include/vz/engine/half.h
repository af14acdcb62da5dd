#pragma once
// IEEE half precision (binary16) as 16-bit patterns: narrowing rounds to nearest with ties to even,
// widening is exact. Used per element on the student's input and outputs, so both are inline.
#include <bit>
#include <cstdint>

namespace vz::engine {

inline uint16_t half_from_float(float value) {
  uint32_t bits = std::bit_cast<uint32_t>(value);
  const uint32_t sign = (bits >> 16) & 0x8000u;
  bits &= 0x7fffffffu;
  if (bits >= 0x47800000u) {                        // 65536 and above, infinities and NaNs
    if (bits > 0x7f800000u) return sign | 0x7e00u;  // NaN stays a (quiet) NaN
    return sign | 0x7c00u;
  }
  if (bits < 0x38800000u) {  // below 2^-14: a subnormal half or zero
    // Adding 0.5 puts the value's multiple of 2^-24 into the low mantissa bits of the sum, and the
    // float addition rounds it to nearest, ties to even.
    const float sum = std::bit_cast<float>(bits) + 0.5f;
    return static_cast<uint16_t>(sign | (std::bit_cast<uint32_t>(sum) - 0x3f000000u));
  }
  // Normal: rebias the exponent and round the 13 dropped bits to nearest, ties to even. A carry out
  // of the mantissa moves into the exponent, so 65520 and above become infinity.
  const uint32_t odd = (bits >> 13) & 1u;
  bits += 0xc8000fffu + odd;  // (15 - 127) << 23, plus the rounding bias
  return static_cast<uint16_t>(sign | (bits >> 13));
}

inline float float_from_half(uint16_t half) {
  const uint32_t sign = static_cast<uint32_t>(half & 0x8000u) << 16;
  const uint32_t exponent = (half >> 10) & 0x1fu;
  const uint32_t mantissa = half & 0x3ffu;
  if (exponent == 0) {
    // Zero or subnormal: mantissa x 2^-24, exact in f32.
    const float magnitude = static_cast<float>(mantissa) * 0x1p-24f;
    return std::bit_cast<float>(sign | std::bit_cast<uint32_t>(magnitude));
  }
  if (exponent == 31) return std::bit_cast<float>(sign | 0x7f800000u | (mantissa << 13));
  return std::bit_cast<float>(sign | ((exponent + 112) << 23) | (mantissa << 13));
}

}  // namespace vz::engine
