#include "fakes/fake_voice_model.h"

namespace vz::voices::test {

FakeVoiceModel::FakeVoiceModel(std::size_t window_len, std::size_t out_frames,
                               std::shared_ptr<FakeModelControl> control, std::shared_ptr<FakeClock> clock)
    : window_len_(window_len), out_frames_(out_frames), control_(std::move(control)), clock_(std::move(clock)) {}

Result<std::span<const float>> FakeVoiceModel::convert(std::span<const float> window) {
  control_->converts.fetch_add(1);
  if (clock_) clock_->advance_ms(control_->step_ms.load());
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
