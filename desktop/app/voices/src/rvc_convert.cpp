// One conversion step: pitch, content, prior, source, decoder, and the way to 48 kHz.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>

#include "vz/voices/rvc_model.h"

namespace vz::voices {
namespace {

using Clock = std::chrono::steady_clock;

double ms_between(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

std::string count_text(std::size_t n) { return std::to_string(n); }

// The named output of a run as f32 with at least `rank` dimensions.
Result<ort::Value::FloatTensor> output(const std::vector<ort::Value>& values, std::size_t index, std::string_view name,
                                       std::size_t rank) {
  auto t = values.at(index).float_tensor();
  if (!t) return fail(std::string(name) + ": " + t.error().message);
  if (t->shape.size() < rank) {
    return fail(std::string(name) + ": " + count_text(t->shape.size()) + " dimensions, not " + count_text(rank));
  }
  return t;
}

Result<void> at_least(std::string_view name, std::size_t have, std::size_t want) {
  if (have < want) return fail(std::string(name) + ": " + count_text(have) + " values, not " + count_text(want));
  return {};
}

// Moves rows of `channels` values `by` rows to the front; the last `by` rows keep what they held.
void slide_rows(std::vector<float>& rows, std::size_t channels, std::size_t by) {
  const std::size_t n = std::min(by * channels, rows.size());
  std::copy(rows.begin() + static_cast<std::ptrdiff_t>(n), rows.end(), rows.begin());
}

// The content rows at the doubled frame rate: frame i takes row i / 2 (the last row past the end).
void double_rows(const float* rows, std::size_t count, std::size_t channels, std::size_t frames,
                 std::vector<float>& phone) {
  phone.resize(frames * channels);
  for (std::size_t i = 0; i < frames; ++i) {
    const std::size_t row = std::min(i / 2, count - 1);
    std::copy_n(rows + row * channels, channels, phone.data() + i * channels);
  }
}

constexpr std::size_t kRowSamples = 320;

}  // namespace

void RvcModel::reset() {
  std::fill(coarse_.begin(), coarse_.end(), 0);
  std::fill(pitchf_.begin(), pitchf_.end(), 0.0f);
  rows_filled_ = false;
  stale_rows_ = 0;
}

void RvcModel::skip_block() {
  slide_pitch();
  if (!rows_filled_) return;
  slide_rows(rows_, row_channels_, geometry_.block_rows);
  stale_rows_ += geometry_.block_rows;
}

void RvcModel::slide_pitch() {
  const std::size_t size = pitchf_.size();
  const std::size_t slide = std::min<std::size_t>(geometry_.block_frames, size);
  if (slide == 0) return;
  std::copy(pitchf_.begin() + static_cast<std::ptrdiff_t>(slide), pitchf_.end(), pitchf_.begin());
  std::copy(coarse_.begin() + static_cast<std::ptrdiff_t>(slide), coarse_.end(), coarse_.begin());
}

std::vector<std::pair<std::string, double>> RvcModel::timings() const {
  return {{"f0", times_[0]}, {"contentvec", times_[1]}, {"enc_p", times_[2]}, {"flow_dec", times_[3]}};
}

Result<void> RvcModel::estimate_pitch(std::span<const float> pitch_window) {
  const std::vector<int64_t> wav_shape = {1, static_cast<int64_t>(pitch_window.size())};
  if (tracker_ == Tracker::kFcpe) {
    const ort::TensorInput in[] = {{"wav16", pitch_window, wav_shape}};
    static const std::string names[] = {"f0"};
    auto out = fcpe_.run(in, names);
    if (!out) return std::unexpected(out.error());
    auto f0 = output(*out, 0, "f0", 0);
    if (!f0) return std::unexpected(f0.error());
    if (auto r = at_least("f0", f0->data.size(), 1); !r) return r;
    f0_.assign(f0->data.begin(), f0->data.end());
    return {};
  }
  const ort::TensorInput in[] = {{"wav16", pitch_window, wav_shape}};
  static const std::string mel_names[] = {"mel"};
  auto mel_out = rmvpe_mel_.run(in, mel_names);
  if (!mel_out) return std::unexpected(mel_out.error());
  auto mel = output(*mel_out, 0, "mel", 3);
  if (!mel) return std::unexpected(mel.error());
  if (mel->shape.size() != 3 || mel->shape[1] < 0 || mel->shape[2] < 0) {
    return fail("mel: " + count_text(mel->shape.size()) + " dimensions, not 3");
  }
  const auto rows = static_cast<std::size_t>(mel->shape[1]);
  const auto t = static_cast<std::size_t>(mel->shape[2]);
  if (auto r = at_least("mel", mel->data.size(), rows * t); !r) return r;
  const std::size_t tp = mel_pad_length(t);
  mirror_pad(mel->data, rows, t, tp, mel_);
  const ort::TensorInput sal_in[] = {{"mel", mel_, {1, static_cast<int64_t>(rows), static_cast<int64_t>(tp)}}};
  static const std::string sal_names[] = {"salience"};
  auto sal_out = rmvpe_.run(sal_in, sal_names);
  if (!sal_out) return std::unexpected(sal_out.error());
  auto salience = output(*sal_out, 0, "salience", 0);
  if (!salience) return std::unexpected(salience.error());
  if (auto r = at_least("salience", salience->data.size(), 360 * t); !r) return r;
  decode_salience(salience->data, t, f0_);
  return {};
}

Result<void> RvcModel::pitch_stage(std::span<const float> window) {
  const WindowGeometry& g = geometry_;
  if (auto r = estimate_pitch(window.subspan(window.size() - g.pitch_len)); !r) return r;
  const std::size_t f = f0_.size();
  const std::size_t s = f >= 5 ? 3 : 0;
  const std::size_t n = f >= 5 ? f - 4 : f;
  if (stats_) {
    const std::size_t learn = std::min<std::size_t>(n, g.block_frames);
    stats_->learn(std::span<const float>(f0_).subspan(s + n - learn, learn));
    shift_semitones_ = static_cast<float>(stats_->shift);
    stats_->publish(*report_);
  }
  voicing_test(window, g.pitch_len, voicing_threshold_, f0_);
  const float factor = std::exp2((shift_semitones_ + VOICE_PITCH_SEMITONES.load(std::memory_order_relaxed)) / 12.0f);
  for (float& v : f0_) v *= factor;
  // Cache update: slide by one block, then write the newest frames (never more than the cache holds).
  slide_pitch();
  const std::size_t size = pitchf_.size();
  const std::size_t written = std::min(n, size);
  const std::size_t from = s + n - written;
  for (std::size_t i = 0; i < written; ++i) {
    const float v = f0_[from + i];
    pitchf_[size - written + i] = v;
    coarse_[size - written + i] = coarse_code(v, config_.f0_min, config_.f0_max);
  }
  return {};
}

Result<void> RvcModel::content_stage(std::span<const float> window) {
  const WindowGeometry& g = geometry_;
  const auto tail = window.subspan(window.size() - g.content_len);
  const ort::TensorInput wav[] = {{"wav16", tail, {1, static_cast<int64_t>(tail.size())}}};
  static const std::string feats_name[] = {"feats"};
  auto cv = contentvec_.run(wav, feats_name);
  if (!cv) return std::unexpected(cv.error());
  auto feats = output(*cv, 0, "feats", 3);
  if (!feats) return std::unexpected(feats.error());
  if (feats->shape.size() != 3 || feats->shape[1] < 1 || feats->shape[2] < 1) {
    return fail("feats: shape of " + count_text(feats->shape.size()) + " dimensions without frames");
  }
  const auto fresh_rows = static_cast<std::size_t>(feats->shape[1]);
  const auto channels = static_cast<std::size_t>(feats->shape[2]);
  if (auto r = at_least("feats", feats->data.size(), fresh_rows * channels); !r) return r;
  const float* fresh = feats->data.data();
  const std::size_t in_front = (g.window_len - g.content_len) / kRowSamples;
  if (in_front == 0) {
    double_rows(fresh, fresh_rows, channels, g.frames, phone_);
    return {};
  }
  // The encoder read the window's tail: the rows in front of it, and the first of its own, are
  // those earlier steps wrote, moved on by a block.
  const std::size_t rows = in_front + fresh_rows;
  const std::size_t unwritten = stale_rows_ + g.block_rows;
  if (!rows_filled_ || row_channels_ != channels || rows_.size() != rows * channels || unwritten > fresh_rows) {
    // Nothing to keep: the older rows start as the oldest row read.
    rows_.resize(rows * channels);
    for (std::size_t r = 0; r < in_front; ++r) std::copy_n(fresh, channels, rows_.data() + r * channels);
    std::copy_n(fresh, fresh_rows * channels, rows_.data() + in_front * channels);
    row_channels_ = channels;
    rows_filled_ = true;
  } else {
    slide_rows(rows_, channels, g.block_rows);
    const std::size_t from = std::min<std::size_t>(g.content_kept_rows, fresh_rows - unwritten);
    std::copy_n(fresh + from * channels, (fresh_rows - from) * channels, rows_.data() + (in_front + from) * channels);
  }
  stale_rows_ = 0;
  double_rows(rows_.data(), rows, channels, g.frames, phone_);
  return {};
}

Result<std::span<const float>> RvcModel::convert(std::span<const float> window) {
  const WindowGeometry& g = geometry_;
  if (window.size() != g.window_len) {
    return fail("a " + count_text(g.window_len) + "-sample buffer, not " + count_text(window.size()));
  }
  const auto t0 = Clock::now();
  if (auto r = pitch_stage(window); !r) return std::unexpected(r.error());
  const auto t1 = Clock::now();

  if (auto r = content_stage(window); !r) return std::unexpected(r.error());
  const auto t2 = Clock::now();

  const auto frames = static_cast<int64_t>(g.frames);
  auto phone_shape = tensor3(phone_, 1, frames, static_cast<int64_t>(phone_.size() / g.frames));
  if (!phone_shape) return std::unexpected(phone_shape.error());
  const std::span<const int64_t> pitch_codes(coarse_.data() + 1, g.frames);
  const ort::TensorInput enc_in[] = {{"phone", phone_, *phone_shape},
                                     {.name = "pitch", .shape = {1, frames}, .int64_data = pitch_codes}};
  static const std::string prior_names[] = {"m_p", "logs_p"};
  auto prior = enc_p_.run(enc_in, prior_names);
  if (!prior) return std::unexpected(prior.error());
  auto m_p = output(*prior, 0, "m_p", 0);
  if (!m_p) return std::unexpected(m_p.error());
  auto logs_p = output(*prior, 1, "logs_p", 0);
  if (!logs_p) return std::unexpected(logs_p.error());
  const std::size_t ic = config_.inter_channels;
  const std::size_t prior_len = ic * g.frames;
  for (const auto* t : {&*m_p, &*logs_p}) {
    if (t->data.size() != prior_len) {
      return fail(std::string(t == &*m_p ? "m_p" : "logs_p") + ": " + count_text(t->data.size()) + " values, not " +
                  count_text(prior_len));
    }
  }
  z_p_.resize(ic * g.out_frames);
  for (std::size_t c = 0; c < ic; ++c) {
    for (std::size_t t = g.dropped; t < g.frames; ++t) {
      const std::size_t at = c * g.frames + t;
      const float noise = noise_.gaussian();
      z_p_[c * g.out_frames + (t - g.dropped)] = m_p->data[at] +
                                                 noise * std::exp(logs_p->data[at]) * config_.prior_scale;
    }
  }
  const auto t3 = Clock::now();

  harmonic_source(std::span<const float>(pitchf_).subspan(g.dropped + 1, g.out_frames), config_, noise_, source_);
  auto z_shape = tensor3(z_p_, 1, static_cast<int64_t>(ic), g.out_frames);
  if (!z_shape) return std::unexpected(z_shape.error());
  auto source_shape = tensor3(source_, 1, 1, static_cast<int64_t>(source_.size()));
  if (!source_shape) return std::unexpected(source_shape.error());
  const ort::TensorInput dec_in[] = {{"z_p", z_p_, *z_shape}, {"source", source_, *source_shape}};
  static const std::string audio_name[] = {"audio"};
  auto decoded = flow_dec_.run(dec_in, audio_name);
  if (!decoded) return std::unexpected(decoded.error());
  auto audio = output(*decoded, 0, "audio", 0);
  if (!audio) return std::unexpected(audio.error());
  const std::size_t audio_len = std::size_t{g.out_frames} * config_.upp;
  if (auto r = at_least("audio", audio->data.size(), audio_len); !r) return std::unexpected(r.error());
  audio_.resize(audio_len);
  for (std::size_t i = 0; i < audio_len; ++i) audio_[i] = std::clamp(audio->data[i], -1.0f, 1.0f);
  std::span<const float> result = audio_;
  if (resampler_) result = resample_to_48k(*resampler_, audio_, std::size_t{g.out_frames} * 480);
  const auto t4 = Clock::now();
  times_[0] = ms_between(t0, t1);
  times_[1] = ms_between(t1, t2);
  times_[2] = ms_between(t2, t3);
  times_[3] = ms_between(t3, t4);
  return result;
}

}  // namespace vz::voices
