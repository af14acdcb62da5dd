// Per-frame costs of the tracking pixel work, the occluder's pre- and post-processing, the landmark
// filter and the ONNX Runtime call overhead, each beside a reference measured in the same run:
//   BM_FrameCopy             a plain copy of the 1080p RGBA frame (the floor of any pixel pass)
//   BM_TrackerPixelWork      crop_roi n 128 zero + n 256 clamp + letterbox_rows; budget 2 ms a frame
//   BM_LetterboxRows*        parallel against its own single-thread run (speed-up ratio)
//   BM_OccluderPixelWork     box filter at k = 4, softmax, masks and report; budget 3 ms a frame
//   BM_OneEuro               the filter over 956 values
//   BM_IdentityRun / BM_Memcpy   ONNX Runtime's call overhead against copying the same bytes
#include <benchmark/benchmark.h>

#include <cstring>

#include "engine_fixtures.h"
#include "vz/engine/face_tracker.h"
#include "vz/engine/head_detector.h"
#include "vz/engine/occluder.h"

namespace {

using namespace vz::engine;
namespace ort = vz::ort;

Frame test_frame() {
  Frame f = test::uniform_frame(1920, 1080, 4, {0, 0, 0});
  for (size_t i = 0; i < f.pixels.size(); ++i) f.pixels[i] = static_cast<uint8_t>((i * 2654435761u) >> 24);
  return f;
}

void BM_FrameCopy(benchmark::State& state) {
  const Frame src = test_frame();
  std::vector<uint8_t> dst(src.pixels.size());
  for (auto _ : state) {
    std::memcpy(dst.data(), src.pixels.data(), dst.size());
    benchmark::DoNotOptimize(dst.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(dst.size()));
}
BENCHMARK(BM_FrameCopy);

void BM_CropRoiDetector(benchmark::State& state) {
  const Frame f = test_frame();
  std::vector<float> out(128 * 128 * 3);
  for (auto _ : state) benchmark::DoNotOptimize(crop_roi_into(f, detector_region(f), 128, OutsideMode::kZero, out));
}
BENCHMARK(BM_CropRoiDetector)->UseRealTime();

void BM_CropRoiLandmarks(benchmark::State& state) {
  const Frame f = test_frame();
  std::vector<float> out(256 * 256 * 3);
  const FaceRoi roi{960, 540, 700, 700, 0.2};
  for (auto _ : state) benchmark::DoNotOptimize(crop_roi_into(f, roi, 256, OutsideMode::kClamp, out));
}
BENCHMARK(BM_CropRoiLandmarks)->UseRealTime();

void BM_LetterboxRowsParallel(benchmark::State& state) {
  const Frame f = test_frame();
  std::vector<float> input(3 * 224 * 384);
  const Letterbox g = letterbox_geometry(f.width, f.height);
  for (auto _ : state) {
    letterbox_rows(f, g, input);
    benchmark::DoNotOptimize(input.data());
  }
}
BENCHMARK(BM_LetterboxRowsParallel)->UseRealTime();

void BM_LetterboxRowsSerial(benchmark::State& state) {
  const Frame f = test_frame();
  std::vector<float> input(3 * 224 * 384);
  const Letterbox g = letterbox_geometry(f.width, f.height);
  for (auto _ : state) {
    letterbox_rows_serial(f, g, input);
    benchmark::DoNotOptimize(input.data());
  }
}
BENCHMARK(BM_LetterboxRowsSerial)->UseRealTime();

void BM_TrackerPixelWork(benchmark::State& state) {
  const Frame f = test_frame();
  std::vector<float> det(128 * 128 * 3), lm(256 * 256 * 3), input(3 * 224 * 384);
  const FaceRoi roi{960, 540, 700, 700, 0.2};
  const Letterbox g = letterbox_geometry(f.width, f.height);
  for (auto _ : state) {
    benchmark::DoNotOptimize(crop_roi_into(f, detector_region(f), 128, OutsideMode::kZero, det));
    benchmark::DoNotOptimize(crop_roi_into(f, roi, 256, OutsideMode::kClamp, lm));
    letterbox_rows(f, g, input);
    benchmark::DoNotOptimize(input.data());
  }
}
BENCHMARK(BM_TrackerPixelWork)->UseRealTime();

void BM_OccluderPixelWork(benchmark::State& state) {
  const Frame f = test_frame();
  const FaceLandmarks lm = test::canonical_landmarks(960, 540, 600);  // k = 4
  std::vector<float> input(kOccluderInputValues);
  std::vector<float> logits(kOccluderCells * kOccluderClasses);
  for (size_t i = 0; i < logits.size(); ++i) logits[i] = static_cast<float>((i * 7919) % 13) - 6.0f;
  std::vector<uint8_t> mask(kOccluderCells);
  OccluderScratch scratch;  // kept between frames, as the step keeps it in the occluder's state
  for (auto _ : state) {
    const OccluderSquare sq = occluder_square(lm);
    occluder_input(f, sq, input);
    occluder_mask(logits, lm, sq, mask, scratch);
    benchmark::DoNotOptimize(occluder_report_bits(mask, lm, sq));
  }
}
BENCHMARK(BM_OccluderPixelWork)->UseRealTime();

void BM_OneEuro(benchmark::State& state) {
  FaceTracker t;
  std::vector<float> a = test::canonical_landmarks(960, 540, 300).points, b = a;
  for (float& v : b) v += 1.5f;
  int64_t time_ms = 0;
  for (auto _ : state) {
    time_ms += 33;
    benchmark::DoNotOptimize(smooth_landmarks(t, (time_ms / 33) % 2 ? a : b, time_ms));
  }
}
BENCHMARK(BM_OneEuro);

constexpr size_t kIdentityFloats = 256 * 256 * 3;

void BM_IdentityRun(benchmark::State& state) {
  auto session = open_session(test::kModels / "identity.onnx", ExecProvider::kCpu, std::nullopt);
  if (!session) {
    state.SkipWithError(session.error().message.c_str());
    return;
  }
  const std::vector<float> x(kIdentityFloats, 0.5f);
  const std::vector<ort::TensorInput> inputs = {{"x", x, {static_cast<int64_t>(kIdentityFloats)}}};
  const std::vector<std::string> outputs = {"y"};
  for (auto _ : state) {
    auto r = session->run(inputs, outputs);
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kIdentityFloats * sizeof(float)));
}
BENCHMARK(BM_IdentityRun);

void BM_Memcpy(benchmark::State& state) {
  const std::vector<float> x(kIdentityFloats, 0.5f);
  std::vector<float> y(kIdentityFloats);
  for (auto _ : state) {
    std::memcpy(y.data(), x.data(), x.size() * sizeof(float));
    benchmark::DoNotOptimize(y.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kIdentityFloats * sizeof(float)));
}
BENCHMARK(BM_Memcpy);

}  // namespace
