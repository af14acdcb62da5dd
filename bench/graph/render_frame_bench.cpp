// render_frame on the Vulkan device (lavapipe here): a full look running all fourteen passes
// against the final pass alone (whole-frame brightness, no face) at the same size in the same run;
// their ratio is the cost of the face work. gpu_ms is the device's own timestamp measure; cpu_ms
// is the processor time of the whole process per frame (every rasteriser thread included), which a
// busy machine stretches far less than the wall-clock time.
// The inputs are recorded from the frame graph on the synthetic face, then replayed.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <cstdlib>
#include <map>

#include "vz/graph/frame.h"
#include "vz/graph/gpu.h"
#include "vz/test_graph/synthetic_face.h"

namespace {

using namespace vz::graph;
using vz::test_graph::RecordedFrame;

struct Recorded {
  RecordedFrame frame;
  std::vector<uint8_t> pixels;
};

// Runs the frame graph once with a recording sink and keeps what it handed to the GPU part.
Recorded record(uint32_t w, uint32_t h, const char* look_json, bool with_face) {
  auto log = std::make_shared<vz::test_graph::SinkLog>();
  GpuRenderer renderer(std::make_unique<vz::test_graph::FakeRenderSink>(log));
  renderer.prepare_still();
  vz::test_graph::FacePose pose;
  pose.scale = h / 24.0f;
  pose.shift = {w / 2.0f, h / 2.0f};
  pose.iris_radius = pose.scale * 0.15f;
  const Landmarks lm = vz::test_graph::synthetic_landmarks(pose);
  Recorded out;
  out.pixels = vz::test_graph::painted_face(lm, w, h).rgba;
  std::vector<uint8_t> scratch = out.pixels;
  auto done = graph_frame(renderer, scratch, w, h, with_face ? &lm : nullptr, nullptr,
                          vz::test_graph::look_from_json(look_json), 250);
  if (!done || log->frames.empty()) std::abort();
  out.frame = log->frames.back();
  return out;
}

double process_cpu_ms() {
  rusage r{};
  getrusage(RUSAGE_SELF, &r);
  return (r.ru_utime.tv_sec + r.ru_stime.tv_sec) * 1e3 + (r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e3;
}

VulkanSink& sink() {
  static std::unique_ptr<VulkanSink> s = [] {
    auto made = VulkanSink::create({});
    if (!made) std::abort();
    return std::move(*made);
  }();
  return *s;
}

constexpr const char* kFullLook =
    R"({"face.jaw.width": -40, "skin.smooth.blemish": 60, "skin.smooth.even": 40, "light.brightness": 20,
        "skin.retouch.fixshadow": 30, "makeup.lips.shade": "red", "makeup.lips.amount": 60, "makeup.blush.shade": "peach",
        "makeup.blush.amount": 50, "face.eyes.contact": 100})";
constexpr const char* kFinalOnly = R"({"light.brightness": 20})";

void run(benchmark::State& state, bool full) {
  const auto w = uint32_t(state.range(0)), h = uint32_t(state.range(1));
  const Recorded rec = record(w, h, full ? kFullLook : kFinalOnly, full);
  RenderInput in = rec.frame.input();
  if (!full) in.whole_frame_wanted = false;   // brightness needs no blurred frame: the final pass alone
  std::vector<uint8_t> px = rec.pixels;
  if (!sink().render_frame(px, w, h, in)) std::abort();   // makes the targets of this size
  state.counters["passes"] = double(sink().last_passes().size());
  if (full && sink().last_passes().size() != 14) state.SkipWithError("the full look did not run every pass");
  double gpu_ms = 0;
  const double cpu_start = process_cpu_ms();
  for (auto _ : state) {
    px = rec.pixels;
    if (!sink().render_frame(px, w, h, in)) std::abort();
    gpu_ms += sink().last_gpu_ms().value_or(0);
  }
  state.counters["gpu_ms"] = benchmark::Counter(gpu_ms / double(state.iterations()));
  state.counters["cpu_ms"] = benchmark::Counter((process_cpu_ms() - cpu_start) / double(state.iterations()));
}

void BM_RenderFrameFullLook(benchmark::State& state) { run(state, true); }
void BM_RenderFrameFinalOnly(benchmark::State& state) { run(state, false); }

BENCHMARK(BM_RenderFrameFinalOnly)->Args({1280, 720})->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_RenderFrameFullLook)->Args({1280, 720})->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_RenderFrameFullLook)->Args({640, 360})->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_RenderFrameFullLook)->Args({1920, 1080})->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace
