#pragma once
// The writer helper's ramp (mic_writer_helper --ramp): ring frame n holds ((n mod 2^23) + 1) / 2^24,
// so a reader can tell from every sample which ring frame it is. Each value is exact in a float.
#include <cmath>
#include <cstdint>

namespace vz::mic::test {

constexpr int64_t kRampPeriod = int64_t(1) << 23;

inline float ramp_value(int64_t frame) { return float(frame % kRampPeriod + 1) / float(1 << 24); }

// The ring frame (modulo the ramp's period) a sample holds, or -1 for silence and for a value that
// isn't on the ramp.
inline int64_t ramp_frame(float v) {
  const double m = double(v) * double(1 << 24);
  if (!(m >= 1.0) || m > double(kRampPeriod) || m != std::floor(m)) return -1;
  return int64_t(m) - 1;
}

}  // namespace vz::mic::test
