// Probes of the final pass's face stages on lavapipe: constant canonical coordinates and region
// masks over a small frame, so each stage's effect on one colour can be worked out on the CPU.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "vz/graph/color.h"
#include "vz/graph/face.h"
#include "vz/graph/gpu.h"
#include "vz/test_graph/gpu_env.h"

namespace vz::graph {
namespace {

using test_graph::ValidationLog;

constexpr uint32_t kW = 48, kH = 32;

Vec3 lab_of(Vec3 srgb) { return oklab(to_lin(srgb)); }
Vec3 srgb_of(Vec3 lab) { return to_srgb(unoklab(lab)); }

double sstep(double e0, double e1, double v) {
  const double t = std::clamp((v - e0) / (e1 - e0), 0.0, 1.0);
  return t * t * (3 - 2 * t);
}

double blob(Vec2 c, Vec2 at, Vec2 r) {
  const double dx = (c.x - at.x) / r.x, dy = (c.y - at.y) / r.y;
  return std::exp(-2 * (dx * dx + dy * dy));
}

// Soft Light of b over a, then mixed in at opacity k, in sRGB.
Vec3 tint(Vec3 lab, Vec3 shade, double k) {
  if (k <= 0) return lab;
  const Vec3 a = srgb_of(lab), b = srgb_of(shade);
  auto one = [k](double a, double b) {
    const double d = a <= 0.25 ? ((16 * a - 12) * a + 4) * a : std::sqrt(a);
    const double s = b <= 0.5 ? a - (1 - 2 * b) * a * (1 - a) : a + (2 * b - 1) * (d - a);
    return float(a + (s - a) * std::clamp(k, 0.0, 1.0));
  };
  return lab_of({one(a.x, b.x), one(a.y, b.y), one(a.z, b.z)});
}

// A frame whose every pixel shows canonical point cn, covered by the face mesh, with the given
// region masks (ra: face, lips, mouth inside, eye opening; rb: brows, paint).
struct Probe {
  std::vector<uint8_t> pixels;
  std::vector<Vertex> uv_mesh;
  std::vector<Vertex> regions;
  std::vector<uint8_t> occluder;
  RenderInput input;

  Probe(Vec2 cn, Vec4 ra, Vec4 rb, std::array<uint8_t, 3> colour, float coverage = 1) {
    pixels.resize(std::size_t(kW) * kH * 4);
    for (std::size_t i = 0; i < pixels.size(); i += 4) {
      pixels[i] = colour[0];
      pixels[i + 1] = colour[1];
      pixels[i + 2] = colour[2];
      pixels[i + 3] = 255;
    }
    const CanonicalFace& face = canonical_face();
    for (const Vec2& p : face.points) {
      uv_mesh.push_back({{kW / 2.0f + 30 * p.x, kH / 2.0f - 30 * p.y}, {cn.x, cn.y, 1, coverage}, {}});
    }
    const Vec2 corners[4] = {{-1, -1}, {kW + 1.0f, -1}, {kW + 1.0f, kH + 1.0f}, {-1, kH + 1.0f}};
    for (int i : {0, 1, 2, 0, 2, 3}) regions.push_back({corners[i], ra, rb});
    input.uniforms.size = {float(kW), float(kH), 1.0f / kW, 1.0f / kH};
    input.uniforms.face = {30, 0, 1, 1};
    input.uniforms.bbox = {0, 0, float(kW), float(kH)};
    const Vec3 skin = lab_of({colour[0] / 255.0f, colour[1] / 255.0f, colour[2] / 255.0f});
    input.uniforms.skin = {skin.x, skin.y, skin.z, 0};
    input.uv_mesh = uv_mesh;
    input.region_vertices = regions;
    input.face_rect = {0, 0, kW, kH};
    input.half_bilateral = {1, 0.06f};
    input.quarter_bilateral = {2, 0.05f};
    input.region_sigma = 2;
  }
  Vec3 source() const { return {pixels[0] / 255.0f, pixels[1] / 255.0f, pixels[2] / 255.0f}; }
};

class GpuFinalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test_graph::pin_lavapipe();
    log_ = std::make_shared<ValidationLog>();
    auto made = VulkanSink::create(test_graph::validated_options(log_));
    ASSERT_TRUE(made) << made.error();
    sink_ = std::move(*made);
  }
  void TearDown() override {
    sink_.reset();
    EXPECT_TRUE(log_->messages().empty()) << log_->joined();
  }
  std::vector<uint8_t> render(Probe& probe) {
    std::vector<uint8_t> px = probe.pixels;
    auto done = sink_->render_frame(px, kW, kH, probe.input);
    EXPECT_TRUE(done) << (done ? "" : done.error());
    return px;
  }
  static void expect_pixel(const std::vector<uint8_t>& px, uint32_t x, uint32_t y, Vec3 want, double tol = 1.0) {
    const uint8_t* p = &px[(std::size_t(y) * kW + x) * 4];
    EXPECT_NEAR(p[0], want.x * 255, tol) << x << "," << y;
    EXPECT_NEAR(p[1], want.y * 255, tol) << x << "," << y;
    EXPECT_NEAR(p[2], want.z * 255, tol) << x << "," << y;
  }

