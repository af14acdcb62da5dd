// render_frame on the Vulkan device (lavapipe here): a full look running all fourteen passes and the
// final pass alone (whole-frame brightness, no face), each against a reference that only uploads a
// 1280x720 frame, copies it to the output texture and reads it back through the same buffers
// (copy_frame), measured once at the start of the run (the quickest of five rounds): x_copy is a
// row's wall time over the reference's, cpu_x_copy the same for processor time, so runs on a busy
// machine compare.
// gpu_ms is the device's own timestamp measure; cpu_ms is the processor time of the whole process
// per frame (every rasteriser thread included). pN_ms is pass N's device time, from a second sink
// that times every pass (each timestamp flushes, so these add up to a little more than gpu_ms).
// The inputs are recorded from the frame graph on the synthetic face, then replayed.
// BM_CpuFinalRows runs the CPU renderer's final pass alone on one thread, on the device's own
// inputs to it (its targets read back); x_memcpy is its time over a plain copy of the frame in memory,
// cpu_min_ms the least processor time a frame took (what other load on the machine adds least to),
// face_px, mesh_px and moved_px the pixels of the face area, on the uv mesh and moved by the warp.
// BM_CpuRender* run the same inputs on the CPU renderer against the same copy reference (pN_ms is
// then each pass's processor time over all its threads: passes that don't depend on each other run
// together); BM_CpuRenderFullLookBusy does so with eight busy loops of other work running beside it
// (started and ended by the benchmark), its wall time the figure: the process's processor time
// would count the loops as well.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "cpu/final_pass.h"
#include "vz/graph/final_variant.h"
#include "vz/bench/busy_loops.h"
#include "vz/graph/cpu.h"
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

double thread_cpu_ms() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

