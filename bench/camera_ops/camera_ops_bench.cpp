// The preview's H.264 round trip (convert, encode, decode, back to RGBA) per x264 preset against
// the 33.3 ms of one frame at 30 fps, and the long poll's body build against a plain copy of the
// same bytes.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "vz/app/devices/call_codec.h"
#include "vz/app/devices/frame_scheme.h"

namespace {

using vz::app::PreviewFrame;

constexpr double kFrameMs = 1000.0 / 30.0;

// A moving picture: a smooth gradient with a bright square sliding over it, plus mild noise.
std::vector<std::shared_ptr<const std::vector<std::uint8_t>>> clip(std::uint32_t w, std::uint32_t h, int frames) {
  std::mt19937 random(7);
  std::vector<std::shared_ptr<const std::vector<std::uint8_t>>> out;
  for (int f = 0; f < frames; ++f) {
    std::vector<std::uint8_t> p(static_cast<std::size_t>(w) * h * 4);
    for (std::uint32_t y = 0; y < h; ++y) {
      for (std::uint32_t x = 0; x < w; ++x) {
        std::uint8_t* px = &p[(static_cast<std::size_t>(y) * w + x) * 4];
        const bool square = x >= 40u + f * 4 && x < 200u + f * 4 && y >= h / 4 && y < h / 2;
        const int noise = static_cast<int>(random() % 9) - 4;
        px[0] = static_cast<std::uint8_t>(square ? 230 : (x * 200 / w + noise) & 0xFF);
        px[1] = static_cast<std::uint8_t>(square ? 190 : (y * 200 / h + noise) & 0xFF);
        px[2] = static_cast<std::uint8_t>(square ? 160 : 90);
        px[3] = 255;
      }
    }
    out.push_back(std::make_shared<const std::vector<std::uint8_t>>(std::move(p)));
  }
  return out;
}

// One frame through the sink per iteration; "frame_share" is the mean time over the 33.3 ms frame.
void BM_RoundTrip(benchmark::State& state, std::uint32_t w, std::uint32_t h, std::uint8_t step, const char* preset) {
  auto slot = std::make_shared<vz::app::PreviewSlot>();
  vz::app::CallPreview preview(slot, vz::app::call_quality_values(step).kbps,
                               vz::app::CallCodecOptions{"libx264", preset});
  const auto frames = clip(w, h, 30);
  preview.take(PreviewFrame{frames[0], 0, w, h});  // builds the codec
  std::size_t i = 0;
  double total_ms = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    preview.take(PreviewFrame{frames[i++ % frames.size()], 1, w, h});
    total_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  }
  if (preview.disabled()) state.SkipWithError("the codec failed");
  state.counters["frame_share"] = total_ms / static_cast<double>(state.iterations()) / kFrameMs;
}
BENCHMARK_CAPTURE(BM_RoundTrip, 640x360_step8_ultrafast, 640, 360, 8, "ultrafast")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RoundTrip, 1280x720_step16_ultrafast, 1280, 720, 16, "ultrafast")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RoundTrip, 1280x720_step16_superfast, 1280, 720, 16, "superfast")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RoundTrip, 1280x720_step16_veryfast, 1280, 720, 16, "veryfast")->Unit(benchmark::kMillisecond);

// The poll's answer for a queued 1280x720 frame: one allocation and one copy.
void BM_PreviewBody(benchmark::State& state) {
  vz::app::PreviewSlot slot;
  slot.publish(PreviewFrame{clip(1280, 720, 1)[0], 5, 1280, 720});
  for (auto _ : state) {
    vz::app::FrameResponse response = vz::app::preview_response(slot, "after=0");
    benchmark::DoNotOptimize(response.body.data());
  }
}
BENCHMARK(BM_PreviewBody)->Name("preview_protocol/1280x720/body")->Unit(benchmark::kMicrosecond);

// The reference: a fresh buffer of the same size filled by memcpy.
void BM_PreviewMemcpy(benchmark::State& state) {
  const auto pixels = clip(1280, 720, 1)[0];
  for (auto _ : state) {
    std::vector<std::uint8_t> body(20 + pixels->size());
    std::memcpy(body.data() + 20, pixels->data(), pixels->size());
    benchmark::DoNotOptimize(body.data());
  }
}
BENCHMARK(BM_PreviewMemcpy)->Name("preview_protocol/1280x720/memcpy")->Unit(benchmark::kMicrosecond);

}  // namespace
