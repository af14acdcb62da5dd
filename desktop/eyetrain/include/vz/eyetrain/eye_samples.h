#pragma once
// The take's training material: one stored eye crop per eye of every training frame, with where the
// eye should look and where its iris is, and the iris-minus-target offsets of the frames in which the
// user looked at the screen. Points are in crop units, pairs of floats (x, y) back to back.
#include <cstdint>
#include <vector>

namespace vz::eyetrain {

struct EyeSamples {
  std::vector<std::uint8_t> crops;   // 64 rows x 128 columns x RGB bytes per crop
  std::vector<float> target_points;  // one pair per crop
  std::vector<float> iris_points;    // one pair per crop
  std::vector<float> screen_offsets; // pairs
};

}  // namespace vz::eyetrain
