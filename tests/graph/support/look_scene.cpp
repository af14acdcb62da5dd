#include "vz/test_graph/look_scene.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <utility>

#include "vz/graph/face.h"
#include "vz/graph/frame.h"
#include "vz/graph/gpu.h"

namespace vz::test_graph {
namespace {

using graph::kInnerLipRing;
using graph::OccluderMask;

// A deterministic hash in 0..1.
double hash01(uint32_t x, uint32_t y, uint32_t salt) {
  uint32_t v = x * 73856093u ^ y * 19349663u ^ salt * 83492791u;
  v ^= v >> 13;
  v *= 0x5bd1e995u;
  v ^= v >> 15;
  return (v & 0xFFFFu) / 65535.0;
}

// Skin texture over the painted face: grain, soft blotches, dark and red spots and two creases,
// all where the face is skin-coloured (the background, brows, lips and eyes stay as painted).
void add_texture(Picture& pic, const Landmarks& lm) {
  const std::array<uint8_t, 3> skin = {224, 172, 140};
  auto at = [&](std::size_t i) { return lm[i]; };
  struct Spot {
    Vec2 c;
    float r;
    std::array<int, 3> shift;
  };
  // Dark spots on the cheeks and forehead, red ones beside the nose, creases along the folds.
  const std::vector<Spot> spots = {
      {{at(50).x + 3, at(50).y}, 2.5f, {-45, -45, -40}},       {{at(280).x - 2, at(280).y + 3}, 2.0f, {-40, -42, -38}},
      {{at(151).x + 8, at(151).y + 2}, 2.0f, {-35, -40, -35}}, {{at(205).x, at(205).y - 4}, 2.5f, {10, -45, -35}},
      {{at(425).x + 2, at(425).y - 2}, 2.0f, {12, -40, -32}},
  };
  for (uint32_t y = 0; y < pic.height; ++y) {
    for (uint32_t x = 0; x < pic.width; ++x) {
      uint8_t* p = &pic.rgba[(std::size_t(y) * pic.width + x) * 4];
      if (p[0] != skin[0] || p[1] != skin[1] || p[2] != skin[2]) continue;
      const double grain = (hash01(x, y, 1) - 0.5) * 16;
      const double blotch = 9 * std::sin(x * 0.23 + 0.7) * std::sin(y * 0.19 + 1.3);
      std::array<double, 3> v = {p[0] + grain + blotch, p[1] + grain + blotch * 1.2, p[2] + grain + blotch};
      for (const Spot& s : spots) {
        const double d = std::hypot(x + 0.5 - s.c.x, y + 0.5 - s.c.y) / s.r;
        const double k = std::exp(-d * d);
        for (int c = 0; c < 3; ++c) v[c] += s.shift[c] * k;
      }
      // creases: from the nose wing down past the mouth corner on both sides, and across the forehead
      for (auto [a, b] : {std::pair{129, 61}, std::pair{358, 291}, std::pair{67, 297}}) {
        const Vec2 pa = at(std::size_t(a)), pb = at(std::size_t(b));
        const double ex = pb.x - pa.x, ey = pb.y - pa.y;
        const double t = std::clamp(((x + 0.5 - pa.x) * ex + (y + 0.5 - pa.y) * ey) / (ex * ex + ey * ey), 0.0, 1.0);
        const double d = std::hypot(x + 0.5 - pa.x - ex * t, y + 0.5 - pa.y - ey * t);
        const double k = std::exp(-d * d / 0.8);
        for (int c = 0; c < 3; ++c) v[c] -= 38 * k;
      }
      for (int c = 0; c < 3; ++c) p[c] = uint8_t(std::clamp(std::lround(v[c]), 0L, 255L));
    }
  }
}

// Opens the mouth: the lower lip moves down by `by` pixels.
void open_mouth(Landmarks& lm, float by) {
  for (uint16_t i : {95, 88, 178, 87, 14, 317, 402, 318, 324, 146, 91, 181, 84, 17, 314, 405, 321, 375}) lm[i].y += by;
}

// Upper teeth in the open mouth: the top of the mouth's inside, down to 3 pixels below the upper lip.
void paint_teeth(Picture& pic, const Landmarks& lm) {
  std::vector<Vec2> ring;
  for (uint16_t i : kInnerLipRing) ring.push_back(lm[i]);
  for (uint32_t y = 0; y < pic.height; ++y) {
    for (uint32_t x = 0; x < pic.width; ++x) {
      if (!inside_polygon(ring, x + 0.5f, y + 0.5f) || y + 0.5f > lm[13].y + 3) continue;
      uint8_t* p = &pic.rgba[(std::size_t(y) * pic.width + x) * 4];
      p[0] = 236;
      p[1] = 228;
      p[2] = 205;
    }
  }
}

// A soft occluder: full in its middle, a wide soft edge, as a 64 x 64 mask.
std::vector<uint8_t> soft_occluder(Vec2 centre, float radius, float edge, OccluderMask& mask) {
  std::vector<uint8_t> bytes(64 * 64);
  const float x0 = centre.x - 2 * radius, y0 = centre.y - 2 * radius, side = 4 * radius;
  for (uint32_t j = 0; j < 64; ++j) {
    for (uint32_t i = 0; i < 64; ++i) {
      const float px = x0 + (i + 0.5f) * side / 64, py = y0 + (j + 0.5f) * side / 64;
      const float d = std::hypot(px - centre.x, py - centre.y);
      bytes[j * 64 + i] = uint8_t(std::lround(255 * std::clamp((radius + edge - d) / (2 * edge), 0.0f, 1.0f)));
    }
  }
  mask = {bytes.data(), bytes.size(), x0, y0, x0 + side, y0 + side, 64};
  return bytes;
}

// A "skin.wrinkles.strokes" value whose strokes follow the picture's creases: the left fold from the
// nose wing to the mouth corner (two points) and the forehead line (three points, so the segments
// meet at a joint), each point carried from the frame into the unit face square through the inverse
// of the template fit, `width` pixels wide.
std::string crease_strokes(const Landmarks& lm, float width) {
  const std::array<float, 6> t = fit_face_template(lm);
  const double det = double(t[0]) * t[4] - double(t[1]) * t[3];
  auto unit_square = [&](Vec2 p) {
    const double dx = p.x - t[2], dy = p.y - t[5];
    return std::pair{(t[4] * dx - t[1] * dy) / det, (t[0] * dy - t[3] * dx) / det};
  };
  auto stroke = [&](std::initializer_list<Vec2> points) {
    std::string s = R"({"size": )" + std::to_string(width / std::hypot(t[0], t[3])) + R"(, "points": [)";
    for (const Vec2& p : points) {
      const auto [u, v] = unit_square(p);
      s += (s.back() == '[' ? "[" : ",[") + std::to_string(u) + "," + std::to_string(v) + "]";
    }
    return s + "]}";
  };
  const Vec2 mid_brow{(lm[67].x + lm[297].x) / 2, (lm[67].y + lm[297].y) / 2};
  return "[" + stroke({lm[129], lm[61]}) + "," + stroke({lm[67], mid_brow, lm[297]}) + "]";
}

}  // namespace

LookScene::LookScene() {
  FacePose pose;
  pose.scale = 14;
  pose.shift = {160, 120};
  pose.iris_radius = 3;
  lm_ = synthetic_landmarks(pose);
  open_mouth(lm_, 5);
  pic_ = painted_face(lm_, kW, kH);
  paint_teeth(pic_, lm_);
  add_texture(pic_, lm_);
  hand_bytes_ = soft_occluder({lm_[425].x + 6, lm_[425].y + 10}, 12, 6, hand_);
}

std::vector<LookCase> LookScene::cases() const {
  const std::string paint_only = R"({"skin.wrinkles.strokes": )" + crease_strokes(lm_, 5) + "}";
  return {
      {"whole-frame finish only",
       R"({"light.brightness": 30, "skin.retouch.structure": 40, "skin.retouch.fixshadow": 50,
           "light.saturation": -30, "skin.retouch.cooldown": 40})"},
      {"smoothing",
       R"({"skin.smooth.blemish": 80, "skin.smooth.even": 60, "skin.smooth.pores": 70, "skin.dark.spots": 60})"},
      {"wrinkles, every zone", R"({"skin.wrinkles.amount": 90})"},
      {"wrinkles: laugh lines and neck",
       R"({"skin.wrinkles.amount": 80, "skin.wrinkles.laugh": true, "skin.wrinkles.neck": true})"},
      {"painted wrinkle strokes", paint_only},
      {"tone, glow, cleanse and fix tone",
       R"({"skin.tone.undertone": 60, "skin.tone.lightness": 40, "skin.tone.glow": 70, "skin.retouch.cleanse": 60,
           "skin.retouch.fixtone": 70})"},
      {"warm, darker and glassy",
       R"({"skin.tone.undertone": -50, "skin.tone.lightness": -50, "skin.texture.finish": -60})"},
      {"matte, anti-glare and dark circles",
       R"({"skin.texture.finish": 70, "skin.retouch.antiglare": 60, "skin.dark.circles": 80})"},
      {"contour", R"({"makeup.contour.shade": 80})"},
      {"highlight", R"({"makeup.contour.highlight": 80})"},
      {"sculpt", R"({"skin.retouch.sculpt": 70})"},
      {"blush at full amount", R"({"makeup.blush.shade": "berry", "makeup.blush.amount": 100})"},
      {"facial contrast", R"({"skin.retouch.contrast": 80})"},
      {"thin liner", R"({"makeup.liner.shade": "black", "makeup.liner.amount": 90, "makeup.liner.style": "thin"})"},
      {"wing liner", R"({"makeup.liner.shade": "navy", "makeup.liner.amount": 90, "makeup.liner.style": "wing"})"},
      {"puppy liner", R"({"makeup.liner.shade": "brown", "makeup.liner.amount": 90, "makeup.liner.style": "puppy"})"},
      {"smudged liner",
       R"({"makeup.liner.shade": "plum", "makeup.liner.amount": 90, "makeup.liner.style": "smudged"})"},
      {"natural lashes", R"({"makeup.lashes.shade": "black", "makeup.lashes.amount": 90})"},
      {"doll lashes", R"({"makeup.lashes.shade": "black", "makeup.lashes.amount": 90, "makeup.lashes.style": "doll"})"},
      {"brows darker", R"({"makeup.brows.darkness": 80})"},
      {"arched brows with a shade",
       R"({"makeup.brows.darkness": 80, "makeup.brows.shade": "dark", "makeup.brows.shape": "arched"})"},
      {"soft brows", R"({"makeup.brows.darkness": 70, "makeup.brows.shape": "soft"})"},
      {"lenses", R"({"makeup.lenses.shade": "blue", "makeup.lenses.amount": 90})"},
      {"eye clarity", R"({"face.eyes.clarity": 80})"},
      {"eye whitening", R"({"skin.eyes.whiten": 90})"},
      {"teeth", R"({"skin.teeth.whiten": 90})"},
      {"lips", R"({"makeup.lips.shade": "red", "makeup.lips.amount": 80})"},
      {"gloss alone", R"({"makeup.lips.shine": 90})"},
      {"whole-frame blush, gloss and lashes",
       R"({"makeup.blush.shade": "peach", "makeup.blush.amount": 60, "makeup.lips.shade": "rose",
           "makeup.lips.amount": 50, "makeup.lips.shine": 60, "makeup.lashes.amount": 70, "light.brightness": 15})"},
      {"eye contact", R"({"face.eyes.contact": 100})"},
      {"occluder with the debug view", R"({"face.jaw.width": -60, "debug.masks": true})", true, 4.0},
      {"occluder over make-up and a warp",
       R"({"face.jaw.width": -60, "makeup.blush.shade": "pink", "makeup.blush.amount": 80, "skin.smooth.blemish": 60})",
       true},
  };
}

RecordedFrame LookScene::record(const LookCase& c) const {
  auto recorded = std::make_shared<SinkLog>();
  graph::GpuRenderer recorder(std::make_unique<FakeRenderSink>(recorded));
  recorder.prepare_still();
  std::vector<uint8_t> scratch = pic_.rgba;
  const auto drawn =
      graph::graph_frame(recorder, scratch, kW, kH, &lm_, c.occluder ? &hand_ : nullptr, look_from_json(c.look), 250);
  if (!drawn.has_value() || recorded->frames.size() != 1) std::abort();  // the scene itself is broken
  return recorded->frames[0];
}

}  // namespace vz::test_graph
