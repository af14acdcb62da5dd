// graph_frame's CPU side on a 1280x720 frame with a full look, against a memcpy of the same frame;
// resolve_look on a 100-key look, against copying that look.
#include <benchmark/benchmark.h>

#include <cstring>

#include "vz/graph/frame.h"
#include "vz/test_graph/synthetic_face.h"

namespace {

using namespace vz::graph;

constexpr uint32_t kW = 1280, kH = 720;

// Takes the frame and does nothing: only the CPU side is measured.
class NullSink final : public RenderSink {
 public:
  std::expected<void, std::string> render_frame(std::span<uint8_t> pixels, uint32_t, uint32_t,
                                                const RenderInput& input) override {
    benchmark::DoNotOptimize(pixels.data());
    benchmark::DoNotOptimize(input.uniforms);
    return {};
  }
  std::optional<float> last_gpu_ms() const override { return std::nullopt; }
};

LookParams full_look() {
  return vz::test_graph::look_from_json(R"({
    "face.size.amount": -20, "face.jaw.width": -30, "face.nose.width": -25, "face.eyes.size": 20,
    "face.eyes.pupils": 15, "face.symmetry.amount": 40, "face.balance.symmetry": 30, "face.chin.length": 10,
    "face.mouth.fullness": 20, "face.brows.lift": 15,
    "face.liquify.strokes": [{"size": 0.08, "points": [[0.3, 0.7], [0.32, 0.69]]},
                             {"size": 0.1, "points": [[0.7, 0.7], [0.66, 0.68]]}],
    "makeup.style.preset": "softglam", "makeup.style.amount": 100,
    "skin.smooth.blemish": 40, "skin.retouch.onetouch": 50, "light.brightness": 10,
    "face.eyes.contact": 100})");
}

LookParams hundred_keys() {
  LookParams look = full_look();
  for (std::string_view key : kFaceParamKeys) look.set(key, 10);
  for (int i = 0; look.size() < 100; ++i) look.set("unknown.key." + std::to_string(i), i);
  return look;
}

struct Scene {
  vz::test_graph::FacePose pose;
  Landmarks lm;
  vz::test_graph::Picture pic;
  std::vector<uint8_t> mask;
  Scene() {
    pose.scale = 22;
    pose.shift = {640, 360};
    pose.iris_radius = 5;
    lm = vz::test_graph::synthetic_landmarks(pose);
    pic = vz::test_graph::painted_face(lm, kW, kH);
    mask.assign(256 * 256, 0);
    for (int y = 180; y < 256; ++y)
      for (int x = 40; x < 120; ++x) mask[y * 256 + x] = 255;  // a hand over the chin
  }
};

void BM_GraphFrame(benchmark::State& state) {
  Scene scene;
  GpuRenderer renderer(std::make_unique<NullSink>());
  const LookParams look = full_look();
  const OccluderMask mask{scene.mask.data(), scene.mask.size(), 440, 160, 840, 560, 256};
  double t = 0;
  for (auto _ : state) {
    auto drawn = graph_frame(renderer, scene.pic.rgba, kW, kH, &scene.lm, &mask, look, t += 33.3);
    benchmark::DoNotOptimize(drawn);
  }
}

// The same without an occluder mask: the share of the occluder square.
void BM_GraphFrameNoOccluder(benchmark::State& state) {
  Scene scene;
  GpuRenderer renderer(std::make_unique<NullSink>());
  const LookParams look = full_look();
  double t = 0;
  for (auto _ : state) {
    auto drawn = graph_frame(renderer, scene.pic.rgba, kW, kH, &scene.lm, nullptr, look, t += 33.3);
    benchmark::DoNotOptimize(drawn);
  }
}

void BM_OccluderUpdate(benchmark::State& state) {
  Scene scene;
  OccluderHistory h;
  const OccluderMask mask{scene.mask.data(), scene.mask.size(), 440, 160, 840, 560, 256};
  for (auto _ : state) {
    update_occluder(h, &mask, true, 33.3f);
    benchmark::DoNotOptimize(h.grid.data());
  }
}

void BM_OccluderPack(benchmark::State& state) {
  Scene scene;
  OccluderHistory h;
  const OccluderMask mask{scene.mask.data(), scene.mask.size(), 440, 160, 840, 560, 256};
  update_occluder(h, &mask, true, 33.3f);
  Uniforms u;
  for (auto _ : state) {
    pack_occluder(h, true, float(state.range(0)), u);
    benchmark::DoNotOptimize(h.packed.data());
  }
}

void BM_FrameMemcpy(benchmark::State& state) {
  Scene scene;
  std::vector<uint8_t> copy(scene.pic.rgba.size());
  for (auto _ : state) {
    std::memcpy(copy.data(), scene.pic.rgba.data(), copy.size());
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
  }
}

void BM_ResolveLook(benchmark::State& state) {
  const LookParams look = hundred_keys();
  ResolvedLook out;
  for (auto _ : state) {
    resolve_look(look, out);
    benchmark::DoNotOptimize(out);
  }
}

void BM_CopyLook(benchmark::State& state) {
  const LookParams look = hundred_keys();
  for (auto _ : state) {
    LookParams copy = look;
    benchmark::DoNotOptimize(copy);
  }
}

BENCHMARK(BM_FrameMemcpy);
BENCHMARK(BM_GraphFrame);
BENCHMARK(BM_GraphFrameNoOccluder);
BENCHMARK(BM_OccluderUpdate);
BENCHMARK(BM_OccluderPack)->Arg(0)->Arg(35);
BENCHMARK(BM_CopyLook);
BENCHMARK(BM_ResolveLook);

}  // namespace
