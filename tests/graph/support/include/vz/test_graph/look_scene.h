#pragma once
// The scene the final pass is held to the reference on: the synthetic face in a 320x240 picture
// with skin texture (fine grain, blotches, dark and red spots, creases), so the smoothing, wrinkle
// and tone stages have something to act on, an open mouth with upper teeth, a soft occluder (a
// hand at the lower right of the face), and the table of looks with the largest error (8-bit
// levels) the device is allowed beside the reference.
#include <cstdint>
#include <string>
#include <vector>

#include "vz/graph/occ.h"
#include "vz/test_graph/synthetic_face.h"

namespace vz::test_graph {

struct LookCase {
  std::string name;
  std::string look;  // JSON look
  bool occluder = false;
  // The debug view shows the 8-bit masks themselves, scaled by up to 2.2; lavapipe filters 8-bit
  // textures in 8-bit steps, so its colours carry that step times the scale on top.
  double tolerance = 2.0;
};

class LookScene {
 public:
  static constexpr uint32_t kW = 320, kH = 240;

  LookScene();
  LookScene(const LookScene&) = delete;
  LookScene& operator=(const LookScene&) = delete;

  const Landmarks& landmarks() const { return lm_; }
  const Picture& picture() const { return pic_; }
  std::vector<LookCase> cases() const;
  // What the frame graph hands the renderer for a case, recorded by a fake sink.
  RecordedFrame record(const LookCase& c) const;

 private:
  Landmarks lm_{};
  Picture pic_;
  std::vector<uint8_t> hand_bytes_;
  graph::OccluderMask hand_{};
};

}  // namespace vz::test_graph
