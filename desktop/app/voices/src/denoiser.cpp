#include "vz/voices/denoiser.h"

#include <speex/speex_preprocess.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <new>

namespace vz::voices {

struct Denoiser::State {
  SpeexPreprocessState* speex = nullptr;
  std::array<spx_int16_t, kFrame> pcm{};
  ~State() {
    if (speex) speex_preprocess_state_destroy(speex);
  }
};

Denoiser::Denoiser() : state_(std::make_unique<State>()) {
  state_->speex = speex_preprocess_state_init(static_cast<int>(kFrame), 48000);
  if (!state_->speex) throw std::bad_alloc();
  int on = 1;
  int off = 0;
  speex_preprocess_ctl(state_->speex, SPEEX_PREPROCESS_SET_DENOISE, &on);
  speex_preprocess_ctl(state_->speex, SPEEX_PREPROCESS_SET_AGC, &off);
  speex_preprocess_ctl(state_->speex, SPEEX_PREPROCESS_SET_DEREVERB, &off);
}

Denoiser::~Denoiser() = default;
Denoiser::Denoiser(Denoiser&&) noexcept = default;
Denoiser& Denoiser::operator=(Denoiser&&) noexcept = default;

float Denoiser::process(std::span<float, kFrame> frame) {
  for (std::size_t i = 0; i < kFrame; ++i) {
    const float v = std::clamp(frame[i], -32768.0f, 32767.0f);
    state_->pcm[i] = static_cast<spx_int16_t>(std::lrint(v));
  }
  speex_preprocess_run(state_->speex, state_->pcm.data());
  for (std::size_t i = 0; i < kFrame; ++i) frame[i] = static_cast<float>(state_->pcm[i]);
  int percent = 0;
  speex_preprocess_ctl(state_->speex, SPEEX_PREPROCESS_GET_PROB, &percent);
  return static_cast<float>(std::clamp(percent, 0, 100)) / 100.0f;
}

}  // namespace vz::voices
