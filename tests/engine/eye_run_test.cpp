// The eye-contact run on the stand-in models: the ramp and its gate, the patches, the two blends
// and their failures; the pose fit and the samplers.
#include "vz/engine/eye_run.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "engine_fixtures.h"
#include "vz/engine/eye_model.h"

namespace vz::engine {
namespace {

EyeModel load(const char* name) {
  auto model = load_eye_model(test::kModels / name, ExecProvider::kCpu, std::nullopt);
  if (!model) ADD_FAILURE() << model.error().message;
  return model ? std::move(*model) : EyeModel{};
}

void set_point(FaceLandmarks& l, size_t i, float x, float y) {
  l.points[2 * i] = x;
  l.points[2 * i + 1] = y;
}

// A face with level eyes on a 256 x 160 frame: eye 0 from x 48 to 88, eye 1 from 168 to 208, both
// at y 80, lids 0.3 of the eye width apart, the nose midway between the face's sides.
FaceLandmarks level_face() {
  FaceLandmarks l;
  l.points.assign(kLandmarkValues, 0.0f);
  for (size_t i = 0; i < kLandmarkCount; ++i) set_point(l, i, 128, 80);
  set_point(l, 33, 48, 80), set_point(l, 133, 88, 80);
  set_point(l, 263, 208, 80), set_point(l, 362, 168, 80);
  set_point(l, 159, 68, 74), set_point(l, 145, 68, 86);
  set_point(l, 386, 188, 74), set_point(l, 374, 188, 86);
  set_point(l, 1, 128, 100), set_point(l, 234, 10, 80), set_point(l, 454, 246, 80);
  return l;
}

// R = the column, G = 60, B = 200, alpha 77 (which the run must never touch).
Frame gradient_frame() {
  Frame f(std::vector<uint8_t>(256 * 160 * 4), 256, 160, 4);
  for (uint64_t y = 0; y < 160; ++y) {
    for (uint64_t x = 0; x < 256; ++x) {
      uint8_t* p = f.pixels.data() + (y * 256 + x) * 4;
      p[0] = static_cast<uint8_t>(x), p[1] = 60, p[2] = 200, p[3] = 77;
    }
  }
  return f;
}

uint8_t* pixel(Frame& f, uint64_t x, uint64_t y) { return f.pixels.data() + (y * f.width + x) * 4; }

TEST(EyeRun, RampFollowsGateAndAmount) {
  struct Call {
    double t_ms;
    float amount;
    std::function<void(FaceLandmarks&)> change;  // none: the level face as it is
    bool landmarks = true;
  };
  auto half_closed = [](FaceLandmarks& l) {  // lid gaps 0.16 of the eye width: each eye's gate 0.5
    set_point(l, 159, 68, 80 - 3.2f), set_point(l, 145, 68, 80 + 3.2f);
    set_point(l, 386, 188, 80 - 3.2f), set_point(l, 374, 188, 80 + 3.2f);
  };
  auto turned = [](FaceLandmarks& l) {  // dl = 11, dr = 29: asym 0.45, so 2 asym = 0.9
    set_point(l, 234, 117, 100), set_point(l, 454, 157, 100);
  };
  struct Case {
    const char* name;
    std::vector<Call> calls;
    float strength;
  };
  const Case cases[] = {
      {"first call steps 33 ms", {{1000, 1.0f, {}}}, 33.0f / 90.0f},
      {"a step of 400 ms reaches the goal", {{0, 0.0f, {}}, {400, 1.0f, {}}}, 1.0f},
      {"time going back steps 0 ms", {{500, 1.0f, {}}, {100, 1.0f, {}}}, 33.0f / 90.0f},
      {"half-closed eyes cap the goal at half", {{0, 1.0f, half_closed}, {100, 1.0f, half_closed}}, 0.5f},
      {"asym 0.45 ramps down to 0", {{0, 1.0f, {}}, {100, 1.0f, {}}, {150, 1.0f, turned}}, 1.0f - 50.0f / 90.0f},
      {"asym 0.45 reaches 0", {{0, 1.0f, {}}, {100, 1.0f, {}}, {200, 1.0f, turned}}, 0.0f},
      {"amount -0.3 clamps to 0", {{0, -0.3f, {}}, {100, -0.3f, {}}}, 0.0f},
      {"amount 2.5 clamps to 1", {{0, 2.5f, {}}, {100, 2.5f, {}}}, 1.0f},
      {"a lost face fades out", {{0, 1.0f, {}}, {100, 1.0f, {}}, {145, 1.0f, {}, false}}, 0.5f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EyeModel model = load("eye_y_inverse.onnx");
    for (const Call& call : c.calls) {
      Frame f = gradient_frame();
      FaceLandmarks l = level_face();
      if (call.change) call.change(l);
      ASSERT_TRUE(model.run(f.pixels, f.width, f.height, call.landmarks ? &l : nullptr, call.amount, call.t_ms));
    }
    EXPECT_NEAR(model.strength, c.strength, 1e-4);
    EXPECT_EQ(*model.last_t, c.calls.back().t_ms);
  }
}

TEST(EyeRun, PatchGeometry) {
  FaceLandmarks l = level_face();
  set_point(l, 263, 30, 40), set_point(l, 362, 30, 40);  // eye 1's corners coincide
  const EyePatch eye1 = eye_patch(l, 1);
  EXPECT_FLOAT_EQ(eye1.width, 2.2f);
  EXPECT_FLOAT_EQ(eye1.height, 1.1f);

  const FaceLandmarks tilted = test::canonical_landmarks(300, 200, 250);
  for (int eye = 0; eye < 2; ++eye) {
    SCOPED_TRACE(eye);
    const EyePatch p = eye_patch(tilted, eye);
    const size_t outer = eye == 0 ? 33 : 263;
    const auto [px, py] = p.to_patch(tilted.x(outer), tilted.y(outer));
    // The outer corner sits on the patch's middle row, at 0.5 -/+ 1/2.2 of the width: eye 0's to the
    // left, eye 1's (mirrored) also to the left.
    EXPECT_NEAR(px, 128 * (0.5f - 0.5f / 2.2f), 1e-3);
    EXPECT_NEAR(py, 32, 1e-3);
    const auto [x, y] = p.to_frame(px, py);
    EXPECT_NEAR(x, tilted.x(outer), 1e-3);
    EXPECT_NEAR(y, tilted.y(outer), 1e-3);
  }
}

TEST(EyeRun, OneOutputBlendStaysInsideThePatchesAndTheFrame) {
  // The face's left eye patch reaches past the frame's left and top edges.
  FaceLandmarks l = level_face();
  for (float& v : l.points) v -= 60.0f;  // eye 0 now spans x -12..28, y 20
  Frame f = gradient_frame();
  constexpr size_t kGuard = 4096;
  std::vector<uint8_t> buffer(kGuard, 0xAB);
  buffer.insert(buffer.end(), f.pixels.begin(), f.pixels.end());
  buffer.insert(buffer.end(), kGuard, 0xCD);
  const std::span<uint8_t> frame(buffer.data() + kGuard, f.pixels.size());

  EyeModel model = load("eye_y_inverse.onnx");
  model.strength = 1.0f;
  model.last_t = 0;
  ASSERT_TRUE(model.run(frame, 256, 160, &l, 1.0f, 0));
  for (size_t i = 0; i < kGuard; ++i) {
    ASSERT_EQ(buffer[i], 0xAB) << i;
    ASSERT_EQ(buffer[kGuard + f.pixels.size() + i], 0xCD) << i;
  }
  const EyePatch patches[2] = {eye_patch(l, 0), eye_patch(l, 1)};
  int changed = 0;
  for (uint64_t y = 0; y < 160; ++y) {
    for (uint64_t x = 0; x < 256; ++x) {
      const uint8_t* now = frame.data() + (y * 256 + x) * 4;
      const uint8_t* was = pixel(f, x, y);
      ASSERT_EQ(now[3], 77) << "alpha is never written";
      bool inside = false;
      for (const EyePatch& p : patches) {
        const auto [px, py] = p.to_patch(x + 0.5f, y + 0.5f);
        inside = inside || (px >= 0 && px < 128 && py >= 0 && py < 64);
      }
      if (!inside) {
        ASSERT_TRUE(std::equal(now, now + 3, was)) << x << "," << y;
      } else if (!std::equal(now, now + 3, was)) {
        ++changed;
      }
    }
  }
  EXPECT_GT(changed, 1000);
  // At eye 0's centre (x 8, y 20; the fade is 1 there) the picture is inverted.
  const uint8_t* centre = frame.data() + (20 * 256 + 8) * 4;
  EXPECT_EQ(centre[1], 255 - 60);
  EXPECT_EQ(centre[2], 255 - 200);
  EXPECT_GT(model.last_model_ms, 0);
  EXPECT_GE(model.last_total_ms, model.last_model_ms);
}

TEST(EyeRun, TargetInputOnlyForModelsThatTakeIt) {
  const FaceLandmarks face = test::canonical_landmarks(128, 80, 200);
  for (const char* name : {"eye_y_same.onnx", "eye_y_same_t.onnx"}) {
    SCOPED_TRACE(name);
    EyeModel model = load(name);
    Frame f = test::uniform_frame(256, 160, 4, {30, 90, 150});
    const std::vector<uint8_t> before = f.pixels;
    ASSERT_TRUE(model.run(f.pixels, f.width, f.height, &face, 1.0f, 0));
    EXPECT_GT(model.last_model_ms, 0) << "the model ran";
    const bool fitted = model.target != std::array<float, 4>{0.5f, 0.5f, 0.5f, 0.5f};
    EXPECT_EQ(fitted, model.has_t);
    EXPECT_EQ(f.pixels, before) << "\"y\" = x writes the picture back as it was";
  }
}

TEST(EyeRun, NonFiniteLandmarksDoNotRunTheModel) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* model;
    size_t point;
    float value;
    bool runs;
  };
  const Case cases[] = {
      {"eye_y_inverse.onnx", 33, nan, false},      // a corner
      {"eye_y_inverse.onnx", 454, inf, false},     // the turn
      {"eye_y_inverse.onnx", 100, nan, true},      // not read without "t"
      {"eye_y_inverse_t.onnx", 100, nan, false},   // the pose fit reads every point
      {"eye_y_inverse_t.onnx", 470, -inf, false},  // an iris ring
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.model) + " point " + std::to_string(c.point));
    EyeModel model = load(c.model);
    model.strength = 1.0f;
    model.last_t = 0;
    FaceLandmarks l = test::canonical_landmarks(128, 80, 200);
    set_point(l, c.point, c.value, 80);
    Frame f = gradient_frame();
    const std::vector<uint8_t> before = f.pixels;
    ASSERT_TRUE(model.run(f.pixels, f.width, f.height, &l, 1.0f, 40));
    EXPECT_EQ(model.last_model_ms > 0, c.runs);
    EXPECT_EQ(f.pixels != before, c.runs);
    EXPECT_NEAR(model.strength, c.runs ? 1.0f : 1.0f - 40.0f / 90.0f, 1e-6) << "without landmarks the ramp falls";
  }
}

