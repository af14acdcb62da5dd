#pragma once
// The voice conversion thread ("vz-voice"): it receives captured blocks as VoiceJobs, converts them
// in fixed 48 kHz blocks through a VoiceModel (noise floor, denoiser, 16 kHz window, voice gate,
// alignment search, phase-aware crossfade) and sends the result back as VoicePieces at the stream's
// own rate. It ends when either channel is closed.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <variant>
#include <vector>

#include "vz/core/channel.h"
#include "vz/voices/rvc_model.h"
#include "vz/voices/rvc_options.h"

namespace vz::voices {

struct VoiceJob {
  struct Block {
    std::vector<float> samples;  // mono at the stream rate, never empty
    uint64_t sequence = 0;
    uint64_t position = 0;  // stream position of the first sample, at the stream rate
    uint32_t rate = 0;      // never 0
  };
  struct Reset {
    uint64_t sequence = 0;  // the client's new sequence number
  };
  std::variant<Block, Reset> job;
};

struct VoicePiece {
  std::vector<float> samples;  // at the stream rate; may be empty
  uint64_t sequence = 0;
  // Stream position of the first sample. Signed: a stream's first piece starts before the first
  // block by the input path's delay.
  int64_t position = 0;
};

// Counters of one conversion thread; they only ever increase.
struct VoiceStats {
  static constexpr std::size_t kMaxTimes = 500;
  std::mutex mutex;
  std::deque<float> times_ms;  // block times, oldest first, under `mutex`
  // The model's own share of each of those, timed as a fit times its steps, under `mutex`: what a
  // judgement of the fit sets against the fit's figures (the denoiser and the rest of the block
  // aren't in them).
  std::deque<float> model_times_ms;
  std::atomic<uint64_t> converted{0};
  std::atomic<uint64_t> silent{0};
  std::atomic<uint64_t> skipped{0};
  std::atomic<uint64_t> failed{0};
  std::atomic<uint64_t> resets{0};
  std::atomic<uint64_t> late{0};
};

// The monotonic clock in nanoseconds; tests give their own.
using VoiceClock = std::function<int64_t()>;
int64_t monotonic_ns();

// Lengths the thread derives from the options, at 48 kHz unless said otherwise.
struct VoiceLengths {
  std::size_t block = 0;      // B
  std::size_t block16 = 0;    // b16
  std::size_t crossfade = 0;  // X
  std::size_t search = 0;     // S
  std::size_t window_len = 0;
  std::size_t frames = 0;
  std::size_t skip = 0;
  std::size_t history = 0;  // h, equal to the model's out_frames
  uint32_t hold = 0;        // blocks the voice hold lasts
  std::size_t bins = 0;     // K = X / 2 + 1
  bool denoise = false;     // asked for and possible (whole 10 ms frames)
};
[[nodiscard]] Result<VoiceLengths> voice_lengths(const RvcOptions& options);

// The offset 0..search of `result` whose first tail.size() samples best match `tail` (normalised
// cross-correlation in double precision; ties keep the earlier offset). `result` holds at least
// tail.size() + search samples.
std::size_t sola_offset(std::span<const float> result, std::span<const float> tail, std::size_t search);

// The phase-aware crossfade of X samples: a plain sin² crossfade whose middle is bridged by
// sinusoids that start at the old tail's phases and arrive at the new signal's.
class PhaseCrossfade {
 public:
  static constexpr std::size_t kGroup = 8;      // samples whose bridges are summed side by side
  explicit PhaseCrossfade(std::size_t length);  // X, even
  std::size_t length() const { return fade_in_.size(); }
  std::span<const float> fade_in() const { return fade_in_; }
  std::span<const float> fade_out() const { return fade_out_; }
  // Blends `fresh` (X samples, in place) with `old` (X samples).
  void apply(std::span<float> fresh, std::span<const float> old);

 private:
  std::vector<float> fade_in_, fade_out_, mid_;
  std::vector<double> base_angle_;  // −2πl / X
  std::vector<float> step_re_, step_im_, p_re_, p_im_, amp_;
  std::vector<float> old_re_, old_im_, new_re_, new_im_;
  std::vector<double> omega_, phase0_;
  std::vector<float> rows_;  // one group's phasors, bin-major
};

// Runs until a channel closes. The model is the thread's alone from here on.
void rvc_thread(core::ChannelReceiver<VoiceJob> jobs, core::ChannelSender<VoicePiece> pieces,
                std::unique_ptr<VoiceModel> model, RvcOptions options, std::shared_ptr<VoiceStats> stats,
                VoiceClock clock = monotonic_ns);

// Starts rvc_thread on a detached thread named "vz-voice".
void start_rvc_thread(core::ChannelReceiver<VoiceJob> jobs, core::ChannelSender<VoicePiece> pieces,
                      std::unique_ptr<VoiceModel> model, RvcOptions options, std::shared_ptr<VoiceStats> stats);

}  // namespace vz::voices