  std::shared_ptr<ValidationLog> log_;
  std::unique_ptr<VulkanSink> sink_;
};

// Without a shade the brows only darken: at full mask and amount L falls to 0.804 of its value.
TEST_F(GpuFinalTest, ShadeLessBrowAtFullMaskKeeps0804OfL) {
  Probe probe({2.5f, 4.5f}, {1, 0, 0, 0}, {1, 0, 0, 0}, {200, 150, 120});
  probe.input.uniforms.brows = {0, 0, 0, 1};
  probe.input.uniforms.skin.x += 0.2f;   // the brow pixel is well darker than skin: counts as hair
  const std::vector<uint8_t> px = render(probe);
  Vec3 lab = lab_of(probe.source());
  lab.x *= 0.804f;
  expect_pixel(px, kW / 2, kH / 2, srgb_of(lab));
}

// Outside the face box only the warp and the finish apply: with no retouch the exact source.
// Inside the box but off the graph mesh (coverage 0) likewise, without the debug view.
TEST_F(GpuFinalTest, OutsideTheBoxOrTheMeshOnlyTheFinish) {
  for (bool off_mesh : {false, true}) {
    SCOPED_TRACE(off_mesh ? "off the mesh" : "outside the box");
    Probe probe({2.5f, 4.5f}, {1, 0, 0, 0}, {1, 0, 0, 0}, {200, 150, 120}, off_mesh ? 0.0f : 1.0f);
    probe.input.uniforms.brows = {0, 0, 0, 1};
    probe.input.uniforms.skin.x += 0.2f;
    probe.input.uniforms.blush2.y = off_mesh ? 1.0f : 0.0f;
    if (!off_mesh) probe.input.uniforms.bbox = {0, 0, kW / 2.0f, float(kH)};
    const std::vector<uint8_t> px = render(probe);
    for (uint32_t y = 0; y < kH; ++y) {
      for (uint32_t x = off_mesh ? 0 : kW / 2 + 1; x < kW; ++x) {
        ASSERT_EQ(0, std::memcmp(&px[(std::size_t(y) * kW + x) * 4], probe.pixels.data(), 4)) << x << "," << y;
      }
    }
    if (!off_mesh) {
      EXPECT_NE(0, std::memcmp(&px[(std::size_t(4) * kW + 4) * 4], probe.pixels.data(), 4));
    }
  }
}

// Where the occluder itself covers the face the source comes back; the debug view shows that
// pixel as 0.15 of its debug colour plus 0.85 magenta.
TEST_F(GpuFinalTest, OccluderRestoreAndDebugColour) {
  Probe probe({0.5f, 0.5f}, {1, 0, 0, 0}, {0, 0, 0, 0}, {200, 150, 120});
  probe.occluder.assign(16 * 16 * 4, 255);
  probe.input.occluder_pixels = probe.occluder;
  probe.input.occluder_side = 16;
  probe.input.uniforms.occ = {0, 0, 1.0f / kW, 1.0f / kH};
  probe.input.uniforms.occ2 = {1, 0, 0, 0};
  probe.input.uniforms.lips = {0.5f, 0.1f, 0.05f, 1};   // nothing to draw here: no lips mask
  probe.input.uniforms.contour = {1, 0, 0, 0};
  const std::vector<uint8_t> restored = render(probe);
  expect_pixel(restored, kW / 2, kH / 2, probe.source());

  probe.input.uniforms.blush2.y = 1;
  // debug: (feat 0, skin 0, max(0.6 grid 0, 0.5 o_g 1)) -> 15% + 85% magenta
  const std::vector<uint8_t> debug = render(probe);
  expect_pixel(debug, kW / 2, kH / 2, {0.85f, 0, 0.15f * 0.5f + 0.85f});
}

