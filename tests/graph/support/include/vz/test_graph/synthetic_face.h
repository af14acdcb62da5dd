#pragma once
// A synthetic tracked face for tests: the canonical face mapped into a frame, with irises, eyes
// that open and close and a head turned by narrowing one side; a painted picture of it; and a
// render sink that records what the frame graph hands over.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vz/graph/face.h"
#include "vz/graph/look.h"
#include "vz/graph/render_types.h"

namespace vz::test_graph {

using graph::Landmarks;
using graph::Vec2;

struct FacePose {
  float scale = 40.0f;         // pixels per canonical unit
  float angle = 0.0f;          // radians, applied after the y flip
  Vec2 shift{320.0f, 240.0f};  // where the canonical origin lands
  bool flip_y = true;          // frames have y downwards
  float iris_radius = 6.0f;    // q: iris ring points at this distance (pixels) from the centre
  float eye_open = 1.0f;       // 1 as modelled, 0 lids closed on the eye's centre line
  float narrow = 1.0f;         // factor on X > 0 (head turned: that side seen narrower)
};

// Canonical point (X, Y) through the pose (flip, rotation, scale, shift); no narrowing.
Vec2 pose_map(const FacePose& pose, Vec2 canonical);
Landmarks synthetic_landmarks(const FacePose& pose = {});

// An RGBA8 picture of the face: background, skin ellipse, brows, lips, eye whites and irises.
struct Picture {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> rgba;
};
Picture painted_face(const Landmarks& landmarks, uint32_t width, uint32_t height);
// Paints a filled disc (a shadow, a highlight, teeth) onto the picture.
void paint_disc(Picture& picture, Vec2 centre, float radius, std::array<uint8_t, 3> colour);
// Whether (x, y) lies inside the polygon (even-odd rule).
bool inside_polygon(const std::vector<Vec2>& polygon, float x, float y);
// Whether pixel (x, y)'s centre lies on the lips: inside the outer lip ring, outside the inner one.
bool on_lips(const Landmarks& landmarks, uint32_t x, uint32_t y);

// A look from JSON object text (strictly parsed; a malformed text fails the calling test).
graph::LookParams look_from_json(std::string_view json);

// A look that runs every pass of the renderer (for benchmarks that load it fully).
inline constexpr const char* kFullLookJson =
    R"({"face.jaw.width": -40, "skin.smooth.blemish": 60, "skin.smooth.even": 40, "light.brightness": 20,
        "skin.retouch.fixshadow": 30, "makeup.lips.shade": "red", "makeup.lips.amount": 60, "makeup.blush.shade": "peach",
        "makeup.blush.amount": 50, "face.eyes.contact": 100})";

// A deep copy of one RenderInput.
struct RecordedFrame {
  std::vector<graph::Op> ops;
  graph::Uniforms uniforms;
  std::optional<std::vector<graph::Vertex>> warp_mesh;
  std::optional<std::vector<graph::Vertex>> uv_mesh;
  std::vector<graph::Vertex> region_vertices;
  std::array<uint32_t, 4> face_rect{};
  std::optional<std::vector<uint8_t>> occluder_pixels;
  uint32_t occluder_side = 0;
  std::array<float, 2> half_bilateral{};
  std::array<float, 2> quarter_bilateral{};
  float displacement_sigma = 0;
  float region_sigma = 0;
  float whole_frame_sigma = 0;
  bool whole_frame_wanted = false;

  // The frame to hand to a renderer again; it views this copy, which must outlive it.
  graph::RenderInput input() const;
};

struct SinkLog {
  std::vector<RecordedFrame> frames;
  std::optional<std::string> fail_with;  // next calls return this error
  std::optional<float> gpu_ms;
};

// Records every frame into a log the test keeps (the renderer owns the sink itself).
class FakeRenderSink final : public graph::RenderSink {
 public:
  explicit FakeRenderSink(std::shared_ptr<SinkLog> log) : log_(std::move(log)) {}
  std::expected<void, std::string> render_frame(std::span<uint8_t> pixels, uint32_t w, uint32_t h,
                                                const graph::RenderInput& input) override;
  std::optional<float> last_gpu_ms() const override { return log_->gpu_ms; }

 private:
  std::shared_ptr<SinkLog> log_;
};

}  // namespace vz::test_graph
