#pragma once
// The seventeen voice-effect values of a voice and the one live copy the audio path reads.
// The push step writes the live copy (only when it changes); the feed thread reads it once per block
// with a try-lock and keeps its previous copy when the lock is busy.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <shared_mutex>
#include <string_view>

namespace vz::voices {

// Each value in -100..100, 0 neutral; "amount" controls stay in 0..100.
struct VoiceControls {
  enum Index : std::size_t {
    kPitch,
    kResonance,
    kWarmth,
    kPresence,
    kEvenness,
    kNoise,
    kBody,
    kBrightness,
    kAir,
    kBoxiness,
    kHarshness,
    kLevel,
    kPeaks,
    kSibilance,
    kRumble,
    kHum,
    kPlosives,
    kCount
  };
  std::array<int8_t, kCount> values{};

  int8_t operator[](std::size_t i) const { return values[i]; }
  int8_t& operator[](std::size_t i) { return values[i]; }
  bool operator==(const VoiceControls&) const = default;
};

// The control names in index order (also the keys after "voice.").
inline constexpr std::array<std::string_view, VoiceControls::kCount> kVoiceControlNames = {
    "pitch",    "resonance", "warmth", "presence", "evenness",  "noise",  "body", "brightness", "air",
    "boxiness", "harshness", "level",  "peaks",    "sibilance", "rumble", "hum",  "plosives"};

// The index of a control name, or nothing.
std::optional<std::size_t> voice_control_index(std::string_view name);

// The live record, all zero at start.
struct LiveVoiceControls {
  mutable std::shared_mutex mutex;
  VoiceControls controls;

  // The record, or nothing while a write holds the lock.
  std::optional<VoiceControls> try_read() const;
  // Stores `next` unless it equals the record; the write lock is taken only for a change.
  // Returns whether it wrote.
  bool store(const VoiceControls& next);
};
extern LiveVoiceControls LIVE_VOICE_CONTROLS;

}  // namespace vz::voices
