#include "vz/voices/voice_fit.h"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>

namespace vz::voices {

double slow_step_ms(std::span<const double> step_ms) {
  double slow = 0.0;
  for (double ms : step_ms) slow = std::max(slow, ms);
  return slow;
}

bool step_keeps_up(double step_ms, uint32_t block_ms) { return step_ms <= kFitStepShare * block_ms; }

double conversion_allowance_ms(double step_ms, const RvcOptions& defaults) {
  // Whole milliseconds, so the latency the log and the page give is the one the stage uses.
  return std::max(defaults.max_lag_ms, std::ceil(step_ms / kFitStepShare + kFitSlackMs));
}

RvcOptions rung_options(const RvcOptions& base, const FitRung& rung) {
  RvcOptions o = base;
  o.block_ms = rung.block_ms;
  o.extra_ms = rung.extra_ms;
  o.content_ms = rung.content_ms;
  return o;
}

RvcOptions fitted_options(const RvcOptions& base, const FitRung& rung, double step_ms) {
  RvcOptions o = rung_options(base, rung);
  o.max_lag_ms = conversion_allowance_ms(step_ms, base);
  return o;
}

std::span<const FitRung> fit_rungs(std::optional<uint32_t> block_override, FitRung& single) {
  if (!block_override) return kFitLadder;
  single = FitRung{*block_override, RvcOptions{}.extra_ms, RvcOptions{}.content_ms};
  return {&single, 1};
}

std::string fit_words(const VoiceFit& fit) {
  const RvcOptions& o = fit.options;
  const std::string encoder_reads = o.content_ms > 0 && o.content_ms < o.extra_ms
                                        ? fmt::format(" (the content encoder reads {} ms)", o.content_ms)
                                        : "";
  return fmt::format("{} ms blocks, {} ms of context{}, a step takes {:.0f} ms", o.block_ms, o.extra_ms, encoder_reads,
                     fit.step_ms);
}

}  // namespace vz::voices
