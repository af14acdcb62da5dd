// Writer::append at the recorder's part settings (bit rate w x h x fps x 0.15, key frame every
// 2 x fps, 30 fps), 60 moving frames per iteration including the file's finish. The reference
// row converts the same frames to NV12 only, so the ratio shows what the encoder adds.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "vz/collect/media/nv12.h"
#include "vz/collect/media/writer.h"

namespace {

constexpr int kFrames = 60;

std::vector<std::vector<std::uint8_t>> moving_frames(std::uint32_t w, std::uint32_t h) {
  std::vector<std::vector<std::uint8_t>> frames;
  for (int f = 0; f < kFrames; ++f) {
    std::vector<std::uint8_t> rgba(4 * std::size_t(w) * h);
    for (std::uint32_t y = 0; y < h; ++y) {
      for (std::uint32_t x = 0; x < w; ++x) {
        std::uint8_t* p = &rgba[4 * (std::size_t(y) * w + x)];
        const std::uint32_t u = x + 4 * f, v = y + 2 * f;
        p[0] = static_cast<std::uint8_t>(u ^ v);
        p[1] = static_cast<std::uint8_t>((u * v) >> 6);
        p[2] = static_cast<std::uint8_t>(u + (v >> 1) + ((x * 7919u + y * 104729u) & 15));
        p[3] = 255;
      }
    }
    frames.push_back(std::move(rgba));
  }
  return frames;
}

void BM_WriterAppend(benchmark::State& state) {
  const auto w = static_cast<std::uint32_t>(state.range(0));
  const auto h = static_cast<std::uint32_t>(state.range(1));
  const auto frames = moving_frames(w, h);
  const std::filesystem::path file = std::filesystem::temp_directory_path() /
                                     ("bench_writer_" + std::to_string(::getpid()) + ".mp4");
  const vz::collect::WriterConfig config{static_cast<std::uint32_t>(w * 0.15 * h * 30), 60, false};
  for (auto _ : state) {
    auto writer = vz::collect::Writer::create(file, w, h, 30, config);
    if (!writer) {
      state.SkipWithError(writer.error().c_str());
      return;
    }
    for (int f = 0; f < kFrames; ++f) benchmark::DoNotOptimize(writer->append(frames[f], f * 33));
    if (!std::move(*writer).finish()) state.SkipWithError("finish failed");
  }
  std::filesystem::remove(file);
  state.counters["s_per_frame"] = benchmark::Counter(double(state.iterations()) * kFrames,
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_ConvertOnly(benchmark::State& state) {
  const auto w = static_cast<std::uint32_t>(state.range(0));
  const auto h = static_cast<std::uint32_t>(state.range(1));
  const auto frames = moving_frames(w, h);
  std::vector<std::uint8_t> y(std::size_t(w) * h), uv(std::size_t(w) * h / 2);
  for (auto _ : state) {
    for (int f = 0; f < kFrames; ++f) {
      benchmark::DoNotOptimize(vz::collect::rgba_to_nv12(frames[f], w, h, y, w, uv, w));
    }
  }
  state.counters["s_per_frame"] = benchmark::Counter(double(state.iterations()) * kFrames,
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

BENCHMARK(BM_ConvertOnly)
    ->Name("writer/convert_only")
    ->Args({1280, 720})
    ->Args({1920, 1080})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_WriterAppend)
    ->Name("writer/append")
    ->Args({1280, 720})
    ->Args({1920, 1080})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

}  // namespace
