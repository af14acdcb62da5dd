// What a call program gets from Vesmor Camera on the main road (the main-road test's fixture: the
// installed program, its camera activated by it, a 1280 x 720 face video as the camera), with the
// look on against the look off, in one run: frames a second at the consumer and the latency from
// capture to the consumer, p50 and p95. The target on a quiet machine: with the look on at least
// 25 frames a second and a p50 of at most 100 ms; the look on again with eight busy loops of other
// work beside it (started and ended by the benchmark, as a call program's video coding would run),
// at least 25 frames a second as well.
//
// Capture is the moment the program's file camera hands a frame on: its ffmpeg reader writes the
// frame's last byte into the program's pipe (watched through the reader's written bytes, to within
// a millisecond); the consumer's time is when vcam-read got the frame, whose number the video
// carries. `first_frame_ms` is how long the file camera took from its start to its first frame:
// what it holds before the first capture (its start-up and the decoder's delay) is not in the
// latency.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench_road.h"
#include "vz/bench/busy_loops.h"

namespace {

using namespace std::chrono_literals;
using vz::road::Road;
using vz::road::road_once;
using vz::road::run_with_look;
using vz::road::SeenFrame;

// Each iteration looks at what the call program received in this window.
constexpr auto kWindow = std::chrono::seconds(5);

double percentile(std::vector<double> values, double share) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(share * static_cast<double>(values.size() - 1))];
}

void BM_CallProgramReadsVesmorCamera(benchmark::State& state) {
  const bool look = state.range(0) != 0;
  const auto busy_loops = static_cast<unsigned>(state.range(1));
  std::string error;
  Road* road = road_once(error);
  if (!road) return state.SkipWithError(error.c_str());
  // Watched from before the program starts, so its reader's first frame is seen too.
  const std::unique_ptr<vz::road::ReaderEmissions> captures = road->watch_video_reader();
  if (auto ready = run_with_look(*road, look); !ready.empty()) return state.SkipWithError(ready.c_str());
  std::vector<double> latencies_ms;
  double seconds = 0;
  long frames_read = 0;
  const vz::bench::BusyLoops others(busy_loops);
  for (auto _ : state) {
    const std::size_t before = road->watched().size();
    const auto until = std::chrono::steady_clock::now() + kWindow;
    vz::road::wait_for([&] { return std::chrono::steady_clock::now() >= until; }, kWindow + 1s);
    std::vector<SeenFrame> frames;
    const std::vector<SeenFrame> seen = road->watched();
    for (std::size_t i = before; i < seen.size(); ++i) {
      if (seen[i].code < vz::road::kVideoFrames) frames.push_back(seen[i]);
    }
    if (frames.size() < 2) return state.SkipWithError("the call program got no frames of the video");
    seconds += static_cast<double>(frames.back().at_ns - frames.front().at_ns) / 1e9;
    frames_read += static_cast<long>(frames.size()) - 1;
    for (const SeenFrame& frame : frames) {
      // A frame handed on before the watch began has no capture time.
      const std::optional<long long> captured = captures->emitted(frame.code, frame.at_ns);
      if (captured) latencies_ms.push_back(static_cast<double>(frame.at_ns - *captured) / 1e6);
    }
  }
  road->stop_watch();
  state.counters["fps"] = seconds > 0 ? static_cast<double>(frames_read) / seconds : 0;
  state.counters["p50_ms"] = percentile(latencies_ms, 0.5);
  state.counters["p95_ms"] = percentile(latencies_ms, 0.95);
  state.counters["samples"] = static_cast<double>(latencies_ms.size());
  if (auto first = captures->first_frame_after_start_ns())
    state.counters["first_frame_ms"] = static_cast<double>(*first) / 1e6;
}
BENCHMARK(BM_CallProgramReadsVesmorCamera)
    ->ArgNames({"look", "busy"})
    ->Args({1, 0})
    ->Args({0, 0})
    ->Args({1, 8})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
