#pragma once
// What the frame graph hands to the GPU renderer for one frame, and the renderer's interface.
// The layouts are byte-exact: the shaders read Uniforms, Op and Vertex as they are laid out here.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "vz/graph/face.h"

namespace vz::graph {

struct Vec4 {
  float x = 0;
  float y = 0;
  float z = 0;
  float w = 0;
  friend bool operator==(const Vec4&, const Vec4&) = default;
};

// The frame uniforms: 34 vectors, written whole once per frame.
struct Uniforms {
  Vec4 size;                 // w, h, 1/w, 1/h
  Vec4 face;                 // pixels per canonical unit, warp on, face on, face-local stages on
  Vec4 bbox;                 // face region x0, y0, x1, y1 (source pixels)
  Vec4 smth;                 // blemish, even, pores
  Vec4 tone;                 // undertone, lightness, glow, finish
  Vec4 retouch1;             // cleanse, cool down, fix tone, saturation (not faded)
  Vec4 retouch2;             // fix shadow, anti glare, structure, brightness (not faded)
  Vec4 spots;                // dark circles, spots, teeth, eye clarity
  Vec4 wrinkle1;             // laugh lines, crow's feet, under eyes, forehead
  Vec4 wrinkle2;             // neck, paint
  Vec4 lips;                 // shade Oklab, amount
  Vec4 lips2;                // shine, mean lip Oklab
  Vec4 blush;                // shade Oklab, amount
  Vec4 blush2;               // facial contrast, debug masks, eyes whiten
  Vec4 contour;              // contour, highlight, sculpt, signed yaw
  Vec4 liner_c;              // liner shade Oklab
  Vec4 liner;                // liner style, liner amount, lash style, lash amount
  Vec4 brows;                // shade Oklab, darkness
  Vec4 brows2;               // shape, has shade
  Vec4 lens;                 // shade Oklab, amount
  Vec4 iris_r;               // iris centre x, y, radius
  Vec4 iris_l;               // the other iris
  Vec4 skin;                 // mean skin Oklab
  Vec4 lash_c;               // lash shade Oklab
  Vec4 occ;                  // occluder square x0, y0, 1/width, 1/height
  Vec4 occ2;                 // occluder on
  std::array<Vec4, 8> gaze;  // per eye: iris (x, y, r, strength), target and axis, iris colour, white
};
static_assert(sizeof(Uniforms) == 544);
static_assert(offsetof(Uniforms, face) == 16);
static_assert(offsetof(Uniforms, lips) == 160);
static_assert(offsetof(Uniforms, iris_r) == 320);
static_assert(offsetof(Uniforms, occ2) == 400);
static_assert(offsetof(Uniforms, gaze) == 416);

// One displacement op: kind 1 pushes, any other kind scales radially. Source pixels.
struct Op {
  float kind = 0;
  float cx = 0;
  float cy = 0;
  float radius = 0;
  float push_x = 0;
  float push_y = 0;
  float scale = 0;
  float spare = 0;
};
static_assert(sizeof(Op) == 32);
inline constexpr std::size_t kMaxGpuOps = 32;

// Mesh vertex of the warp, uv and region meshes.
struct Vertex {
  Vec2 pos;  // frame pixels
  Vec4 a;
  Vec4 b;
};
static_assert(sizeof(Vertex) == 40);
static_assert(offsetof(Vertex, a) == 8);
static_assert(offsetof(Vertex, b) == 24);

// One frame's drawing order. Borrows its lists from the frame graph; valid during render_frame only.
struct RenderInput {
  std::span<const Op> ops;  // the first kMaxGpuOps are drawn
  Uniforms uniforms;
  std::optional<std::span<const Vertex>> warp_mesh;  // one vertex per graph point
  std::optional<std::span<const Vertex>> uv_mesh;
  std::span<const Vertex> region_vertices;                  // three per triangle
  std::array<uint32_t, 4> face_rect{};                      // x, y, width, height (source pixels)
  std::optional<std::span<const uint8_t>> occluder_pixels;  // side x side RGBA8
  uint32_t occluder_side = 0;
  std::array<float, 2> half_bilateral{};  // step (texels), range sigma
  std::array<float, 2> quarter_bilateral{};
  float displacement_sigma = 0;
  float region_sigma = 0;
  float whole_frame_sigma = 0;
  bool whole_frame_wanted = false;
};

// A renderer's frame target as read back for inspection (tests and diagnosis).
struct RenderTarget {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<float> rgba;  // width x height x 4, rows top to bottom, 8-bit values as 0..1
};

// The GPU side of the look renderer. Used by one thread at a time.
class RenderSink {
 public:
  virtual ~RenderSink() = default;
  // Draws the look into pixels (w x h RGBA8, changed in place). The error is plain English text.
  virtual std::expected<void, std::string> render_frame(std::span<uint8_t> pixels, uint32_t w, uint32_t h,
                                                        const RenderInput& input) = 0;
  // GPU time of the last frame in milliseconds, when the device measures it.
  virtual std::optional<float> last_gpu_ms() const = 0;
};

}  // namespace vz::graph