// Blush at amount 1.0 is laid twice: once at full opacity and again at 0.6.
TEST_F(GpuFinalTest, BlushAtFullAmountIsLaidTwice) {
  const Vec2 cn{4.3f, 0.7f};
  Probe probe(cn, {1, 0, 0, 0}, {0, 0, 0, 0}, {200, 150, 120});
  const Vec3 shade = lab_of({0.9f, 0.35f, 0.4f});
  probe.input.uniforms.blush = {shade.x, shade.y, shade.z, 1};
  const std::vector<uint8_t> px = render(probe);

  const Vec2 cs{std::abs(cn.x), cn.y};
  const double h = 2.3 + (4.2 - 2.3) * sstep(5.0, 6.6, cs.x);
  const double m = std::min(0.8 * blob(cs, {4.3f, 0.7f}, {3.4f, 2.7f}) + 0.35 * blob(cs, {6.0f, 2.0f}, {2.0f, 1.8f}) +
                                0.3 * blob(cs, {0, 1.0f}, {2.0f, 0.9f}),
                            1.0) *
                   (1 - sstep(0, h, cn.y));
  const Vec3 flush{shade.x + (0.66f - shade.x) * 0.6f, shade.y * 1.7f, shade.z * 1.7f};
  Vec3 lab = lab_of(probe.source());
  lab = tint(lab, flush, 1.0 * m);
  lab = tint(lab, flush, 0.6 * m);
  expect_pixel(px, kW / 2, kH / 2, srgb_of(lab), 1.5);
  const Vec3 once = srgb_of(tint(lab_of(probe.source()), flush, m));
  EXPECT_GT(std::abs(px[(std::size_t(kH / 2) * kW + kW / 2) * 4 + 1] - once.y * 255), 2.0);
}

