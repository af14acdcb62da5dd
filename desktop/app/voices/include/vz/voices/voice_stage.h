#pragma once
// The voice stage the virtual microphone's feed runs every captured block through: conversion and
// effects in place, with the latency they add. Used only on the feed's thread.
#include <cstdint>
#include <span>

namespace vz::voices {

struct StageLatency {
  double total_ms = 0;
  double conversion_ms = 0;  // the conversion's share of the total
};

class VoiceStage {
 public:
  virtual ~VoiceStage() = default;
  // Replaces `block` (mono, at `rate` Hz) by the voice to be sent.
  virtual void process(uint32_t rate, std::span<float> block) = 0;
  virtual StageLatency latency_ms() const = 0;
  // Forgets the stream: called on a capture rate change and on every restart of the feed's stream.
  virtual void reset() = 0;
  // Whether the picture is held back by the stage's latency.
  virtual bool delays_picture() const = 0;
};

}  // namespace vz::voices