double wall_ms() {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::unique_ptr<VulkanSink> make_sink(bool pass_timestamps) {
  GpuOptions options;
  options.pass_timestamps = pass_timestamps;
  auto made = VulkanSink::create(options);
  if (!made) std::abort();
  return std::move(*made);
}

VulkanSink& sink() {
  static std::unique_ptr<VulkanSink> s = make_sink(false);
  return *s;
}

VulkanSink& timed_sink() {
  static std::unique_ptr<VulkanSink> s = make_sink(true);
  return *s;
}

constexpr uint32_t kRefW = 1280, kRefH = 720;

struct Cost {
  double wall = 0;
  double cpu = 0;
};

// The copy reference on its own sink (its targets never change size), 30 frames after a warm-up.
Cost copy_reference() {
  static const Cost cost = [] {
    static std::unique_ptr<VulkanSink> own = make_sink(false);
    std::vector<uint8_t> px(std::size_t(kRefW) * kRefH * 4, 128);
    for (int i = 0; i < 3; ++i) {
      if (!own->copy_frame(px, kRefW, kRefH)) std::abort();
    }
    // The quickest of five rounds: on a busy machine one round can take several times another.
    constexpr int kFrames = 30, kRounds = 5;
    Cost best{1e300, 1e300};
    for (int round = 0; round < kRounds; ++round) {
      const double w0 = wall_ms(), c0 = process_cpu_ms();
      for (int i = 0; i < kFrames; ++i) {
        if (!own->copy_frame(px, kRefW, kRefH)) std::abort();
      }
      best.wall = std::min(best.wall, (wall_ms() - w0) / kFrames);
      best.cpu = std::min(best.cpu, (process_cpu_ms() - c0) / kFrames);
    }
    return best;
  }();
  return cost;
}

void report_ratio(benchmark::State& state, double wall_per_frame, double cpu_per_frame) {
  const Cost ref = copy_reference();
  state.counters["copy_ms"] = ref.wall;
  state.counters["x_copy"] = wall_per_frame / ref.wall;
  state.counters["cpu_x_copy"] = cpu_per_frame / ref.cpu;
}

void BM_CopyReference(benchmark::State& state) {
  copy_reference();
  std::vector<uint8_t> px(std::size_t(kRefW) * kRefH * 4, 128);
  if (!sink().copy_frame(px, kRefW, kRefH)) std::abort();
  const double w0 = wall_ms(), c0 = process_cpu_ms();
  for (auto _ : state) {
    if (!sink().copy_frame(px, kRefW, kRefH)) std::abort();
  }
  const double n = double(state.iterations());
  state.counters["cpu_ms"] = (process_cpu_ms() - c0) / n;
  report_ratio(state, (wall_ms() - w0) / n, (process_cpu_ms() - c0) / n);
}

constexpr const char* kFullLook = vz::test_graph::kFullLookJson;
constexpr const char* kFinalOnly = R"({"light.brightness": 20})";

void run(benchmark::State& state, bool full) {
  copy_reference();
  const auto w = uint32_t(state.range(0)), h = uint32_t(state.range(1));
  const Recorded rec = record(w, h, full ? kFullLook : kFinalOnly, full);
  RenderInput in = rec.frame.input();
  if (!full) in.whole_frame_wanted = false;  // brightness needs no blurred frame: the final pass alone
  std::vector<uint8_t> px = rec.pixels;
  if (!sink().render_frame(px, w, h, in)) std::abort();  // makes the targets of this size
  state.counters["passes"] = double(sink().last_passes().size());
  if (full && sink().last_passes().size() != kPassCount) state.SkipWithError("the full look did not run every pass");
  double gpu_ms = 0;
  const double w0 = wall_ms(), c0 = process_cpu_ms();
  for (auto _ : state) {
    px = rec.pixels;
    if (!sink().render_frame(px, w, h, in)) std::abort();
    gpu_ms += sink().last_gpu_ms().value_or(0);
  }
  const double n = double(state.iterations());
  const double cpu = (process_cpu_ms() - c0) / n;
  state.counters["gpu_ms"] = gpu_ms / n;
  state.counters["cpu_ms"] = cpu;
  report_ratio(state, (wall_ms() - w0) / n, cpu);

  // Where the device time goes, pass by pass (mean of three frames after a warm-up).
  PerPass<double> pass_ms{};
  constexpr int kTimed = 3;
  for (int i = 0; i <= kTimed; ++i) {
    px = rec.pixels;
    if (!timed_sink().render_frame(px, w, h, in)) std::abort();
    if (i == 0) continue;
    const std::vector<Pass> passes = timed_sink().last_passes();
    const std::vector<float> ms = timed_sink().last_pass_ms();
    for (std::size_t k = 0; k < passes.size() && k < ms.size(); ++k) pass_ms[passes[k]] += ms[k] / kTimed;
  }
  for (const PassRow& row : kPasses) {
    const double ms = pass_ms[row.pass];
    if (ms > 0) state.counters["p" + std::to_string(pass_number(row.pass)) + "_ms"] = ms;
  }
}

// A 1280 x 720 frame copied in memory, mean of 100 copies after a warm-up.
double memcpy_ms() {
  static const double ms = [] {
    std::vector<uint8_t> a(std::size_t(kRefW) * kRefH * 4, 128), b(a.size());
    for (int i = 0; i < 10; ++i) std::memcpy(b.data(), a.data(), a.size());
    constexpr int kCopies = 100;
    const double w0 = wall_ms();
    for (int i = 0; i < kCopies; ++i) {
      std::memcpy(b.data(), a.data(), a.size());
      benchmark::ClobberMemory();
    }
    return (wall_ms() - w0) / kCopies;
  }();
  return ms;
}

void run_cpu_final(benchmark::State& state, bool full) {
  copy_reference();
  const auto w = uint32_t(state.range(0)), h = uint32_t(state.range(1));
  const Recorded rec = record(w, h, full ? kFullLook : kFinalOnly, full);
  RenderInput in = rec.frame.input();
  if (!full) in.whole_frame_wanted = false;
  std::vector<uint8_t> px = rec.pixels;
  if (!sink().render_frame(px, w, h, in)) std::abort();
  std::map<std::string, cpu::Image> t;
  for (const char* label : {"disp", "l1", "l2", "g4", "uvm", "ra", "ba", "bb", "occluder"}) {
    auto target = sink().read_target(label);
    if (!target) std::abort();
    t[label] = cpu::Image{target->width, target->height, std::move(target->rgba)};
  }
  cpu::FinalInputs fi{rec.pixels, w,         h,        &t["disp"], &t["l1"], &t["l2"],
                      &t["g4"],   &t["uvm"], &t["ra"], &t["ba"],   &t["bb"], &t["occluder"]};
  t["g4 lab"].resize(t["g4"].w, t["g4"].h);
  cpu::lab_rows(t["g4"], t["g4 lab"], 0, t["g4"].h);
  fi.g4_lab = &t["g4 lab"];
  fi.stages = final_stages(in.uniforms);
  if (fi.stages & (1u << kStageFace)) {
    if (auto area = face_area(in.uniforms, warp_reach(in), w, h)) fi.face_area = *area;
  }
  std::vector<uint8_t> out(px.size());
  cpu::final_rows(fi, in.uniforms, 0, h, out);
  const double w0 = wall_ms(), c0 = process_cpu_ms();
  double fastest = 1e30;  // the least processor time of one frame: what other load adds least to
  for (auto _ : state) {
    const double t0 = thread_cpu_ms();
    cpu::final_rows(fi, in.uniforms, 0, h, out);
    benchmark::ClobberMemory();
    fastest = std::min(fastest, thread_cpu_ms() - t0);
  }
  state.counters["cpu_min_ms"] = fastest;
  const double n = double(state.iterations());
  const double cpu = (process_cpu_ms() - c0) / n, wall = (wall_ms() - w0) / n;
  state.counters["cpu_ms"] = cpu;
  state.counters["face_px"] = double(fi.face_area[2]) * fi.face_area[3];
  double meshed = 0;  // output pixels the uv mesh covers (four per half-size texel)
  for (std::size_t i = 3; i < t["uvm"].rgba.size(); i += 4) meshed += t["uvm"].rgba[i] != 0.0f ? 4 : 0;
  state.counters["mesh_px"] = meshed;
  double moved = 0;  // output pixels the warp can move (four per half-size texel)
  for (std::size_t i = 0; i < t["disp"].rgba.size(); i += 4)
    moved += t["disp"].rgba[i] != 0.0f || t["disp"].rgba[i + 1] != 0.0f ? 4 : 0;
  state.counters["moved_px"] = moved;
  state.counters["x_memcpy"] = wall / memcpy_ms();
  report_ratio(state, wall, cpu);
}

void BM_CpuFinalRowsFullLook(benchmark::State& state) { run_cpu_final(state, true); }
void BM_CpuFinalRowsFinalOnly(benchmark::State& state) { run_cpu_final(state, false); }

void BM_RenderFrameFullLook(benchmark::State& state) { run(state, true); }
void BM_RenderFrameFinalOnly(benchmark::State& state) { run(state, false); }

CpuSink& cpu_sink() {
  static CpuSink s;
  return s;
}

void run_cpu(benchmark::State& state, bool full, unsigned busy_loops) {
  copy_reference();
  const auto w = uint32_t(state.range(0)), h = uint32_t(state.range(1));
  const Recorded rec = record(w, h, full ? kFullLook : kFinalOnly, full);
  RenderInput in = rec.frame.input();
  if (!full) in.whole_frame_wanted = false;
  std::vector<uint8_t> px = rec.pixels;
  CpuSink& sink = cpu_sink();
  if (!sink.render_frame(px, w, h, in)) std::abort();
  state.counters["passes"] = double(sink.last_passes().size());
  state.counters["threads"] = double(sink.threads());
  if (full && sink.last_passes().size() != kPassCount) state.SkipWithError("the full look did not run every pass");
  PerPass<double> pass_ms{};
  const vz::bench::BusyLoops others(busy_loops);
  const double w0 = wall_ms(), c0 = process_cpu_ms();
  for (auto _ : state) {
    px = rec.pixels;
    if (!sink.render_frame(px, w, h, in)) std::abort();
    const std::vector<Pass> passes = sink.last_passes();
    const std::vector<float> ms = sink.last_pass_ms();
    for (std::size_t k = 0; k < passes.size() && k < ms.size(); ++k) pass_ms[passes[k]] += ms[k];
  }
  const double n = double(state.iterations());
  const double wall = (wall_ms() - w0) / n, cpu = (process_cpu_ms() - c0) / n;
  const Cost ref = copy_reference();
  state.counters["copy_ms"] = ref.wall;
  state.counters["wall_ms"] = wall;
  state.counters["x_copy"] = wall / ref.wall;
  if (busy_loops == 0) {
    state.counters["cpu_ms"] = cpu;
    state.counters["cpu_x_copy"] = cpu / ref.cpu;
  }
  for (const PassRow& row : kPasses) {
    const double ms = pass_ms[row.pass];
    if (ms > 0) state.counters["p" + std::to_string(pass_number(row.pass)) + "_ms"] = ms / n;
  }
}

void BM_CpuRenderFullLook(benchmark::State& state) { run_cpu(state, true, 0); }
void BM_CpuRenderFinalOnly(benchmark::State& state) { run_cpu(state, false, 0); }
void BM_CpuRenderFullLookBusy(benchmark::State& state) { run_cpu(state, true, 8); }

BENCHMARK(BM_CopyReference)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_RenderFrameFinalOnly)->Args({1280, 720})->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_RenderFrameFullLook)->Args({1280, 720})->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_RenderFrameFullLook)->Args({640, 360})->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_RenderFrameFullLook)->Args({1920, 1080})->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_CpuFinalRowsFinalOnly)->Args({1280, 720})->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_CpuFinalRowsFullLook)->Args({1280, 720})->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_CpuFinalRowsFullLook)->Args({640, 360})->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_CpuFinalRowsFullLook)->Args({1920, 1080})->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_CpuRenderFinalOnly)->Args({1280, 720})->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_CpuRenderFullLook)->Args({1280, 720})->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_CpuRenderFullLook)->Args({640, 360})->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_CpuRenderFullLook)->Args({1920, 1080})->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_CpuRenderFullLookBusy)->Args({1280, 720})->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace
