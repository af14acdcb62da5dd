#include "vz/voices/stretcher.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <numbers>

#include <kiss_fftr.h>

namespace vz::voices {

struct Stretcher::Fft {
  kiss_fftr_cfg forward = nullptr;
  kiss_fftr_cfg inverse = nullptr;
  ~Fft() {
    kiss_fftr_free(forward);
    kiss_fftr_free(inverse);
  }
};

namespace {

// The height of a cepstral peak that counts as a voice's period.
constexpr float kVoicedCepstrum = 0.1f;

kiss_fft_cpx* bins(std::vector<float>& spectrum) { return reinterpret_cast<kiss_fft_cpx*>(spectrum.data()); }

}  // namespace

Stretcher::Stretcher(uint32_t channels, uint32_t block, uint32_t interval)
    : fft_(std::make_unique<Fft>()), window_(std::max(block, 4u)), hop_(std::clamp(interval, 1u, std::max(block, 4u))) {
  assert(channels == 1 && "the formant shifter is mono");
  (void)channels;
  size_ = window_ % 2 == 0 ? window_ : window_ + 1;
  fft_->forward = kiss_fftr_alloc(static_cast<int>(size_), 0, nullptr, nullptr);
  fft_->inverse = kiss_fftr_alloc(static_cast<int>(size_), 1, nullptr, nullptr);
  // About 1 ms of quefrency: window/40 samples is fs/1000 for the chain's fs/40 window.
  lifter_ = std::max(window_ / 25, 2u);
  // Periods of 600 down to 75 Hz: window/15 and window·8/15 samples for the chain's fs/40 window.
  shortest_period_ = std::max(window_ / 15, 2u);
  longest_period_ = window_ * 8 / 15;
  hann_.resize(window_);
  for (uint32_t i = 0; i < window_; ++i) {
    hann_[i] = static_cast<float>(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * i / window_));
  }
  // Sum of the squared window over every frame that has touched a finished sample.
  norm_.assign(hop_, 0.0f);
  for (uint32_t i = 0; i < hop_; ++i) {
    double sum = 0.0;
    for (uint32_t j = i; j < window_; j += hop_) sum += double{hann_[j]} * hann_[j];
    norm_[i] = static_cast<float>(sum > 1e-12 ? 1.0 / sum : 0.0);
  }
  input_.assign(window_, 0.0f);
  acc_.assign(window_, 0.0f);
  ready_.assign(window_, 0.0f);
  frame_.assign(size_, 0.0f);
  envelope_.assign(size_ / 2 + 1, 0.0f);
  gains_.assign(size_ / 2 + 1, 1.0f);
  cepstrum_.assign(size_, 0.0f);
  spectrum_.assign(2 * (size_ / 2 + 1), 0.0f);
  reset();
}

Stretcher::~Stretcher() = default;

uint32_t Stretcher::input_latency() const { return window_ - hop_; }
uint32_t Stretcher::output_latency() const { return hop_ - 1; }

void Stretcher::reset() {
  std::fill(input_.begin(), input_.end(), 0.0f);
  std::fill(acc_.begin(), acc_.end(), 0.0f);
  input_pos_ = 0;
  fill_ = 0;
  // A hop less one of silence sits ready, so every call can answer at once; with the W - H samples
  // a frame waits for, input sample p leaves as output sample p + W - 1.
  std::fill(ready_.begin(), ready_.end(), 0.0f);
  ready_read_ = 0;
  ready_count_ = hop_ - 1;
}

void Stretcher::set_transpose_semitones(float semitones, float tonality_limit) {
  assert(semitones == 0.0f && "the formant shifter does not transpose");
  (void)semitones;
  tonality_limit_ = tonality_limit;
}

void Stretcher::set_formant_semitones(float semitones, bool compensate_pitch) {
  formant_ = semitones;
  compensate_pitch_ = compensate_pitch;
}

