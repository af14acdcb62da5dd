// Per-frame costs of the models' own pixel work and runs, each beside a reference from the same run:
//   BM_StudentCropBlend/{f32,f16}   crop + blend of a 736 x 576 student's window on a 1920 x 1080
//                                   frame; budget 4 ms a frame together. Counters: each part, the
//                                   same work on one thread (one_thread_ms) and the speed-up.
//   BM_StudentNetRun/{f32,f16}      ONNX Runtime on the generated student-sized net (three 3x3
//                                   convolutions at [1, 6, 736, 576]), the CPU baseline; counter
//                                   frame_share = the run's part of a 33.3 ms frame.
#include <benchmark/benchmark.h>
#include <oneapi/tbb/task_arena.h>

#include <chrono>
#include <filesystem>

#include "vz/engine/stages.h"
#include "vz/engine/student.h"

namespace {

using namespace vz::engine;

const std::filesystem::path kModels = VZ_TEST_MODELS_DIR;
constexpr uint64_t kStudentH = 736, kStudentW = 576;
constexpr double kFrameMs = 1000.0 / 30;

Frame noise_frame(uint64_t width, uint64_t height) {
  Frame f(std::vector<uint8_t>(width * height * 4), width, height, 4);
  for (size_t i = 0; i < f.pixels.size(); ++i) f.pixels[i] = static_cast<uint8_t>((i * 2654435761u) >> 24);
  return f;
}

StudentPatch noise_patch(const StudentWindow& window) {
  StudentPatch patch;
  patch.window = window;
  patch.width = kStudentW;
  patch.height = kStudentH;
  patch.rgba.resize(4 * kStudentW * kStudentH);
  for (size_t i = 0; i < patch.rgba.size(); ++i) patch.rgba[i] = static_cast<uint8_t>((i * 40503u) >> 8);
  return patch;
}

double ms_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

void BM_StudentCropBlend(benchmark::State& state) {
  const auto kind = state.range(0) ? StudentKind::kF16 : StudentKind::kF32;
  const Frame older = noise_frame(1920, 1080);
  Frame frame = noise_frame(1920, 1080);
  const StudentWindow window = student_window(kStudentH, kStudentW, 1000, 1920, 1080);
  const StudentPatch patch = noise_patch(window);
  StudentInput input{kind, kStudentH, kStudentW, {}, {}};
  const auto once = [&] {
    if (!student_crop(input, frame, older, window)) state.SkipWithError("crop failed");
    blend_patch(frame, patch, 0.8f);
  };

  constexpr int kReferenceRuns = 5;
  tbb::task_arena one_thread(1);
  once();  // buffers sized before either measurement
  const auto reference_start = std::chrono::steady_clock::now();
  one_thread.execute([&] {
    for (int i = 0; i < kReferenceRuns; ++i) once();
  });
  const double one_thread_ms = ms_since(reference_start) / kReferenceRuns;

  double crop_ms = 0, blend_ms = 0;
  for (auto _ : state) {
    const auto crop_start = std::chrono::steady_clock::now();
    if (!student_crop(input, frame, older, window)) state.SkipWithError("crop failed");
    const auto blend_start = std::chrono::steady_clock::now();
    blend_patch(frame, patch, 0.8f);
    crop_ms += std::chrono::duration<double, std::milli>(blend_start - crop_start).count();
    blend_ms += ms_since(blend_start);
    benchmark::DoNotOptimize(frame.pixels.data());
  }
  const auto n = static_cast<double>(state.iterations());
  const double parallel_ms = (crop_ms + blend_ms) / n;
  state.counters["crop_ms"] = crop_ms / n;
  state.counters["blend_ms"] = blend_ms / n;
  state.counters["one_thread_ms"] = one_thread_ms;
  state.counters["speedup"] = one_thread_ms / parallel_ms;
  state.counters["budget_share"] = parallel_ms / 4.0;
}
BENCHMARK(BM_StudentCropBlend)->Arg(0)->Arg(1)->ArgName("f16")->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StudentNetRun(benchmark::State& state) {
  const char* file = state.range(0) ? "student_net_f16.onnx" : "student_net_f32.onnx";
  auto student = load_student(kModels / file, {});
  if (!student) {
    state.SkipWithError(student.error().c_str());
    return;
  }
  const Frame frame = noise_frame(1920, 1080);
  const StudentWindow window = student_window(kStudentH, kStudentW, 1000, 1920, 1080);
  StudentInput input{(*student)->kind(), kStudentH, kStudentW, {}, {}};
  if (!student_crop(input, frame, frame, window)) {
    state.SkipWithError("crop failed");
    return;
  }
  double infer_ms = 0;
  for (auto _ : state) {
    auto patch = (*student)->run(input, window, 1.0f);
    if (!patch) {
      state.SkipWithError(patch.error().c_str());
      return;
    }
    infer_ms += patch->infer_ms;
    benchmark::DoNotOptimize(patch->rgba.data());
  }
  const double mean_infer_ms = infer_ms / static_cast<double>(state.iterations());
  state.counters["infer_ms"] = mean_infer_ms;
  state.counters["frame_share"] = mean_infer_ms / kFrameMs;
}
BENCHMARK(BM_StudentNetRun)->Arg(0)->Arg(1)->ArgName("f16")->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
