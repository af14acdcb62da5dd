#pragma once
// Live analysis of the processed voice while the page watches it: per 20 ms frame a level, nine
// band energies and a pitch estimate (YIN over a decimated copy), kept in bounded histories.
#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "vz/voices/biquad.h"

namespace vz::app {

using voices::Biquad;

class VoiceAnalysis {
 public:
  static constexpr size_t kHistory = 200;
  static constexpr size_t kBands = 9;

  static VoiceAnalysis make(uint32_t rate) { return VoiceAnalysis(rate); }
  VoiceAnalysis() : VoiceAnalysis(48000u) {}

  // Analyses a block; a rate other than the state's (within 8000..384000) starts afresh at it.
  void feed(std::span<const float> samples, uint32_t rate);
  void reset() { *this = make(rate); }

  // 0 for an empty history; else the element at nearest(min(q, 1) x (n - 1)) of the sorted copy.
  static float quantile(const std::vector<float>& history, float q);

  std::vector<float> pitch_buffer;
  std::vector<float> level, voiced_level, pitch, periodicity, centroid, low_share, h560, h2500, h3400, air, rumble;
  uint64_t frame_length = 0;
  uint64_t frame_count = 0;
  uint64_t decimation = 1;
  uint64_t decimation_count = 0;
  uint64_t pitch_capacity = 0;  // N: 36 ms of decimated samples
  uint32_t rate = 48000;
  std::array<Biquad, kBands> filters{};
  float sum_squares = 0;
  float peak = 0;
  std::array<float, kBands> band_energy{};
  float decimation_sum = 0;
  uint32_t clipped_frames = 0;
  uint32_t voiced_frames = 0;
  uint32_t voiced_ms = 0;
  float level_meter = 0;
  uint32_t unvoiced_run = 0;
  bool speaking = false;

 private:
  explicit VoiceAnalysis(uint32_t rate);
  void finish_frame(uint64_t n);
  std::optional<std::pair<float, float>> find_pitch() const;  // f0 and d'
};

// The process's analysis and its lock; the feed only ever tries the lock.
struct VoiceAnalysisSlot {
  std::mutex mutex;
  VoiceAnalysis analysis;
};
VoiceAnalysisSlot& voice_analysis_slot();

// Whether the microphone feed analyses the voice for the page.
extern std::atomic<bool> voice_analysis_watch;
// Stores `on`; switching off also stops the level meter and `speaking` (the series stay).
void set_voice_analysis_watch(bool on);

}  // namespace vz::app
