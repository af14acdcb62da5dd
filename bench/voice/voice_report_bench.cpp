// The voice analysis answer on full series (ten series of 200 values), against sorting the same
// twelve copies in the same run. Budget: at most 0.5 ms, all of it under the analysis lock.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "vz/app/voice/voice_report.h"

namespace {

using vz::app::VoiceAnalysis;

VoiceAnalysis full_record() {
  VoiceAnalysis r = VoiceAnalysis::make(48000);
  auto series = [](float base, float spread) {
    std::vector<float> v(VoiceAnalysis::kHistory);
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = base + spread * std::sin(0.37f * static_cast<float>(i * i % 97));
    return v;
  };
  r.level = series(0.1f, 0.09f);
  r.voiced_level = series(-20, 8);
  r.pitch = series(160, 40);
  r.centroid = series(1100, 300);
  r.low_share = series(0.4f, 0.2f);
  r.h560 = series(2, 4);
  r.h2500 = series(-10, 6);
  r.h3400 = series(-8, 5);
  r.air = series(-9, 4);
  r.rumble = series(-12, 5);
  r.voiced_ms = 5000;
  return r;
}

void BM_AnalyzeVoice(benchmark::State& state) {
  const VoiceAnalysis r = full_record();
  for (auto _ : state) benchmark::DoNotOptimize(vz::app::voice_report_json(r, vz::app::VoiceProfile::kFeminine, true));
}
BENCHMARK(BM_AnalyzeVoice)->Unit(benchmark::kMicrosecond);

void BM_SortTwelveCopies(benchmark::State& state) {
  const VoiceAnalysis r = full_record();
  const std::vector<const std::vector<float>*> twelve = {&r.pitch,        &r.centroid,     &r.low_share, &r.h2500,
                                                         &r.h3400,        &r.level,        &r.level,     &r.rumble,
                                                         &r.voiced_level, &r.voiced_level, &r.h560,      &r.air};
  for (auto _ : state) {
    for (const auto* series : twelve) {
      std::vector<float> copy = *series;
      std::sort(copy.begin(), copy.end());
      benchmark::DoNotOptimize(copy.data());
    }
  }
}
BENCHMARK(BM_SortTwelveCopies)->Unit(benchmark::kMicrosecond);

}  // namespace
