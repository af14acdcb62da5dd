// The eye-contact model's own pixel work beside the model run it surrounds:
//   BM_EyeRunPixels     EyeModel::run minus the model (patch fill and the one-output blend) on a
//                       1920 x 1080 frame with a 200 px eye; budget 1 ms a frame. The stand-in's
//                       run time is the counter model_ms.
//   BM_EyeRunPixelsOneThread  the same on one thread, the figure that stays steady on a busy machine.
#include <benchmark/benchmark.h>
#include <oneapi/tbb/global_control.h>

#include <algorithm>
#include <cmath>

#include "engine_fixtures.h"
#include "vz/engine/eye_model.h"

namespace {

using namespace vz::engine;

// --- eye contact ---------------------------------------------------------------------------------

Frame eye_bench_frame() {
  Frame f = test::uniform_frame(1920, 1080, 4, {0, 0, 0});
  for (size_t i = 0; i < f.pixels.size(); ++i) f.pixels[i] = static_cast<uint8_t>((i * 2654435761u) >> 24);
  return f;
}

void eye_run_pixels(benchmark::State& state) {
  auto model = load_eye_model(test::kModels / "eye_y_inverse.onnx", ExecProvider::kCpu, std::nullopt);
  if (!model) {
    state.SkipWithError(model.error().message.c_str());
    return;
  }
  // The canonical face 1196 px wide has eyes about 200 px from corner to corner.
  const FaceLandmarks face = test::canonical_landmarks(960, 540, 1196);
  const Frame original = eye_bench_frame();
  Frame frame = original.clone();
  double model_ms = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::copy(original.pixels.begin(), original.pixels.end(), frame.pixels.begin());
    model->strength = 1.0f;
    model->last_t.reset();
    state.ResumeTiming();
    auto ran = model->run(frame.pixels, frame.width, frame.height, &face, 1.0f, 0);
    if (!ran) {
      state.SkipWithError(ran.error().message.c_str());
      return;
    }
    state.SetIterationTime((model->last_total_ms - model->last_model_ms) / 1000.0);
    model_ms += model->last_model_ms;
  }
  state.counters["model_ms"] = benchmark::Counter(model_ms / static_cast<double>(state.iterations()));
  state.counters["eye_px"] = std::hypot(face.x(33) - face.x(133), face.y(33) - face.y(133));
}
void BM_EyeRunPixels(benchmark::State& state) { eye_run_pixels(state); }
BENCHMARK(BM_EyeRunPixels)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_EyeRunPixelsOneThread(benchmark::State& state) {
  const tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
  eye_run_pixels(state);
}
BENCHMARK(BM_EyeRunPixelsOneThread)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
