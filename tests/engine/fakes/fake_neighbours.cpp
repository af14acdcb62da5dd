#include "fakes/fake_neighbours.h"

#include <algorithm>
#include <cmath>

namespace vz::engine::test {

std::expected<void, std::string> FakeRenderer::graph_frame(std::span<uint8_t> rgba, uint32_t width, uint32_t height,
                                                           const FaceLandmarks* landmarks, const OccluderMask* mask,
                                                           const core::LookParams& params, double t_ms) {
  ++frames_;
  {
    std::lock_guard guard(*lock_);
    calls_->push_back({t_ms, mask != nullptr, landmarks != nullptr, params.contains("face.eyes.contact")});
  }
  if (frames_ == fail_on_frame_) return std::unexpected("render failed on frame " + std::to_string(frames_));
  if (landmarks && !landmarks->points.empty()) {
    float x0 = landmarks->x(0), x1 = x0, y0 = landmarks->y(0), y1 = y0;
    for (std::size_t i = 0; i < landmarks->points.size() / 2; ++i) {
      x0 = std::min(x0, landmarks->x(i)), x1 = std::max(x1, landmarks->x(i));
      y0 = std::min(y0, landmarks->y(i)), y1 = std::max(y1, landmarks->y(i));
    }
    const auto clampx = [&](float v) { return static_cast<uint32_t>(std::clamp(v, 0.0f, static_cast<float>(width))); };
    const auto clampy = [&](float v) { return static_cast<uint32_t>(std::clamp(v, 0.0f, static_cast<float>(height))); };
    for (uint32_t y = clampy(y0); y < clampy(y1); ++y) {
      for (uint32_t x = clampx(x0); x < clampx(x1); ++x) {
        uint8_t* p = rgba.data() + (uint64_t{y} * width + x) * 4;
        p[0] = 255, p[1] = 0, p[2] = 255;
      }
    }
  }
  return {};
}

std::shared_ptr<const Neighbours> FakeNeighbours::make() {
  auto n = std::make_shared<Neighbours>();
  n->load_student = [this](const std::filesystem::path& model, const std::filesystem::path&)
      -> std::expected<std::unique_ptr<StudentModel>, std::string> {
    if (student_load_fails) return std::unexpected("can't load " + model.string());
    auto student = std::make_unique<FakeStudent>(student_height, student_width, student_kind, student_fail_on_run,
                                                 &students_alive);
    student->throws_while = &student_throws;
    return student;
  };
  n->renderer.look_changes_picture = [](const core::LookParams& params) { return params.contains("test.effect"); };
  n->renderer.make_gpu_renderer = [this]() -> std::expected<std::unique_ptr<GpuRenderer>, std::string> {
    if (renderer_start_fails) return std::unexpected("no GPU here");
    ++renderers_built;
    return std::make_unique<FakeRenderer>(render_calls, render_lock, renderer_fail_on_frame);
  };
  n->vcam.find_vcam_sink = [this](const std::vector<std::string>&) -> std::expected<VcamIds, std::string> {
    ++vcam_lookups;
    if (!vcam_present) return std::unexpected("not found");
    return VcamIds{7, 8};
  };
  n->vcam.device_in_use = [this] { return vcam_device_in_use.load(); };
  n->vcam.vcam_thread = [this](VcamIds, std::shared_ptr<VcamSlot> slot, VcamStarted started,
                               std::shared_ptr<std::atomic<uint64_t>>, std::shared_ptr<std::atomic<uint64_t>>,
                               std::shared_ptr<VcamTimes>) {
    if (vcam_mode == VcamMode::kError) {
      started("the sink stream refused");
      return;
    }
    if (vcam_mode == VcamMode::kSilent) return;
    started(std::nullopt);
    std::unique_lock lock(slot->lock);
    for (;;) {
      slot->changed.wait(lock, [&] { return slot->shared.stop || slot->shared.poll_request || slot->shared.frame; });
      if (slot->shared.stop) return;
      if (slot->shared.poll_request) {
        slot->shared.poll_request = false;
        slot->shared.poll_answer = vcam_zero_answers.load() > 0 ? 0 : vcam_poll_answer.load();
        if (vcam_zero_answers.load() > 0) --vcam_zero_answers;
        ++vcam_polls;
        slot->changed.notify_all();
      }
      if (slot->shared.frame) {
        slot->shared.frame.reset();
        ++vcam_frames;
      }
    }
  };
  return n;
}

}  // namespace vz::engine::test
