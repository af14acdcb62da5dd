#include "vz/voices/voice_refit.h"

#include <algorithm>
#include <vector>

namespace vz::voices {

namespace {

// The rung's place in the ladder; none for a block the environment named.
std::optional<std::size_t> ladder_index(const FitRung& rung) {
  for (std::size_t i = 0; i < std::size(kFitLadder); ++i) {
    const FitRung& r = kFitLadder[i];
    if (r.block_ms == rung.block_ms && r.extra_ms == rung.extra_ms && r.content_ms == rung.content_ms) return i;
  }
  return std::nullopt;
}

// The slow step of the newest steps: the second largest, so that one hiccup doesn't count.
double recent_slow_step(std::span<const float> recent_ms) {
  std::vector<float> newest(recent_ms.end() - static_cast<std::ptrdiff_t>(kRefitSteps), recent_ms.end());
  std::sort(newest.begin(), newest.end());
  return newest[newest.size() - 2];
}

}  // namespace

RefitReason refit_reason(const VoiceFit& fit, std::span<const float> recent_ms) {
  if (!fit.keeps_up || fit.tried.empty() || fit.step_ms <= 0 || recent_ms.size() < kRefitSteps + kRefitSettleSteps) {
    return RefitReason::none;
  }
  const FitRung& now = fit.tried.back().rung;
  const auto index = ladder_index(now);
  if (!index) return RefitReason::none;
  const double step = recent_slow_step(recent_ms);
  if (!step_keeps_up(step, now.block_ms)) {
    return *index + 1 < std::size(kFitLadder) ? RefitReason::falling_behind : RefitReason::none;
  }
  // The rungs before this one were timed too slow; scaled as this one's step scaled since, would
  // one of them keep up with room to spare?
  const double scale = step / fit.step_ms;
  for (std::size_t i = 0; i + 1 < fit.tried.size(); ++i) {
    const TimedRung& t = fit.tried[i];
    if (t.step_ms * scale <= kRefitShare * t.rung.block_ms) return RefitReason::room_for_less_latency;
  }
  return RefitReason::none;
}

bool refit_voice_if_due(LoadedVoiceSlot& slot) {
  std::shared_ptr<VoiceStats> stats;
  VoiceFit fit;
  {
    std::lock_guard lock(slot.mutex);
    if (!slot.refit || slot.refitting || !slot.stats || !slot.outcome || slot.outcome->state != VoiceLoadState::kOn ||
        !slot.outcome->fit) {
      return false;
    }
    stats = slot.stats;
    fit = *slot.outcome->fit;
  }
  std::vector<float> recent;
  {
    std::lock_guard lock(stats->mutex);
    recent.assign(stats->model_times_ms.begin(), stats->model_times_ms.end());
  }
  const RefitReason reason = refit_reason(fit, recent);
  if (reason == RefitReason::none) return false;
  std::function<void(RefitReason, uint64_t)> refit;
  uint64_t generation = 0;
  {
    std::lock_guard lock(slot.mutex);
    if (slot.refitting || slot.stats != stats || !slot.refit) return false;
    slot.refitting = true;
    refit = slot.refit;
    generation = slot.generation;
  }
  refit(reason, generation);
  return true;
}

}  // namespace vz::voices
