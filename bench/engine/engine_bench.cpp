// Frame conversions of the camera engine against a memcpy of the same output bytes.
#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include <algorithm>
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

std::vector<uint8_t> jpeg_of(const Frame& rgb) {
  tjhandle handle = tjInitCompress();
  unsigned char* jpeg = nullptr;
  unsigned long size = 0;
  tjCompress2(handle, rgb.pixels.data(), static_cast<int>(rgb.width), static_cast<int>(rgb.width * 3),
              static_cast<int>(rgb.height), TJPF_RGB, &jpeg, &size, TJSAMP_422, 85, 0);
  std::vector<uint8_t> bytes(jpeg, jpeg + size);
  tjFree(jpeg);
  tjDestroy(handle);
  return bytes;
}

void convert_jpeg(benchmark::State& state, const std::vector<uint8_t>& bytes) {
  state.counters["jpeg_kb"] = static_cast<double>(bytes.size()) / 1024.0;
  convert(state, {vz::capture::PixelFormat::kMjpeg, 1920, 1080, 0, bytes});
}

// The byte ramp: nearly every coefficient is busy (a worst case far beyond camera pictures).
void BM_Mjpeg1080p(benchmark::State& state) { convert_jpeg(state, jpeg_of(pattern(1920, 1080, 3))); }
BENCHMARK(BM_Mjpeg1080p)->Unit(benchmark::kMillisecond)->UseRealTime();

// A camera-like picture: smooth shading, a few edges and a little sensor noise.
void BM_Mjpeg1080pCameraLike(benchmark::State& state) {
  Frame rgb(std::vector<uint8_t>(1920 * 1080 * 3), 1920, 1080, 3);
  uint32_t noise = 12345;
  for (uint64_t y = 0; y < 1080; ++y) {
    for (uint64_t x = 0; x < 1920; ++x) {
      noise = noise * 1664525u + 1013904223u;
      const int grain = static_cast<int>(noise >> 29) - 4;
      const bool block = (x / 240 + y / 180) % 2 == 0;
      for (uint64_t c = 0; c < 3; ++c) {
        const int base = static_cast<int>((x * (c + 1) / 16 + y / 8) % 200) + (block ? 40 : 0);
        rgb.pixels[(y * 1920 + x) * 3 + c] = static_cast<uint8_t>(std::clamp(base + grain, 0, 255));
      }
    }
  }
  convert_jpeg(state, jpeg_of(rgb));
}
BENCHMARK(BM_Mjpeg1080pCameraLike)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