void Stretcher::process(std::span<const float> in, std::span<float> out) {
  assert(in.size() == out.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    input_[input_pos_] = in[i];
    input_pos_ = input_pos_ + 1 == window_ ? 0 : input_pos_ + 1;
    if (++fill_ == hop_) {
      fill_ = 0;
      run_frame();
    }
    assert(ready_count_ > 0);
    out[i] = ready_[ready_read_];
    ready_read_ = ready_read_ + 1 == window_ ? 0 : ready_read_ + 1;
    --ready_count_;
  }
}

void Stretcher::run_frame() {
  const uint32_t half = size_ / 2;
  // The last W inputs, oldest first (input_pos_ is the oldest), windowed and zero-padded.
  for (uint32_t j = 0; j < window_; ++j) {
    uint32_t k = input_pos_ + j;
    if (k >= window_) k -= window_;
    frame_[j] = input_[k] * hann_[j];
  }
  if (size_ > window_) frame_[window_] = 0.0f;

  if (formant_ != 0.0f) {
    kiss_fftr(fft_->forward, frame_.data(), bins(spectrum_));
    // Cepstral envelope: log magnitude -> cepstrum -> keep the low quefrencies -> back.
    for (uint32_t k = 0; k <= half; ++k) {
      const float re = spectrum_[2 * k], im = spectrum_[2 * k + 1];
      spectrum_[2 * k] = 0.5f * std::log(re * re + im * im + 1e-12f);
      spectrum_[2 * k + 1] = 0.0f;
    }
    kiss_fftri(fft_->inverse, bins(spectrum_), cepstrum_.data());
    const float scale = 1.0f / static_cast<float>(size_);
    // A voiced frame shows its period as a cepstral peak; the envelope then keeps every quefrency
    // below about two thirds of it, so it follows the resonances without taking in the harmonics.
    // Elsewhere about 1 ms is kept.
    uint32_t lifter = lifter_;
    uint32_t peak = 0;
    for (uint32_t n = shortest_period_; n <= longest_period_ && n < half; ++n) {
      if (peak == 0 || cepstrum_[n] > cepstrum_[peak]) peak = n;
    }
    if (peak > 0 && cepstrum_[peak] * scale > kVoicedCepstrum) lifter = std::max(lifter, peak * 2 / 3);
    for (uint32_t n = 0; n < size_; ++n) {
      const uint32_t q = std::min(n, size_ - n);
      cepstrum_[n] = q < lifter ? cepstrum_[n] * scale : 0.0f;
    }
    kiss_fftr(fft_->forward, cepstrum_.data(), bins(spectrum_));
    for (uint32_t k = 0; k <= half; ++k) envelope_[k] = spectrum_[2 * k];  // log envelope
    // New envelope at bin k is the old one at k / ratio: the resonances move up by the ratio.
    const float ratio = std::exp2(formant_ / 12.0f);
    for (uint32_t k = 0; k <= half; ++k) {
      const float from = static_cast<float>(k) / ratio;
      float warped;
      if (from >= static_cast<float>(half)) {
        warped = envelope_[half];
      } else {
        const auto lo = static_cast<uint32_t>(from);
        const float t = from - static_cast<float>(lo);
        warped = envelope_[lo] + t * (envelope_[lo + 1] - envelope_[lo]);
      }
      gains_[k] = std::exp(warped - envelope_[k]);
    }
    kiss_fftr(fft_->forward, frame_.data(), bins(spectrum_));
    for (uint32_t k = 0; k <= half; ++k) {
      spectrum_[2 * k] *= gains_[k] * scale;
      spectrum_[2 * k + 1] *= gains_[k] * scale;
    }
    kiss_fftri(fft_->inverse, bins(spectrum_), frame_.data());
  }
  // Synthesis window and overlap-add; the oldest hop is then final.
  for (uint32_t j = 0; j < window_; ++j) acc_[j] += frame_[j] * hann_[j];
  uint32_t write = ready_read_ + ready_count_;
  for (uint32_t j = 0; j < hop_; ++j) {
    if (write >= window_) write -= window_;
    ready_[write++] = acc_[j] * norm_[j];
  }
  ready_count_ += hop_;
  std::copy(acc_.begin() + hop_, acc_.end(), acc_.begin());
  std::fill(acc_.end() - hop_, acc_.end(), 0.0f);
}

}  // namespace vz::voices
