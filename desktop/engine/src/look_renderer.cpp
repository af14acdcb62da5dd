#include "vz/engine/look_renderer.h"

#include <algorithm>
#include <exception>
#include <expected>
#include <mutex>
#include <optional>
#include <string>

#include "vz/core/log.h"

namespace vz::engine {

const std::array<std::string_view, 114> kGraphKeys = {
    "face.head.size",         "face.head.length",       "face.head.width",        "face.head.shape",
    "face.size.amount",       "face.width.amount",      "face.contour.amount",    "face.jaw.width",
    "face.jaw.angle",         "face.jaw.lower",         "face.chin.width",        "face.chin.length",
    "face.chin.shape",        "face.cheekbones.width",  "face.cheekbones.height", "face.plump.amount",
    "face.plump.lift",        "face.doublechin.amount", "face.symmetry.amount",   "face.forehead.length",
    "face.eyes.size",         "face.eyes.shape",        "face.eyes.corners",      "face.eyes.pupils",
    "face.eyes.length",       "face.eyes.width",        "face.eyes.distance",     "face.eyes.clarity",
    "face.eyes.tilt",         "face.eyes.position",     "face.eyes.inner",        "face.eyes.under",
    "face.eyes.outer",        "face.eyes.tail",         "face.eyes.contact",      "face.brows.height",
    "face.brows.thickness",   "face.brows.lift",        "face.brows.angle",       "face.brows.inner",
    "face.brows.outer",       "face.brows.spacing",     "face.nose.size",         "face.nose.width",
    "face.nose.length",       "face.nose.nostrils",     "face.nose.tip",          "face.nose.bridge",
    "face.nose.root",         "face.mouth.width",       "face.mouth.height",      "face.mouth.fullness",
    "face.mouth.shape",       "face.mouth.upper",       "face.mouth.lower",       "face.mouth.corners",
    "face.mouth.philtrum",    "face.mouth.size",        "face.mouth.bow",         "face.balance.symmetry",
    "face.balance.axis",      "face.neck.width",        "face.liquify.strokes",   "skin.retouch.onetouch",
    "skin.retouch.cleanse",   "skin.retouch.cooldown",  "skin.retouch.fixtone",   "skin.retouch.bw",
    "skin.retouch.fixshadow", "skin.retouch.antiglare", "skin.retouch.structure", "skin.retouch.contrast",
    "skin.retouch.sculpt",    "light.brightness",       "light.warmth",           "light.saturation",
    "skin.smooth.blemish",    "skin.smooth.even",       "skin.smooth.pores",      "skin.tone.undertone",
    "skin.tone.lightness",    "skin.tone.glow",         "skin.texture.finish",    "skin.wrinkles.amount",
    "skin.wrinkles.laugh",    "skin.wrinkles.crows",    "skin.wrinkles.undereye", "skin.wrinkles.forehead",
    "skin.wrinkles.neck",     "skin.wrinkles.strokes",  "skin.dark.circles",      "skin.dark.spots",
    "skin.teeth.whiten",      "skin.eyes.whiten",       "makeup.style.preset",    "makeup.style.amount",
    "makeup.lips.shade",      "makeup.lips.amount",     "makeup.lips.shine",      "makeup.lenses.shade",
    "makeup.lenses.amount",   "makeup.liner.style",     "makeup.liner.shade",     "makeup.liner.amount",
    "makeup.lashes.style",    "makeup.lashes.shade",    "makeup.lashes.amount",   "makeup.brows.shade",
    "makeup.brows.shape",     "makeup.brows.darkness",  "makeup.contour.shade",   "makeup.contour.highlight",
    "makeup.blush.shade",     "makeup.blush.amount",
};

bool is_graph_key(std::string_view key) {
  return std::find(kGraphKeys.begin(), kGraphKeys.end(), key) != kGraphKeys.end();
}

struct LookRenderer::Build {
  using Outcome = std::expected<std::unique_ptr<GpuRenderer>, std::string>;

  void run(const Neighbours& neighbours) {
    Outcome built;
    try {
      built = neighbours.renderer.make_gpu_renderer();
    } catch (const std::exception& error) {
      built = std::unexpected(error.what());
    }
    if (!built) core::log_line(core::kAppLog, "the sliders' graph didn't start: " + built.error());
    std::lock_guard guard(mutex);
    outcome = std::move(built);
  }

  std::mutex mutex;
  std::optional<Outcome> outcome;  // guarded by mutex; set once when the build ends
};

LookRenderer::LookRenderer(std::shared_ptr<const Neighbours> neighbours) : neighbours_(std::move(neighbours)) {}

void LookRenderer::prepare(const core::LookParams& params) {
  if (failed_ || gpu_) return;
  if (build_) {
    std::optional<Build::Outcome> ended;
    {
      std::lock_guard guard(build_->mutex);
      ended = std::move(build_->outcome);
    }
    if (!ended) return;
    build_.reset();
    if (!*ended) {
      failed_ = true;  // logged by the build
      return;
    }
    gpu_ = std::move(**ended);
    return;
  }
  const bool has_graph_key =
      std::any_of(params.begin(), params.end(), [](const auto& entry) { return is_graph_key(entry.first); });
  if (!has_graph_key) return;
  auto build = std::make_shared<Build>();
  try {
    builder_ =
        core::start_named_thread("vz-look-build", core::kEngineStackBytes,
                                 [build, neighbours = neighbours_](std::stop_token) { build->run(*neighbours); });
  } catch (const std::exception& error) {
    core::log_line(core::kAppLog, "the sliders' graph didn't start: " + std::string(error.what()));
    failed_ = true;
    return;
  }
  build_ = std::move(build);
}

void LookRenderer::render(std::span<uint8_t> rgba, uint32_t width, uint32_t height, const FaceLandmarks* landmarks,
                          const OccluderMask* mask, const core::LookParams& params, double t_ms) {
  if (!gpu_) prepare(params);
  if (failed_ || !gpu_) return;
  auto drawn = gpu_->graph_frame(rgba, width, height, landmarks, mask, params, t_ms);
  if (!drawn) {
    core::log_line(core::kAppLog, "the sliders' graph failed: " + drawn.error());
    failed_ = true;
  }
}

bool LookRenderer::wants_frame(const core::LookParams& params) {
  if (failed_) return false;
  return neighbours_->renderer.look_changes_picture(params);
}

}  // namespace vz::engine
