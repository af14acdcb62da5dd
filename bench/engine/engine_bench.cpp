// Frame conversions of the camera engine against a memcpy of the same output bytes.
#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include <cstring>
#include <vector>

#include "vz/capture/pixels.h"
#include "vz/engine/convert.h"

namespace {

using vz::engine::Frame;

Frame pattern(uint64_t w, uint64_t h, uint64_t c) {
  Frame f(std::vector<uint8_t>(w * h * c), w, h, c);
  for (std::size_t i = 0; i < f.pixels.size(); ++i) f.pixels[i] = static_cast<uint8_t>(i * 7);
  return f;
}

void BM_MemcpyBytes(benchmark::State& state) {
  const std::size_t bytes = static_cast<std::size_t>(state.range(0));
  std::vector<uint8_t> a(bytes, 1), b(bytes);
  for (auto _ : state) {
    std::memcpy(b.data(), a.data(), bytes);
    benchmark::DoNotOptimize(b.data());
  }
}
BENCHMARK(BM_MemcpyBytes)->Arg(1280 * 720 * 4)->Arg(1920 * 1080 * 4)->Unit(benchmark::kMillisecond);

void BM_ConvertChannels3To4_720p(benchmark::State& state) {
  Frame rgb = pattern(1280, 720, 3);
  for (auto _ : state) benchmark::DoNotOptimize(vz::engine::convert_channels(rgb, 4));
}
BENCHMARK(BM_ConvertChannels3To4_720p)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ResizeFrame_720pTo360p(benchmark::State& state) {
  Frame rgba = pattern(1280, 720, 4);
  for (auto _ : state) benchmark::DoNotOptimize(vz::engine::resize_frame(rgba, 640, 360));
}
BENCHMARK(BM_ResizeFrame_720pTo360p)->Unit(benchmark::kMillisecond)->UseRealTime();

void convert(benchmark::State& state, vz::capture::RawFrame frame) {
  std::vector<uint8_t> rgba;
  for (auto _ : state) {
    bool ok = vz::capture::convert_to_rgba(frame, rgba);
    benchmark::DoNotOptimize(ok);
  }
}

void BM_Yuyv1080p(benchmark::State& state) {
  std::vector<uint8_t> yuyv(1920 * 1080 * 2, 128);
  convert(state, {vz::capture::PixelFormat::kYuyv, 1920, 1080, 1920 * 2, yuyv});
}
BENCHMARK(BM_Yuyv1080p)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Nv121080p(benchmark::State& state) {
  std::vector<uint8_t> nv12(1920 * 1080 * 3 / 2, 128);
  convert(state, {vz::capture::PixelFormat::kNv12, 1920, 1080, 1920, nv12});
}
BENCHMARK(BM_Nv121080p)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Mjpeg1080p(benchmark::State& state) {
  Frame rgb = pattern(1920, 1080, 3);
  tjhandle handle = tjInitCompress();
  unsigned char* jpeg = nullptr;
  unsigned long size = 0;
  tjCompress2(handle, rgb.pixels.data(), 1920, 1920 * 3, 1080, TJPF_RGB, &jpeg, &size, TJSAMP_422, 85, 0);
  std::vector<uint8_t> bytes(jpeg, jpeg + size);
  tjFree(jpeg);
  tjDestroy(handle);
  convert(state, {vz::capture::PixelFormat::kMjpeg, 1920, 1080, 0, bytes});
}
BENCHMARK(BM_Mjpeg1080p)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
