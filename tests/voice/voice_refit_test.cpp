// The judgement of a running voice's fit from its conversion thread's own steps.
#include <gtest/gtest.h>

#include <vector>

#include "vz/voices/voice_refit.h"

namespace vz::voices {
namespace {

VoiceFit fit_at(std::vector<TimedRung> tried) {
  VoiceFit fit;
  fit.tried = std::move(tried);
  fit.options.block_ms = fit.tried.back().rung.block_ms;
  fit.step_ms = fit.tried.back().step_ms;
  fit.keeps_up = true;
  return fit;
}

std::vector<float> steps(std::size_t n, float ms, std::vector<float> then = {}) {
  std::vector<float> out(n, ms);
  out.insert(out.end(), then.begin(), then.end());
  return out;
}

TEST(Refit, FollowsTheMachineFromTheRunningSteps) {
  // Fitted at 100 ms blocks and 1000 ms of context (58 ms); 2500 ms of context took 133 ms.
  const VoiceFit fitted = fit_at({{{100, 2500, 0}, 133}, {{100, 1000, 0}, 58}});
  // The last rung, and a block the environment named (not a rung of the ladder).
  const VoiceFit last = fit_at({{{500, 1000, 500}, 300}});
  const VoiceFit named = fit_at({{{150, 2500, 0}, 60}});
  struct Case {
    const char* name;
    const VoiceFit& fit;
    std::vector<float> recent;
    RefitReason want;
  };
  const Case cases[] = {
      {"steps as fitted", fitted, steps(30, 58), RefitReason::none},
      {"too few steps to judge", fitted, steps(29, 100), RefitReason::none},
      {"steps over 70 % of the block", fitted, steps(28, 58, {100, 100}), RefitReason::falling_behind},
      {"one slow step is a hiccup", fitted, steps(29, 58, {200}), RefitReason::none},
      {"quieter, but the longer context would take 57 ms of 100", fitted, steps(30, 25), RefitReason::none},
      {"quiet enough for the longer context (46 ms)", fitted, steps(30, 58, steps(20, 20)),
       RefitReason::room_for_less_latency},
      {"the last rung falls behind: nothing longer to take", last, steps(30, 400), RefitReason::none},
      {"a named block is kept", named, steps(30, 200), RefitReason::none},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(refit_reason(c.fit, c.recent), c.want);
  }
}

}  // namespace
}  // namespace vz::voices
