#pragma once
// Fitting a voice's conversion to this computer. The loader times conversion steps of the loaded
// model and keeps the first set of options, in the order of kFitLadder, whose slow steps leave room
// in the block for the renderer and the call program; when none does, the voice is not converted
// (converted audio that can't keep up would only delay the call). The converted audio's allowance
// follows the measured step, so a longer block is converted in time rather than played late.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "vz/voices/rvc_options.h"

namespace vz::voices {

struct FitRung {
  uint32_t block_ms = 0;
  uint32_t extra_ms = 0;    // left context in front of the block
  uint32_t content_ms = 0;  // left context the content encoder reads (0: all of it)
};

// Tried in this order: the lowest latency first, and at one block the most context first. The
// content encoder is most of a step, and its time follows what it reads: a shorter context, or the
// encoder reading only the newest part of it (the older features kept from earlier steps), makes the
// step shorter; a longer block spreads the step over more new audio.
// Past 100 ms blocks the encoder reads only the newest 500 ms: its whole-window step is the one that
// grows most when the renderer draws beside it.
inline constexpr FitRung kFitLadder[] = {{100, 2500, 0},   {100, 1000, 0},   {100, 1000, 500},
                                         {200, 1000, 500}, {300, 1000, 500}, {500, 1000, 500}};

// The slow step (the largest of the timed ones) may take at most this share of the block: the rest
// is the renderer's and the call program's.
inline constexpr double kFitStepShare = 0.7;
// Steps timed per rung after the warm-up.
inline constexpr int kFitTimedSteps = 3;
// What the capture's hand-over and the thread's wake-up add to a step before its audio can play.
inline constexpr double kFitSlackMs = 20.0;

// A rung the fit timed and its slow step.
struct TimedRung {
  FitRung rung;
  double step_ms = 0;
};

struct VoiceFit {
  RvcOptions options;            // the rung's block and context, with max_lag_ms as its allowance
  double step_ms = 0;            // the slow step measured
  double conversion_ms = 0;      // the conversion's latency (conversion_latency_ms)
  double latency_ms = 0;         // the delay from the microphone to the ring (heard_latency_ms)
  bool keeps_up = false;         // false: no rung kept up; `options` is the last one tried
  std::vector<TimedRung> tried;  // every rung timed, in the ladder's order: the chosen one last
};

// Why a running voice is fitted again: its rung no longer keeps up, or one of lower latency would.
enum class RefitReason { none, falling_behind, room_for_less_latency };

// What became of a load request: converted with the fitted options, too slow at every rung (the
// voice goes through unconverted), or not loaded at all.
enum class VoiceLoadState { kOn, kTooSlow, kFailed };
struct VoiceOutcome {
  std::string voice_id;
  VoiceLoadState state = VoiceLoadState::kFailed;
  std::optional<VoiceFit> fit;  // the options chosen (on) or the last tried (too_slow)
  std::string error;            // failed: the load's error text
};

// The slow step of a rung's timed steps: the largest.
double slow_step_ms(std::span<const double> step_ms);

// Whether a rung whose slow step takes `step_ms` keeps up at `block_ms`.
bool step_keeps_up(double step_ms, uint32_t block_ms);

// The allowance for converted audio at a measured slow step: room for the step to grow by the same
// margin the fit leaves (up to the whole block), never below the default's.
double conversion_allowance_ms(double step_ms, const RvcOptions& defaults);

// `base` with the rung's block and contexts.
RvcOptions rung_options(const RvcOptions& base, const FitRung& rung);

// The same, with the allowance for `step_ms`.
RvcOptions fitted_options(const RvcOptions& base, const FitRung& rung, double step_ms);

// The rungs to try for `base`: the ladder, or only the block VZ_VOICE_RVC_BLOCK_MS names (with the
// default context) when `block_override` is set.
std::span<const FitRung> fit_rungs(std::optional<uint32_t> block_override, FitRung& single);

// One line for the log: "200 ms blocks, 1000 ms of context, a step takes 95 ms".
std::string fit_words(const VoiceFit& fit);

}  // namespace vz::voices
