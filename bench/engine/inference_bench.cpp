// Per-frame costs of the tracking pixel work, the occluder's pre- and post-processing, the landmark
// filter and the ONNX Runtime call overhead, each beside a reference measured in the same run:
//   BM_FrameCopy             a plain copy of the 1080p RGBA frame (the floor of any pixel pass)
//   BM_TrackerPixelWork      crop_roi n 128 zero + n 256 clamp + letterbox_rows; budget 2 ms a frame
//   BM_LetterboxRows*        parallel against its own single-thread run (speed-up ratio)
//   BM_OccluderPixelWork     box filter at k = 4, softmax, masks and report; budget 3 ms a frame
//   BM_OneEuro               the filter over 956 values
//   BM_IdentityRun / BM_Memcpy   ONNX Runtime's call overhead against copying the same bytes
//   BM_RealFace*             the converted face models on a 1280 x 720 frame holding a real face:
//                            detection, one landmark run, and the whole tracker step while tracking
//                            (target: 5 ms a frame), against BM_RealFaceCropOnly, the landmark crop
//                            alone in the same run
#include <benchmark/benchmark.h>

#include <cstring>
#include <optional>

#include "vz/core/process.h"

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

// The astronaut portrait (python3-skimage) scaled to 720 x 720 in the middle of a grey 1280 x 720 frame.
const Frame* real_face_frame() {
  static const std::optional<Frame> frame = []() -> std::optional<Frame> {
    auto run = vz::core::run_capture({"ffmpeg", "-hide_banner", "-loglevel", "error", "-i",
                                      "/usr/lib/python3/dist-packages/skimage/data/astronaut.png", "-vf",
                                      "scale=720:720,pad=1280:720:280:0:0x707070", "-f", "rawvideo", "-pix_fmt",
                                      "rgb24", "-"});
    if (!run || !run->status.success() || run->out.size() != 1280u * 720 * 3) return std::nullopt;
    return Frame(std::vector<uint8_t>(run->out.begin(), run->out.end()), 1280, 720, 3);
  }();
  return frame ? &*frame : nullptr;
}

// A tracker on the converted models that is tracking the face of real_face_frame().
std::optional<FaceTracker> real_tracker(benchmark::State& state) {
  const Frame* f = real_face_frame();
  auto tracker = load_face_models(VZ_FACE_MODELS_DIR);
  if (!f || !tracker) {
    state.SkipWithError(!f ? "no astronaut frame (ffmpeg, python3-skimage)" : tracker.error().message.c_str());
    return std::nullopt;
  }
  auto first = track_face(*tracker, *f, 0);
  if (!first || !first->has_value()) {
    state.SkipWithError("the tracker finds no face on the astronaut frame");
    return std::nullopt;
  }
  return std::move(*tracker);
}

void BM_RealFaceDetection(benchmark::State& state) {
  auto t = real_tracker(state);
  if (!t) return;
  for (auto _ : state) benchmark::DoNotOptimize(detect_face(*t, *real_face_frame()));
}
BENCHMARK(BM_RealFaceDetection)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_RealFaceLandmarkRun(benchmark::State& state) {
  auto t = real_tracker(state);
  if (!t) return;
  std::vector<float> input(256 * 256 * 3);
  crop_roi_into(*real_face_frame(), t->roi, 256, OutsideMode::kClamp, input);
  for (float& v : input) v /= 255.0f;
  const ort::TensorInput in{"input_12", input, {1, 256, 256, 3}};
  const std::string names[] = {"Identity", "Identity_1"};
  for (auto _ : state) benchmark::DoNotOptimize(t->landmark_session.run(std::span(&in, 1), names));
}
BENCHMARK(BM_RealFaceLandmarkRun)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_RealFaceTrackerStep(benchmark::State& state) {
  auto t = real_tracker(state);
  if (!t) return;
  int64_t time_ms = 0;
  for (auto _ : state) {
    time_ms += 33;
    auto r = track_face(*t, *real_face_frame(), time_ms);
    if (!r || !r->has_value()) {
      state.SkipWithError("the face was lost");
      break;
    }
  }
}
BENCHMARK(BM_RealFaceTrackerStep)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_RealFaceCropOnly(benchmark::State& state) {
  auto t = real_tracker(state);
  if (!t) return;
  std::vector<float> input(256 * 256 * 3);
  for (auto _ : state)
    benchmark::DoNotOptimize(crop_roi_into(*real_face_frame(), t->roi, 256, OutsideMode::kClamp, input));
}
BENCHMARK(BM_RealFaceCropOnly)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