// Thin liner draws no tail; wing and puppy tails reach their tips. Over the open eye neither the
// lid line (below the corner line; a smudged line reaches there) nor lashes are drawn.
TEST_F(GpuFinalTest, LinerTailsAndTheOpenEye) {
  struct Case {
    const char* name;
    Vec2 cn;
    float style, liner, lashes, eye_open;
    bool drawn;
  };
  const std::vector<Case> cases = {
      {"thin, at the wing tip", {5.2f, 3.05f}, 0, 1, 0, 0, false},
      {"wing, at the wing tip", {5.2f, 3.05f}, 1, 1, 0, 0, true},
      {"puppy, at the puppy tip", {4.98f, 2.52f}, 2, 1, 0, 0, true},
      {"thin, on the lid line, eye closed", {3.1772f, 2.94f}, 0, 1, 0, 0, true},
      {"smudged, under the outer lid, eye closed", {4.35f, 2.55f}, 3, 1, 0, 0, true},
      {"smudged, under the outer lid, over the open eye", {4.35f, 2.55f}, 3, 1, 0, 1, false},
      {"lashes over the open eye", {3.1772f, 2.90f}, 0, 0, 1, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Probe probe(c.cn, {1, 0, 0, c.eye_open}, {0, 0, 0, 0}, {200, 150, 120});
    const Vec3 dark = lab_of({0.05f, 0.04f, 0.04f});
    probe.input.uniforms.liner_c = {dark.x, dark.y, dark.z, 0};
    probe.input.uniforms.lash_c = {dark.x, dark.y, dark.z, 0};
    probe.input.uniforms.liner = {c.style, c.liner, 0, c.lashes};
    const std::vector<uint8_t> px = render(probe);
    const int drop = int(probe.pixels[1]) - int(px[(std::size_t(kH / 2) * kW + kW / 2) * 4 + 1]);
    if (c.drawn) {
      EXPECT_GT(drop, 8);
    } else {
      EXPECT_LE(std::abs(drop), 1);
    }
  }
}

// Eye contact: a strength of 0.25 already acts fully, and nothing moves beyond four iris radii.
TEST_F(GpuFinalTest, EyeContactStrengthAndReach) {
  auto run = [&](float strength) {
    Probe probe({0.5f, 0.5f}, {0, 0, 0, 1}, {0, 0, 0, 0}, {200, 150, 120});
    for (uint32_t y = 0; y < kH; ++y) {
      for (uint32_t x = 0; x < kW; ++x) {
        uint8_t* p = &probe.pixels[(std::size_t(y) * kW + x) * 4];
        p[0] = uint8_t(4 * x);
        p[1] = uint8_t(6 * y);
        p[2] = uint8_t((x * y) & 255);
      }
    }
    probe.input.uniforms.gaze[0] = {24, 16, 3, strength};
    probe.input.uniforms.gaze[1] = {27, 16, 1, 0};
    probe.input.uniforms.gaze[2] = {0.3f, 0.2f, 0.1f, 0};
    probe.input.uniforms.gaze[3] = {0.9f, 0.9f, 0.9f, 0};
    return std::make_pair(render(probe), probe.pixels);
  };
  const auto [quarter, source] = run(0.25f);
  const auto [full, unused] = run(1.0f);
  EXPECT_EQ(quarter, full);
  EXPECT_NE(full, source);
  for (uint32_t y = 0; y < kH; ++y) {
    for (uint32_t x = 0; x < kW; ++x) {
      if (std::hypot(x + 0.5 - 24, y + 0.5 - 16) <= 12.5) continue;
      for (int c = 0; c < 3; ++c) {
        const std::size_t i = (std::size_t(y) * kW + x) * 4 + c;
        ASSERT_LE(std::abs(int(full[i]) - int(source[i])), 1) << x << "," << y;   // the Oklab round trip only
      }
    }
  }
}

// A glassy finish (negative) adds shine: L rises by 0.75 |f| wide_hi shine. With no blurred frame
// (Lg 0) and skin exactly the mean skin colour, wide_hi is 1 and shine is L - 0.005.
TEST_F(GpuFinalTest, GlassyFinishRaisesL) {
  Probe probe({3.0f, -1.0f}, {1, 0, 0, 0}, {0, 0, 0, 0}, {200, 150, 120});
  probe.input.uniforms.tone = {0, 0, 0, -0.2f};
  const std::vector<uint8_t> px = render(probe);
  Vec3 lab = lab_of(probe.source());
  lab.x += 0.75f * 0.2f * (lab.x - 0.005f);
  expect_pixel(px, kW / 2, kH / 2, srgb_of(lab), 1.5);
}

// Lip gloss without a lip colour: no tint, only the sheen.
TEST_F(GpuFinalTest, ShineWithoutTint) {
  const Vec2 cn{0, -4.95f};
  Probe probe(cn, {1, 1, 0, 0}, {0, 0, 0, 0}, {180, 90, 90});
  const Vec3 src_lab = lab_of(probe.source());
  probe.input.uniforms.lips = {0.3f, 0.2f, 0.1f, 0};   // a shade, but no amount
  probe.input.uniforms.lips2 = {1, src_lab.x, src_lab.y, src_lab.z};
  const std::vector<uint8_t> px = render(probe);
  const double spec = 0.8 * blob(cn, {0, -4.95f}, {1.1f, 0.28f}) + 0.4 * blob({0, -4.95f}, {0.65f, -3.7f}, {0.55f, 0.16f});
  const float k = float(std::clamp(spec, 0.0, 1.0));
  Vec3 lab = src_lab;
  lab.x += 0.32f * k * (1 - lab.x);
  lab.y *= 1 - 0.15f * k;
  lab.z *= 1 - 0.15f * k;
  expect_pixel(px, kW / 2, kH / 2, srgb_of(lab), 1.5);
}

// Masks are written for one side and folded: x and -x draw alike, and x = 0 meets both sides.
TEST_F(GpuFinalTest, BothSidesOfTheFaceMatch) {
  auto run = [&](float x) {
    Probe probe({x, 1.0f}, {1, 0, 0, 0.3f}, {0.4f, 0, 0, 0}, {200, 150, 120});
    Uniforms& u = probe.input.uniforms;
    u.contour = {0.8f, 0.7f, 0.6f, 0};
    const Vec3 shade = lab_of({0.9f, 0.35f, 0.4f});
    u.blush = {shade.x, shade.y, shade.z, 0.7f};
    u.brows = {0, 0, 0, 0.5f};
    u.wrinkle1 = {0.5f, 0.5f, 0.5f, 0.5f};
    u.spots = {0.6f, 0.3f, 0, 0};
    return render(probe);
  };
  const std::vector<uint8_t> right = run(1.2f), left = run(-1.2f);
  EXPECT_EQ(right, left);
  const std::vector<uint8_t> middle = run(0.0f), near_right = run(0.001f), near_left = run(-0.001f);
  for (std::size_t i = 0; i < middle.size(); ++i) {
    ASSERT_LE(std::abs(int(middle[i]) - int(near_right[i])), 1) << i;
    ASSERT_LE(std::abs(int(middle[i]) - int(near_left[i])), 1) << i;
  }
}

}  // namespace
}  // namespace vz::graph
