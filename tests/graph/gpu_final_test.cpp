// Probes of the final pass's face stages on both renderers (Vulkan on lavapipe and the CPU one): constant canonical
// coordinates and region masks over a small frame, so each stage's effect on one colour can be worked out on the CPU.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>

#include "vz/graph/color.h"
#include "vz/graph/face.h"
#include "vz/graph/gpu.h"
#include "reference.h"
#include "vz/test_graph/gpu_env.h"
#include "vz/test_graph/renderers.h"

namespace vz::graph {
namespace {

namespace ref = test_graph::reference;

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

class FinalPassTest : public test_graph::RendererTest {
 protected:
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
};

// Without a shade the brows only darken: at full mask and amount L falls to 0.804 of its value.
TEST_P(FinalPassTest, ShadeLessBrowAtFullMaskKeeps0804OfL) {
  Probe probe({2.5f, 4.5f}, {1, 0, 0, 0}, {1, 0, 0, 0}, {200, 150, 120});
  probe.input.uniforms.brows = {0, 0, 0, 1};
  probe.input.uniforms.skin.x += 0.2f;  // the brow pixel is well darker than skin: counts as hair
  const std::vector<uint8_t> px = render(probe);
  Vec3 lab = lab_of(probe.source());
  lab.x *= 0.804f;
  expect_pixel(px, kW / 2, kH / 2, srgb_of(lab));
}

// Outside the face box only the warp and the finish apply: with no retouch the exact source.
// Inside the box but off the graph mesh (coverage 0) likewise, without the debug view.
TEST_P(FinalPassTest, OutsideTheBoxOrTheMeshOnlyTheFinish) {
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
TEST_P(FinalPassTest, OccluderRestoreAndDebugColour) {
  Probe probe({0.5f, 0.5f}, {1, 0, 0, 0}, {0, 0, 0, 0}, {200, 150, 120});
  probe.occluder.assign(16 * 16 * 4, 255);
  probe.input.occluder_pixels = probe.occluder;
  probe.input.occluder_side = 16;
  probe.input.uniforms.occ = {0, 0, 1.0f / kW, 1.0f / kH};
  probe.input.uniforms.occ2 = {1, 0, 0, 0};
  probe.input.uniforms.lips = {0.5f, 0.1f, 0.05f, 1};  // nothing to draw here: no lips mask
  probe.input.uniforms.contour = {1, 0, 0, 0};
  const std::vector<uint8_t> restored = render(probe);
  expect_pixel(restored, kW / 2, kH / 2, probe.source());

  probe.input.uniforms.blush2.y = 1;
  // debug: (feat 0, skin 0, max(0.6 grid 0, 0.5 o_g 1)) -> 15% + 85% magenta
  const std::vector<uint8_t> debug = render(probe);
  expect_pixel(debug, kW / 2, kH / 2, {0.85f, 0, 0.15f * 0.5f + 0.85f});
}

// Blush at amount 1.0 is laid twice: once at full opacity and again at 0.6.
TEST_P(FinalPassTest, BlushAtFullAmountIsLaidTwice) {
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
TEST_P(FinalPassTest, LinerTailsAndTheOpenEye) {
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
TEST_P(FinalPassTest, EyeContactStrengthAndReach) {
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
        ASSERT_LE(std::abs(int(full[i]) - int(source[i])), 1) << x << "," << y;  // the Oklab round trip only
      }
    }
  }
}

// A glassy finish (negative) adds shine: L rises by 0.75 |f| wide_hi shine. With no blurred frame
// (Lg 0) and skin exactly the mean skin colour, wide_hi is 1 and shine is L - 0.005.
TEST_P(FinalPassTest, GlassyFinishRaisesL) {
  Probe probe({3.0f, -1.0f}, {1, 0, 0, 0}, {0, 0, 0, 0}, {200, 150, 120});
  probe.input.uniforms.tone = {0, 0, 0, -0.2f};
  const std::vector<uint8_t> px = render(probe);
  Vec3 lab = lab_of(probe.source());
  lab.x += 0.75f * 0.2f * (lab.x - 0.005f);
  expect_pixel(px, kW / 2, kH / 2, srgb_of(lab), 1.5);
}

// Lip gloss without a lip colour: no tint, only the sheen.
TEST_P(FinalPassTest, ShineWithoutTint) {
  const Vec2 cn{0, -4.95f};
  Probe probe(cn, {1, 1, 0, 0}, {0, 0, 0, 0}, {180, 90, 90});
  const Vec3 src_lab = lab_of(probe.source());
  probe.input.uniforms.lips = {0.3f, 0.2f, 0.1f, 0};  // a shade, but no amount
  probe.input.uniforms.lips2 = {1, src_lab.x, src_lab.y, src_lab.z};
  const std::vector<uint8_t> px = render(probe);
  const double spec = 0.8 * blob(cn, {0, -4.95f}, {1.1f, 0.28f}) +
                      0.4 * blob({0, -4.95f}, {0.65f, -3.7f}, {0.55f, 0.16f});
  const float k = float(std::clamp(spec, 0.0, 1.0));
  Vec3 lab = src_lab;
  lab.x += 0.32f * k * (1 - lab.x);
  lab.y *= 1 - 0.15f * k;
  lab.z *= 1 - 0.15f * k;
  expect_pixel(px, kW / 2, kH / 2, srgb_of(lab), 1.5);
}

// Masks are written for one side and folded: x and -x draw alike, and x = 0 meets both sides.
TEST_P(FinalPassTest, BothSidesOfTheFaceMatch) {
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

double blob_rot(Vec2 c, Vec2 at, Vec2 r, double ang) {
  const double dx = c.x - at.x, dy = c.y - at.y;
  const double u = (std::cos(ang) * dx + std::sin(ang) * dy) / r.x;
  const double v = (-std::sin(ang) * dx + std::cos(ang) * dy) / r.y;
  return std::exp(-2 * (u * u + v * v));
}

// Distance to the nearest segment of a lid curve and the position along it (0 outer, 1 inner).
std::pair<double, double> lid_distance(Vec2 c, const std::array<Vec2, 9>& curve) {
  double best = 1e30, along = 0;
  for (int i = 0; i < 8; ++i) {
    const Vec2 a = curve[i], b = curve[i + 1];
    const double ex = b.x - a.x, ey = b.y - a.y;
    const double t = std::clamp(((c.x - a.x) * ex + (c.y - a.y) * ey) / (ex * ex + ey * ey), 0.0, 1.0);
    const double d = std::hypot(c.x - a.x - ex * t, c.y - a.y - ey * t);
    if (d < best) {
      best = d;
      along = (i + t) / 8;
    }
  }
  return {best, along};
}

constexpr std::array<Vec2, 9> kLidUp = {{{4.4459f, 2.6640f},
                                         {4.2531f, 2.7723f},
                                         {4.0184f, 2.8574f},
                                         {3.6701f, 2.9277f},
                                         {3.1772f, 2.9641f},
                                         {2.7240f, 2.9618f},
                                         {2.2885f, 2.8865f},
                                         {1.9983f, 2.7438f},
                                         {1.8564f, 2.5852f}}};
constexpr std::array<Vec2, 9> kLidLo = {{{4.4459f, 2.6640f},
                                         {4.2531f, 2.5777f},
                                         {4.0184f, 2.4837f},
                                         {3.6701f, 2.3602f},
                                         {3.1772f, 2.2943f},
                                         {2.7240f, 2.3158f},
                                         {2.2885f, 2.3989f},
                                         {1.9983f, 2.4966f},
                                         {1.8564f, 2.5852f}}};

// The eyeliner alone (no tail styles), eye closed: its opacity at canonical point cn.
double liner_mask(Vec2 cn, float style) {
  const Vec2 cs{std::abs(cn.x), cn.y};
  const auto [d, along] = lid_distance(cs, kLidUp);
  double th = 0.03 + 0.05 * (1 - along), soft = 0.022;
  if (style > 2.5) {
    th *= 1.8;
    soft = 0.12;
  }
  double m = 1 - sstep(th - soft, th + soft, d);
  if (style > 2.5) {
    const auto [lo_d, lo_along] = lid_distance(cs, kLidLo);
    m = std::max(m, 0.45 * (1 - sstep(0.03, 0.14, lo_d)) * sstep(0.9, 0.3, lo_along));
  }
  return m;
}

// Each make-up and eye stage alone on a flat frame, against its own formula, on every pixel.
TEST_P(FinalPassTest, EachStageAloneMatchesItsFormula) {
  struct Row {
    const char* name;
    Vec2 cn;
    Vec4 ra, rb;
    std::array<uint8_t, 3> colour;
    std::function<void(Uniforms&)> set;
    std::function<Vec3(Vec3 lab, Vec2 q)> want;  // q: the pixel centre in source pixels
    bool changes = true;                         // the stage visibly acts at the centre
  };
  const Vec3 shade = lab_of({0.35f, 0.2f, 0.15f});
  const Vec3 dark = lab_of({0.05f, 0.04f, 0.04f});
  const Vec3 blue = lab_of({0.2f, 0.45f, 0.85f});
  const Vec4 far_iris{-1000, -1000, 1, 0};
  // The smudged line is 1.8 times as thick with a wider edge: past the thin line's edge only it draws.
  auto liner_row = [&](const char* name, Vec2 cn, float style, bool changes = true) {
    return Row{name,
               cn,
               {1, 0, 0, 0},
               {0, 0, 0, 0},
               {200, 150, 120},
               [=](Uniforms& u) {
                 u.liner_c = {dark.x, dark.y, dark.z, 0};
                 u.liner = {style, 1, 0, 0};
               },
               [=](Vec3 lab, Vec2) { return tint(lab, dark, (style > 2.5 ? 0.7 : 0.9) * liner_mask(cn, style)); },
               changes};
  };
  std::vector<Row> rows = {
      {"contour under the cheekbone",
       {-5.4f, -2.6f},
       {1, 0, 0, 0},
       {0, 0, 0, 0},
       {200, 150, 120},
       [](Uniforms& u) {
         u.contour = {0.8f, 0, 0, 0};
       },
       [](Vec3 lab, Vec2) {
         const Vec2 cs{5.4f, -2.6f};
         const double m = std::max({blob_rot(cs, {5.4f, -2.6f}, {3.4f, 1.7f}, -0.35),
                                    blob_rot(cs, {4.9f, -7.0f}, {3.6f, 1.9f}, 0.55),
                                    blob(cs, {6.6f, 4.4f}, {2.1f, 3.0f}), 0.45 * blob(cs, {1.0f, 1.0f}, {0.8f, 2.3f})});
         const double k = 0.8 * m;
         return Vec3{float(lab.x * (1 - 0.15 * k)), float(lab.y + 0.003 * k), float(lab.z + 0.006 * k)};
       }},
      {"highlight on the forehead",
       {0.3f, 5.6f},
       {1, 0, 0, 0},
       {0, 0, 0, 0},
       {200, 150, 120},
       [](Uniforms& u) {
         u.contour = {0, 1, 0, 0};
       },
       [](Vec3 lab, Vec2) {
         const Vec2 cs{0.3f, 5.6f};
         const double m =
             std::max({blob(cs, {0, 5.8f}, {2.5f, 2.0f}), 0.7 * blob(cs, {0, 1.3f}, {0.8f, 2.3f}),
                       blob_rot(cs, {4.8f, 0.6f}, {2.6f, 1.2f}, 0.25), 0.8 * blob(cs, {0, -8.3f}, {1.5f, 1.1f}),
                       0.6 * blob(cs, {0, -3.1f}, {0.9f, 0.5f})});
         lab.x += float(m * (0.155 * (1 - lab.x) + 0.045 * sstep(0.45, 0.8, lab.x)));
         return lab;
       }},
      {"sculpt on a turned head",
       {-4.9f, -1.5f},
       {1, 0, 0, 0},
       {0, 0, 0, 0},
       {200, 150, 120},
       [](Uniforms& u) {
         u.contour = {0, 0, 1, 0.6f};
       },
       [](Vec3 lab, Vec2) {
         const Vec2 cs{4.9f, -1.5f};
         const double hi = blob_rot(cs, {4.75f, 0.75f}, {2.4f, 1.05f}, 0.22);
         const double hol = blob_rot(cs, {5.25f, -2.35f}, {2.8f, 1.45f}, -0.32);
         const double jaw = blob_rot(cs, {4.8f, -6.8f}, {3.2f, 1.5f}, 0.52);
         const double pose_w = 1 + 0.35 * std::clamp(4.9 / 5 * 0.6f, -0.4, 0.6);
         const double lift = 0.10 * hi * (1 - lab.x);
         const double drop = 0.095 * std::max(hol, 0.85 * jaw) * std::min(1.4 * lab.x, 1.0);
         lab.x = float(std::clamp(lab.x + std::clamp(pose_w * (lift - drop), -0.105, 0.105), 0.0, 1.0));
         return lab;
       }},
      {"brows with a shade",
       {2.5f, 4.5f},
       {1, 0, 0, 0},
       {1, 0, 0, 0},
       {200, 150, 120},
       [&](Uniforms& u) {
         u.brows = {shade.x, shade.y, shade.z, 1};
         u.brows2 = {0, 1, 0, 0};
       },
       // the pixel is the mean skin colour: no hair, k = 0.45
       [&](Vec3 lab, Vec2) { return tint(lab, shade, 0.9 * 0.45); }},
      {"coloured lens over one iris",
       {3.2f, 2.6f},
       {1, 0, 0, 1},
       {0, 0, 0, 0},
       {150, 110, 80},
       [&](Uniforms& u) {
         u.lens = {blue.x, blue.y, blue.z, 0.9f};
         u.iris_r = {20, 15, 9, 0};
         u.iris_l = far_iris;
       },
       [&](Vec3 lab, Vec2 q) {
         const double r = std::hypot(q.x - 20, q.y - 15) / 9;
         const double m = (1 - sstep(0.55, 1.08, r)) * sstep(0.12, 0.42, r);
         return tint(lab, blue, 0.75 * 0.9 * m);
       }},
      {"eye whitening",
       {3.2f, 2.6f},
       {1, 0, 0, 1},
       {0, 0, 0, 0},
       {222, 214, 206},
       [&](Uniforms& u) {
         u.blush2 = {0, 0, 0.8f, 0};
         u.iris_r = far_iris;
         u.iris_l = far_iris;
       },
       [](Vec3 lab, Vec2) {
         const double k = 0.8 * sstep(0.32, 0.58, lab.x) * (1 - sstep(0.07, 0.16, std::hypot(lab.y, lab.z)));
         return Vec3{float(lab.x + 0.18 * k * (1 - lab.x)), float(lab.y * (1 - 0.75 * k)),
                     float(lab.z * (1 - 0.75 * k))};
       }},
      {"teeth whitening",
       {0.2f, -4.3f},
       {1, 0, 1, 0},
       {0, 0, 0, 0},
       {236, 228, 205},
       [](Uniforms& u) {
         u.spots = {0, 0, 0.9f, 0};
       },
       [](Vec3 lab, Vec2) {
         const double k = 0.9 * sstep(0.45, 0.65, lab.x) * (1 - sstep(0.05, 0.1, lab.y));
         return Vec3{float(lab.x + 0.07 * k * (1 - lab.x)), float(lab.y * (1 - 0.3 * k)),
                     float(lab.z * (1 - 0.65 * k))};
       }},
      liner_row("thin liner just above the lid", {-3.1772f, 3.02f}, 0),
      liner_row("smudged liner just above the lid", {-3.1772f, 3.02f}, 3),
      liner_row("thin liner, past its edge", {3.1772f, 3.12f}, 0, false),
      liner_row("smudged liner, past the thin edge", {3.1772f, 3.12f}, 3),
      liner_row("smudged liner under the lower lid", {3.6701f, 2.30f}, 3),
  };
  const Vec3 berry = lab_of({0.6f, 0.1f, 0.3f});
  rows.push_back({"facial contrast on a brow darker than skin",
                  {2.5f, 4.5f},
                  {1, 0, 0, 0},
                  {1, 0, 0, 0},
                  {200, 150, 120},
                  [](Uniforms& u) {
                    u.blush2 = {0.7f, 0, 0, 0};
                    u.skin.x += 0.2f;
                    u.iris_r = {-1000, -1000, 1, 0};
                    u.iris_l = u.iris_r;
                  },
                  [](Vec3 lab, Vec2) {
                    lab.x *= float(1 - 0.14 * 0.7);
                    return lab;
                  }});
  rows.push_back({"facial contrast on the lash line",
                  {3.6701f, 2.96f},
                  {1, 0, 0, 0},
                  {0, 0, 0, 0},
                  {200, 150, 120},
                  [](Uniforms& u) {
                    u.blush2 = {0.7f, 0, 0, 0};
                    u.iris_r = {-1000, -1000, 1, 0};
                    u.iris_l = u.iris_r;
                  },
                  [](Vec3 lab, Vec2) {
                    const double lash = 1 - sstep(0.02, 0.08, lid_distance({3.6701f, 2.96f}, kLidUp).first);
                    lab.x *= float(1 - 0.12 * 0.7 * lash);
                    return lab;
                  }});
  rows.push_back({"lip tint off the middle of the mouth",
                  {0.9f, -4.6f},
                  {1, 1, 0, 0},
                  {0, 0, 0, 0},
                  {180, 90, 90},
                  [&](Uniforms& u) {
                    const Vec3 src = lab_of({180 / 255.0f, 90 / 255.0f, 90 / 255.0f});
                    u.lips = {berry.x, berry.y, berry.z, 0.8f};
                    u.lips2 = {0, src.x, src.y, src.z};
                  },
                  [&](Vec3 lab, Vec2) {
                    const double r = std::hypot(0.9 / 2.6, (-4.6 + 4.27) / 1.0);
                    const double grad = 0.08 + 0.92 * (1 - sstep(0.1, 1.0, r));
                    return tint(lab, berry, 0.6 * 0.8 * grad);
                  }});
  // Skin exactly the mean skin colour: skin and wide are 1.
  for (float l : {0.5f, -0.6f}) {
    rows.push_back({l > 0 ? "tone: cool and lighter" : "tone: warm and darker",
                    {3.0f, -1.0f},
                    {1, 0, 0, 0},
                    {0, 0, 0, 0},
                    {200, 150, 120},
                    [l](Uniforms& u) {
                      u.tone = {-l, l, 0, 0};
                    },
                    [l](Vec3 lab, Vec2) {
                      const double t = -l;
                      lab.z += float(0.012 * t);
                      lab.y -= float(0.003 * t);
                      const double keep = l > 0 ? 1 - 0.12 * l : 1 - 0.1 * l;
                      lab.x = float(l > 0 ? lab.x + 0.16 * l * (1 - lab.x) : lab.x * (1 + 0.17 * l));
                      lab.y = float(lab.y * keep);
                      lab.z = float(lab.z * keep);
                      return lab;
                    }});
  }
  // The debug view on a canonical grid line: features red, skin green, the grid blue (brow mask
  // 128/255: feat = 1.4 of it; the pixel is the mean skin colour, so skin = 1 - feat).
  rows.push_back({"debug view on a grid line",
                  {3.02f, 1.5f},
                  {1, 0, 0, 0},
                  {128 / 255.0f, 0, 0, 0},
                  {200, 150, 120},
                  [](Uniforms& u) {
                    u.blush2 = {0, 1, 0, 0};
                  },
                  [](Vec3, Vec2) {
                    const float feat = 1.4f * 128 / 255.0f;
                    return lab_of({feat, 1 - feat, 0.6f});
                  }});
  // Colours leaving the sRGB cube clamp channel by channel, in the stages and at the end.
  Row red = rows[0];
  red.name = "contour on pure red: the shifted colour leaves the cube";
  red.colour = {255, 0, 0};
  rows.push_back(red);
  Row white = rows[1];
  white.name = "highlight on white: L past 1 stays white";
  white.colour = {255, 255, 255};
  white.changes = false;
  rows.push_back(white);
  const Vec3 vivid{0.7f, 0.35f, 0.2f};  // far outside the cube
  rows.push_back({"brows with a shade outside the cube",
                  {2.5f, 4.5f},
                  {1, 0, 0, 0},
                  {1, 0, 0, 0},
                  {40, 120, 200},
                  [&](Uniforms& u) {
                    u.brows = {vivid.x, vivid.y, vivid.z, 1};
                    u.brows2 = {0, 1, 0, 0};
                  },
                  [&](Vec3 lab, Vec2) { return tint(lab, vivid, 0.9 * 0.45); }});
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Probe probe(row.cn, row.ra, row.rb, row.colour);
    row.set(probe.input.uniforms);
    const std::vector<uint8_t> px = render(probe);
    const Vec3 src = lab_of(probe.source());
    for (uint32_t y = 0; y < kH; ++y) {
      for (uint32_t x = 0; x < kW; ++x) {
        const Vec3 want = srgb_of(row.want(src, {x + 0.5f, y + 0.5f}));
        const uint8_t* p = &px[(std::size_t(y) * kW + x) * 4];
        const double w[3] = {want.x * 255.0, want.y * 255.0, want.z * 255.0};
        for (int c = 0; c < 3; ++c) {
          ASSERT_LE(std::abs(p[c] - w[c]), 2.0) << x << "," << y << " channel " << c;
        }
      }
    }
    const Vec3 centre = srgb_of(row.want(src, {kW / 2 + 0.5f, kH / 2 + 0.5f}));
    const Vec3 s = probe.source();
    const double moved = std::abs(centre.x - s.x) + std::abs(centre.y - s.y) + std::abs(centre.z - s.z);
    if (row.changes) {
      EXPECT_GT(moved, 3 / 255.0);
    } else {
      EXPECT_LT(moved, 0.5 / 255.0);
    }
  }
}

// Eye contact against its formula on every pixel of a patterned frame: the new iris copied from
// the old one, the white filling behind it, partly visible copies under a half-open eye.
TEST_P(FinalPassTest, EyeContactMatchesItsFormula) {
  struct Row {
    const char* name;
    float open, strength;
  };
  const std::vector<Row> rows = {{"open eye, full strength", 1.0f, 1.0f},
                                 {"half-hidden eye, strength 0.2", 0.8f, 0.2f}};
  const double cx = 24, cy = 16, r = 3.5, tx = 26.5, ty = 16.8;
  const Vec3 iris_c{0.3f, 0.2f, 0.1f}, white_c{0.9f, 0.85f, 0.8f};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Probe probe({0.5f, 0.5f}, {0, 0, 0, row.open}, {0, 0, 0, 0}, {0, 0, 0});
    for (uint32_t y = 0; y < kH; ++y) {
      for (uint32_t x = 0; x < kW; ++x) {
        uint8_t* p = &probe.pixels[(std::size_t(y) * kW + x) * 4];
        p[0] = uint8_t(40 + 4 * x);
        p[1] = uint8_t(30 + 6 * y);
        p[2] = uint8_t(60 + ((x * y) % 150));
      }
    }
    Uniforms& u = probe.input.uniforms;
    u.gaze[0] = {float(cx), float(cy), float(r), row.strength};
    u.gaze[1] = {float(tx), float(ty), 1, 0};
    u.gaze[2] = {iris_c.x, iris_c.y, iris_c.z, 0};
    u.gaze[3] = {white_c.x, white_c.y, white_c.z, 0};
    const std::vector<uint8_t> px = render(probe);

    const ref::Image src = ref::from_rgba8(probe.pixels, kW, kH);
    using C = std::array<double, 3>;
    auto src_at = [&](double sx, double sy) {
      const ref::Px v = ref::sample(src, sx / kW, sy / kH);
      return C{v[0], v[1], v[2]};
    };
    auto mix = [](const C& a, const C& b, double k) {
      return C{a[0] + (b[0] - a[0]) * k, a[1] + (b[1] - a[1]) * k, a[2] + (b[2] - a[2]) * k};
    };
    const double open = std::round(row.open * 255) / 255;  // the mask is stored in 8 bits
    const double ax_x = 1, ax_y = 0, up_x = ax_y, up_y = -ax_x;
    const double on = std::min(1.0, 4.0 * row.strength);
    for (uint32_t y = 0; y < kH; ++y) {
      for (uint32_t x = 0; x < kW; ++x) {
        const double qx = x + 0.5, qy = y + 0.5;
        const uint8_t* s = &probe.pixels[(std::size_t(y) * kW + x) * 4];
        C c{s[0] / 255.0, s[1] / 255.0, s[2] / 255.0};
        if (std::hypot(qx - cx, qy - cy) <= 4 * r) {
          const double dqx = qx - tx, dqy = qy - ty;
          const double ai = 1 - sstep(0.93, 1.03, std::hypot(dqx, dqy) / r);
          C ic{iris_c.x, iris_c.y, iris_c.z};
          if (ai > 0) {
            const double along = dqx * ax_x + dqy * ax_y, across = dqx * up_x + dqy * up_y;
            const C s1 = src_at(cx + dqx, cy + dqy);
            const C s2 = src_at(cx + ax_x * along - up_x * across, cy + ax_y * along - up_y * across);
            const C s3 = src_at(cx + ax_x * along + up_x * 0.35 * across, cy + ax_y * along + up_y * 0.35 * across);
            const double vis = sstep(0.75, 0.98, open);  // the opening is the same everywhere
            const C fill = mix(ic, s3, vis);
            ic = mix(mix(fill, s2, vis), s1, vis);
          }
          const double d0x = qx - cx, d0y = qy - cy;
          const double x0 = d0x * ax_x + d0y * ax_y, y0 = d0x * up_x + d0y * up_y;
          const double in_old = 1 - sstep(1.05, 1.25, std::hypot(d0x, d0y) / r);
          C bg = c;
          if (in_old > 0) {
            const double hx = std::sqrt(std::max(1.35 * 1.35 * r * r - y0 * y0, 0.0)) + 0.1 * r;
            const double v = sstep(0.55, 0.9, open);
            const C mw{white_c.x, white_c.y, white_c.z};
            const C wl = mix(mw, src_at(cx - ax_x * hx + up_x * y0, cy - ax_y * hx + up_y * y0), v);
            const C wr = mix(mw, src_at(cx + ax_x * hx + up_x * y0, cy + ax_y * hx + up_y * y0), v);
            const double k = std::clamp(sstep(-0.6 * r, 0.6 * r, x0), 0.0, 1.0);
            bg = mix(c, mix(wl, wr, k), in_old);
          }
          c = mix(c, bg, sstep(0.05, 0.4, open) * on);
          c = mix(c, ic, ai * sstep(0.35, 0.85, open) * on);
        }
        const uint8_t* p = &px[(std::size_t(y) * kW + x) * 4];
        for (int k = 0; k < 3; ++k) {
          const double diff = std::abs(p[k] - c[k] * 255);
          ASSERT_LE(diff, 2.0) << x << "," << y << " channel " << k;
        }
      }
    }
    EXPECT_NE(px, probe.pixels);
  }
}

INSTANTIATE_TEST_SUITE_P(BothRenderers, FinalPassTest,
                         ::testing::Values(test_graph::Renderer::kVulkan, test_graph::Renderer::kCpu),
                         test_graph::renderer_name);

}  // namespace
}  // namespace vz::graph
