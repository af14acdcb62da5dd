#include "fakes/fake_voice_model.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace vz::voices::test {

FakeVoiceModel::FakeVoiceModel(std::size_t window_len, std::size_t out_frames,
                               std::shared_ptr<FakeModelControl> control, std::shared_ptr<FakeClock> clock)
    : window_len_(window_len), out_frames_(out_frames), control_(std::move(control)), clock_(std::move(clock)) {}

namespace {

// Takes `ms` of the machine's time, in short slices, each worth less while others run.
void busy_for(double ms, FakeMachine& machine) {
  machine.running.fetch_add(1);
  double done = 0;
  auto last = std::chrono::steady_clock::now();
  while (done < ms) {
    std::this_thread::sleep_for(std::chrono::microseconds(500));
    const auto now = std::chrono::steady_clock::now();
    const double slice = std::chrono::duration<double, std::milli>(now - last).count();
    last = now;
    done += slice / (machine.load.load() * std::max(machine.running.load(), 1));
  }
  machine.running.fetch_sub(1);
}

}  // namespace

Result<std::span<const float>> FakeVoiceModel::convert(std::span<const float> window) {
  control_->converts.fetch_add(1);
  if (clock_) clock_->advance_ms(control_->step_ms.load());
  if (const double busy = control_->busy_ms.load(); busy > 0) {
    static FakeMachine own;
    busy_for(busy, control_->machine ? *control_->machine : own);
  }
  if (control_->failing.load()) return fail("boom");
  if (window.size() != window_len_) return fail("wrong window");
  const std::size_t n16 = out_frames_ * 160;
  const float* x = window.data() + (window_len_ - n16);
  out_.assign(n16 * 3, 0.0f);
  for (std::size_t i = 0; i < n16; ++i) {
    const float next = i + 1 < n16 ? x[i + 1] : x[i];
    for (int j = 0; j < 3; ++j) out_[3 * i + j] = x[i] + (next - x[i]) * static_cast<float>(j) / 3.0f;
  }
  if (control_->octave_up.load()) {
    for (float& v : out_) v = 2.0f * v * v;
  }
  out_.insert(out_.end(), control_->extra.load(), 100.0f);
  return std::span<const float>(out_);
}

}  // namespace vz::voices::test
