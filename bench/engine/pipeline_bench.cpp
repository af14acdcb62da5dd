// The whole camera pipeline at 1280x720: BGRA frames from the fake capture backend go through
// the track stage (stand-in models), the hair stage and the editor stage. BM_Pipeline720p draws with
// the fake renderer, whose look holds a graph key so it runs on every frame (target ratio at most
// 0.25); BM_Pipeline720pLook draws a full look (shape, skin, make-up, eye contact, light) with
// the product's look renderer on the renderer chosen for the machine (the CPU one beside lavapipe),
// target 30 frames a second out; BM_Pipeline720pLookBusy the same with eight busy loops of other
// work beside it (started and ended by the benchmark), target 25; BM_Pipeline720pVulkan the look
// on the Vulkan renderer whatever the device.
// Each frame is handed over as soon as the previous one has come out of the editor stage, so the
// figure is the time a frame spends in all stages together (no overlap between stages is
// counted). Reference: the 33.3 ms of a 30 fps frame.
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "engine_fixtures.h"
#include "fakes/fake_capture.h"
#include "fakes/fake_neighbours.h"
#include "vz/bench/busy_loops.h"
#include "vz/engine/graph_renderer.h"
#include "vz/engine/run.h"

namespace vz::engine {
namespace {

using namespace std::chrono_literals;

constexpr uint32_t kWidth = 1280, kHeight = 720;
constexpr double kFrameMs = 1000.0 / 30.0;

// Counts the frames the editor stage hands to the frame hook.
struct Outlet {
  std::mutex lock;
  std::condition_variable changed;
  uint64_t frames = 0;

