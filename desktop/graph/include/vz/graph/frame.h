#pragma once
// The frame graph: the per-frame entry of the look renderer. It smooths the landmarks, fades the look
// in and out, resolves the look, measures the face, builds the meshes, ops and uniforms and hands
// them to the GPU part (a RenderSink). Frames with nothing to draw never reach the GPU.
//
// A GpuRenderer belongs to one thread at a time; nothing here locks.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "vz/graph/eyes.h"
#include "vz/graph/face.h"
#include "vz/graph/look.h"
#include "vz/graph/occ.h"
#include "vz/graph/render_types.h"
#include "vz/graph/reshape.h"

namespace vz::graph {

struct GpuOptions;

struct FrameStats {
  std::optional<float> gpu_ms;  // GPU time of the frame, when the GPU part measures it
  double wall_ms = 0;           // the whole graph_frame call, monotonic clock
  bool gpu_ran = false;
};

// State carried from frame to frame, empty at creation.
struct FrameGraphState {
  bool time_set = false;
  double last_time_ms = 0;
  bool has_smoothed = false;
  std::array<Vec2, kLandmarkCount> smoothed{};  // canonical units
  bool has_stabilised = false;
  Landmarks stabilised{};  // frame pixels; kept after the face is lost
  float look_fade = 0;
  GazeState gaze;
  OccluderHistory occluder;
  FrameStats stats;
};

class GpuRenderer {
 public:
  // Builds the renderer around a GPU part; keeps its own copy of the canonical face.
  explicit GpuRenderer(std::unique_ptr<RenderSink> sink);
  // Builds the renderer on the renderer chosen for this machine (vz/graph/renderer_choice.h).
  static std::expected<GpuRenderer, std::string> create();
  // Builds the renderer on the Vulkan device (vz/graph/gpu.h), or returns why it cannot.
  static std::expected<GpuRenderer, std::string> create(const GpuOptions& options);
  GpuRenderer(GpuRenderer&&) noexcept;
  GpuRenderer& operator=(GpuRenderer&&) noexcept;
  ~GpuRenderer();

  // For a still picture: forgets every earlier frame, then sets the time (last time 0) and a full
  // look fade, so a call with t = 250 draws the look at full strength.
  void prepare_still();

  const FrameStats& last_stats() const { return state_.stats; }
  const FrameGraphState& state() const { return state_; }
  const CanonicalFace& face() const { return *face_; }

 private:
  friend std::expected<void, std::string> graph_frame(GpuRenderer&, std::span<uint8_t>, uint32_t, uint32_t,
                                                      const Landmarks*, const OccluderMask*, const LookParams&, double);
  struct Scratch;
  std::unique_ptr<CanonicalFace> face_;
  FrameGraphState state_;
  std::unique_ptr<RenderSink> sink_;
  std::unique_ptr<Scratch> scratch_;  // per-frame lists, reused
};

// Draws the look into pixels (w x h RGBA8, changed in place). landmarks and mask may be null (no face
// found, no occluder made). t_ms is the frame time. Returns the GPU part's error unchanged; a buffer
// shorter than w x h x 4 is refused before anything reads it, with the state unchanged.
std::expected<void, std::string> graph_frame(GpuRenderer& renderer, std::span<uint8_t> pixels, uint32_t w, uint32_t h,
                                             const Landmarks* landmarks, const OccluderMask* mask,
                                             const LookParams& look, double t_ms);

}  // namespace vz::graph
