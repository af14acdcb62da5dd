#pragma once
// A second-order filter in transposed direct form II (a0 normalised to 1), and the two designs the
// voice code uses: a band-pass with a peak gain of 1 and a notch, for a centre frequency (kept at or
// below 0.45 of the rate) and a quality.
#include <cstdint>

namespace vz::voices {

struct Biquad {
  float b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
  float z1 = 0, z2 = 0;

  float process(float x) {
    const float y = b0 * x + z1;
    z1 = b1 * x - a1 * y + z2;
    z2 = b2 * x - a2 * y;
    return y;
  }
};

Biquad band_pass(double hz, double q, uint32_t rate);
Biquad notch(double hz, double q, uint32_t rate);

}  // namespace vz::voices
