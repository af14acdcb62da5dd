#include "fakes/fake_neighbours.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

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

void Door::shut() {
  std::lock_guard guard(mutex_);
  shut_ = true;
}

void Door::open() {
  {
    std::lock_guard guard(mutex_);
    shut_ = false;
  }
  changed_.notify_all();
}

void Door::pass() {
  std::unique_lock guard(mutex_);
  ++arrivals_;
  changed_.notify_all();
  changed_.wait(guard, [&] { return !shut_; });
}

bool Door::wait_for_arrivals(int count, std::chrono::milliseconds limit) {
  std::unique_lock guard(mutex_);
  return changed_.wait_for(guard, limit, [&] { return arrivals_ >= count; });
}

int Door::arrivals() {
  std::lock_guard guard(mutex_);
  return arrivals_;
}

namespace {

// A sink of one camera process; it is gone once that camera is (no camera, or another one).
class FakeSink final : public VcamSink {
 public:
  FakeSink(FakeNeighbours& fakes, int camera) : fakes_(fakes), camera_(camera) {}
  SinkWrite write(const std::shared_ptr<const Frame>&) override {
    if (gone()) return SinkWrite::kGone;
    ++fakes_.vcam_frames;
    return SinkWrite::kShown;
  }
  std::optional<bool> in_use() override {
    if (gone()) return std::nullopt;
    ++fakes_.vcam_polls;
    if (fakes_.vcam_zero_answers.load() > 0) {
      --fakes_.vcam_zero_answers;
      return false;
    }
    return fakes_.vcam_poll_answer.load() != 0;
  }

 private:
  bool gone() const { return !fakes_.vcam_present.load() || fakes_.vcam_camera.load() != camera_; }
  FakeNeighbours& fakes_;
  int camera_;
};

}  // namespace

std::shared_ptr<const Neighbours> FakeNeighbours::make() {
  auto n = std::make_shared<Neighbours>();
  n->load_student = [this](const std::filesystem::path& model,
                           const std::filesystem::path&) -> std::expected<std::unique_ptr<StudentModel>, std::string> {
    if (student_load_fails) return std::unexpected("can't load " + model.string());
    auto student = std::make_unique<FakeStudent>(student_height, student_width, student_kind, student_fail_on_run,
                                                 &students_alive);
    student->throws_while = &student_throws;
    return student;
  };
  n->renderer.look_changes_picture = [](const core::LookParams& params) { return params.contains("test.effect"); };
  n->renderer.make_gpu_renderer = [this]() -> std::expected<std::unique_ptr<GpuRenderer>, std::string> {
    renderer_door.pass();
    if (renderer_start_fails) return std::unexpected("no GPU here");
    ++renderers_built;
    return std::make_unique<FakeRenderer>(render_calls, render_lock, renderer_fail_on_frame);
  };
  n->vcam.find_vcam_sink = [this](const std::vector<std::string>&) -> std::expected<VcamIds, std::string> {
    ++vcam_lookups;
    if (!vcam_present) {
      if (vcam_starts_after_lookup) vcam_present = true;
      return std::unexpected("not found");
    }
    return VcamIds{7, 8};
  };
  n->vcam.device_in_use = [this] { return vcam_device_in_use.load(); };
  n->vcam.open_sink = [this]() -> std::expected<std::unique_ptr<VcamSink>, VcamOpenError> {
    if (vcam_mode == VcamMode::kSilent) throw std::runtime_error("the feeder is stuck");
    if (!vcam_present) return std::unexpected(VcamOpenError{VcamOpenError::Kind::kAbsent, "not found"});
    if (vcam_mode == VcamMode::kError) {
      return std::unexpected(VcamOpenError{VcamOpenError::Kind::kRefused, "the sink stream refused"});
    }
    ++vcam_opens;
    return std::make_unique<FakeSink>(*this, vcam_camera.load());
  };
  return n;
}

}  // namespace vz::engine::test