TEST(EyeRun, FourOutputBlendMixesWarpAndPicture) {
  // By hand, with strength 1 away from the patch border (fade 1) and "m" = 1: each channel becomes
  // 0.5 warped + 0.5 x 255 (1 - patch). On R = column the patch gives the pixel's own column x and
  // the warp, 4 patch columns = 4 x 88 / 128 = 2.75 pixels along the eye, gives x + 2.75 for eye 0
  // and x - 2.75 for the mirrored eye 1: R = 127.5 +/- 1.375, the flat channels 127.5.
  struct Probe {
    uint64_t x, y;
    int r;  // -1: unchanged
  };
  struct Case {
    const char* model;
    std::vector<Probe> probes;
  };
  const Case cases[] = {
      {"eye_flow.onnx", {{60, 80, 129}, {75, 84, 129}, {180, 80, 126}, {195, 76, 126}}},
      // "m" = 1 on the left half of each patch only: the right half (alpha 0) stays as it was.
      {"eye_flow_half_mask.onnx", {{55, 80, 129}, {82, 80, -1}, {198, 80, 126}, {175, 80, -1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model);
    EyeModel model = load(c.model);
    ASSERT_TRUE(model.has_flow);
    model.strength = 1.0f;
    model.last_t = 0;
    Frame f = gradient_frame();
    const FaceLandmarks l = level_face();
    ASSERT_TRUE(model.run(f.pixels, f.width, f.height, &l, 1.0f, 0));
    for (const Probe& p : c.probes) {
      SCOPED_TRACE(std::to_string(p.x) + "," + std::to_string(p.y));
      const uint8_t* now = pixel(f, p.x, p.y);
      EXPECT_EQ(now[0], p.r < 0 ? p.x : p.r);
      if (p.r < 0) {
        EXPECT_EQ(now[1], 60);
      } else {
        EXPECT_NEAR(now[1], 127.5, 0.5);
      }
      EXPECT_EQ(now[3], 77);
    }
  }
}

TEST(EyeRun, BadOutputsAndFramesAreErrorsThatChangeNothing) {
  struct Case {
    const char* model;
    uint64_t bytes_short;
    const char* error;
  };
  const Case cases[] = {
      {"eye_y_short.onnx", 0, "output y holds 49151 values, fewer than 49152"},
      {"eye_flow_short_pic.onnx", 0, "output pic holds 49151 values, fewer than 49152"},
      {"eye_flow_no_a.onnx", 0, "a"},
      {"eye_y_inverse.onnx", 1, "the frame holds 163839 bytes, fewer than 256 x 160 x 4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model);
    EyeModel model = load(c.model);
    model.last_model_ms = 7;
    model.last_total_ms = 8;
    Frame f = gradient_frame();
    const std::vector<uint8_t> before = f.pixels;
    const FaceLandmarks l = level_face();
    auto ran = model.run(std::span(f.pixels).first(f.pixels.size() - c.bytes_short), 256, 160, &l, 1.0f, 0);
    ASSERT_FALSE(ran);
    EXPECT_NE(ran.error().message.find(c.error), std::string::npos) << ran.error().message;
    EXPECT_EQ(f.pixels, before);
    EXPECT_EQ(model.last_model_ms, 7);
    EXPECT_EQ(model.last_total_ms, 8);
  }
}

TEST(FitFacePose, ScaledCanonicalFaceLooksStraightAhead) {
  for (float width : {120.0f, 400.0f}) {
    SCOPED_TRACE(width);
    const FaceLandmarks l = test::canonical_landmarks(320, 240, width);
    const std::array<float, 4> g = fit_face_pose(l);
    const float ring = 0.15f * std::hypot(l.x(33) - l.x(133), l.y(33) - l.y(133));
    const float radius = 1.2f * std::max(ring, 1.0f);
    const size_t corners[2][2] = {{33, 133}, {263, 362}};
    for (int eye = 0; eye < 2; ++eye) {
      SCOPED_TRACE(eye);
      const size_t outer = corners[eye][0], inner = corners[eye][1];
      const float cx = (l.x(outer) + l.x(inner)) / 2, cy = (l.y(outer) + l.y(inner)) / 2;
      // Unit vector from the inner to the outer corner, and the one pointing up in the image.
      const float len = std::hypot(l.x(outer) - l.x(inner), l.y(outer) - l.y(inner));
      const float ox = (l.x(outer) - l.x(inner)) / len, oy = (l.y(outer) - l.y(inner)) / len;
      const float ux = oy * (eye == 0 ? -1.0f : 1.0f), uy = eye == 0 ? ox : -ox;
      ASSERT_LT(uy, 0) << "up is towards smaller y";
      const float dx = g[2 * eye] - cx, dy = g[2 * eye + 1] - cy;
      EXPECT_NEAR(dx * ox + dy * oy, 0.21f * radius, 1e-3 * width) << "outwards";
      EXPECT_NEAR(dx * ux + dy * uy, 0.21f * radius, 1e-3 * width) << "above";
    }
  }
}

TEST(Samplers, ClampAtEdgesAndCorners) {
  // 3 x 2 pixels, 4 bytes each; channel 0 = 10 x column + 100 x row, channel 1 = 1, channel 2 = 2.
  std::vector<uint8_t> image;
  for (int row = 0; row < 2; ++row) {
    for (int col = 0; col < 3; ++col) image.insert(image.end(), {uint8_t(10 * col + 100 * row), 1, 2, 9});
  }
  struct Case {
    float x, y, value;
  };
  const float right = 0.999f * 20 + 0.001f * 10, bottom = 0.999f * 100;  // the 1.001 clamp
  const Case cases[] = {
      {1.5f, 0.5f, 10},
      {2.0f, 1.0f, 15 + 50},
      {-4, -9, 0},
      {99, -9, right},
      {-9, 99, bottom},
      {99, 99, right + bottom},
      {std::nanf(""), 0.5f, 0},
      {1.5f, 1.5f, 10 + 0.999f * 100},
      {0.5f, 1.25f, 75},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
    const std::array<float, 3> v = sample_bilinear(image, 3, 2, 4, c.x, c.y);
    EXPECT_NEAR(v[0], c.value, 1e-3);
    EXPECT_NEAR(v[1], 1, 1e-5);
    EXPECT_NEAR(v[2], 2, 1e-5);
  }
  // Smaller than 2 x 2 repeats the edge pixel; a buffer shorter than the image reads nothing.
  const std::vector<uint8_t> one = {7, 8, 9};
  EXPECT_EQ(sample_bilinear(one, 1, 1, 3, 5.0f, -5.0f), (std::array<float, 3>{7, 8, 9}));
  const std::vector<uint8_t> column = {0, 0, 0, 100, 100, 100};
  EXPECT_NEAR(sample_bilinear(column, 1, 2, 3, 0.5f, 1.0f)[0], 50, 1e-4);
  EXPECT_EQ(sample_bilinear(column, 2, 2, 3, 1, 1), (std::array<float, 3>{0, 0, 0}));
  EXPECT_EQ(sample_bilinear({}, 0, 0, 4, 1, 1), (std::array<float, 3>{0, 0, 0}));

  std::vector<float> plane(kEyePlaneValues);
  for (size_t i = 0; i < plane.size(); ++i) plane[i] = static_cast<float>(i % 128 + 1000 * (i / 128));
  const Case map_cases[] = {
      {64.5f, 32.5f, 64 + 32000},   {-3, -3, 0},      {200, -3, 126.999f}, {-3, 200, 62999},
      {200, 200, 62999 + 126.999f}, {10, 0.5f, 9.5f},
  };
  for (const Case& c : map_cases) {
    SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
    EXPECT_NEAR(sample_patch_map(plane, c.x, c.y), c.value, 0.02);
  }
}

}  // namespace
}  // namespace vz::engine