  // Waits until more than `seen` frames came out; false after `limit`.
  bool wait_past(uint64_t seen, std::chrono::milliseconds limit) {
    std::unique_lock guard(lock);
    return changed.wait_for(guard, limit, [&] { return frames > seen; });
  }
  uint64_t count() {
    std::lock_guard guard(lock);
    return frames;
  }
};

enum class Drawn { kFake, kChosen, kVulkan };

void run_pipeline(benchmark::State& state, Drawn drawn, unsigned busy_loops = 0) {
  const bool real_look = drawn != Drawn::kFake;
  test::FakeNeighbours fakes;
  auto backend = std::make_shared<test::FakeCaptureBackend>();
  backend->device_list = {{"cam", "Cam", false}};
  backend->default_id = "cam";
  backend->frames_at_open = 0;
  backend->frame_width = kWidth;
  backend->frame_height = kHeight;

  EngineConfig config;
  config.models_dir = test::kModels;
  config.width = kWidth;
  config.height = kHeight;
  std::shared_ptr<const Neighbours> neighbours = fakes.make();
  if (real_look) {
    auto real = std::make_shared<Neighbours>(*neighbours);
    real->renderer.look_changes_picture = graph_look_changes_picture;
    real->renderer.make_gpu_renderer = drawn == Drawn::kVulkan ? make_vulkan_graph_renderer : make_graph_renderer;
    neighbours = real;
  }
  auto engine = std::make_shared<Engine>(config, neighbours, backend);
  auto tracker = load_face_models(test::kModels);
  auto head = HeadDetector::load(test::kModels / "head_n.onnx");
  if (!tracker || !head) {
    state.SkipWithError("the stand-in models are missing");
    return;
  }
  RunContext context{engine, std::move(*tracker), std::move(*head), {}};
  *engine->renderer.lock().value() = LookRenderer(engine->neighbours);
  if (real_look) {
    engine->set_params({{"face.jaw.width", -40},
                        {"skin.smooth.blemish", 60},
                        {"skin.smooth.even", 40},
                        {"light.brightness", 20},
                        {"skin.retouch.fixshadow", 30},
                        {"makeup.lips.shade", "red"},
                        {"makeup.lips.amount", 60},
                        {"makeup.blush.shade", "peach"},
                        {"makeup.blush.amount", 50},
                        {"face.eyes.contact", 100}});
  } else {
    engine->set_params({{"test.effect", 1}});
  }
  engine->enabled = true;

  auto outlet = std::make_shared<Outlet>();
  *engine->frame_hook.lock().value() = std::make_shared<const FrameHook>([outlet](const FrameView&) {
    {
      std::lock_guard guard(outlet->lock);
      ++outlet->frames;
    }
    outlet->changed.notify_all();
  });

  // A picture with some structure, so the converters and the detectors see no flat field.
  std::vector<uint8_t> pixels(uint64_t{kWidth} * kHeight * 4);
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>((i * 7) ^ (i >> 11));
  capture::RawFrame frame;
  frame.format = capture::PixelFormat::kBgra;
  frame.width = kWidth;
  frame.height = kHeight;
  frame.bytes_per_line = kWidth * 4;
  frame.data = pixels;

  engine->set_flag(true);
  std::jthread camera([&context](std::stop_token stop) { camera_thread(context, stop); });
  // Feed until a frame comes out, with the look's renderer built (on its own thread) when there is
  // a look: the camera is open and every stage is warm.
  auto look_built = [&] { return (*engine->renderer.lock().value())->built(); };
  bool ready = false;
  const auto warm_deadline = std::chrono::steady_clock::now() + 60s;
  while (!ready && std::chrono::steady_clock::now() < warm_deadline) {
    const uint64_t seen = outlet->count();
    backend->deliver(frame);
    ready = outlet->wait_past(seen, 50ms) && (!real_look || look_built());
  }
  if (!ready) {
    state.SkipWithError("no frame came out of the pipeline");
  } else {
    uint64_t resent = 0;
    const vz::bench::BusyLoops others(busy_loops);
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
      const uint64_t seen = outlet->count();
      backend->deliver(frame);
      // A frame the camera loop dropped (it never does while one is in flight) is sent again.
      while (!outlet->wait_past(seen, 1s)) {
        backend->deliver(frame);
        ++resent;
      }
    }
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    const double per_frame = ms / static_cast<double>(state.iterations());
    state.counters["ms_per_frame"] = per_frame;
    state.counters["fps_out"] = 1000.0 / per_frame;
    state.counters["ratio_to_33ms"] = per_frame / kFrameMs;
    state.counters["resent"] = static_cast<double>(resent);
    // Where the time goes: stage means over the frames of the last seconds.
    double track = 0, head_ms = 0, landmarks = 0, occluder = 0, render = 0, output = 0, with_face = 0;
    std::size_t n = 0;
    for (const auto& [at, times] : **engine->timing_window.lock()) {
      track += times.track_ms, head_ms += times.head_ms, landmarks += times.landmarks_ms;
      occluder += times.occluder_ms, render += times.eye_render_ms, output += times.output_ms;
      with_face += times.has_crop ? 1.0 : 0.0;
      ++n;
    }
    if (n > 0) {
      const double frames = static_cast<double>(n);
      state.counters["track_ms"] = track / frames;
      state.counters["head_ms"] = head_ms / frames;
      state.counters["landmarks_ms"] = landmarks / frames;
      state.counters["occluder_ms"] = occluder / frames;
      state.counters["render_ms"] = render / frames;
      state.counters["capture_to_out_ms"] = output / frames;
      state.counters["face_frames"] = with_face / frames;  // share of frames whose head was known
    }
    if (real_look && fakes.render_calls->size() > 0) state.SkipWithError("the fake renderer drew instead");
  }
  // Let the run end (nobody needs frames any more), then stop the camera thread.
  engine->set_flag(false);
  camera.request_stop();
  camera.join();
}
void BM_Pipeline720p(benchmark::State& state) { run_pipeline(state, Drawn::kFake); }
void BM_Pipeline720pLook(benchmark::State& state) { run_pipeline(state, Drawn::kChosen); }
void BM_Pipeline720pLookBusy(benchmark::State& state) { run_pipeline(state, Drawn::kChosen, 8); }
void BM_Pipeline720pVulkan(benchmark::State& state) { run_pipeline(state, Drawn::kVulkan); }
BENCHMARK(BM_Pipeline720p)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(BM_Pipeline720pLook)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(BM_Pipeline720pLookBusy)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(BM_Pipeline720pVulkan)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

}  // namespace
}  // namespace vz::engine
