// The camera's frame path against a memcpy of one 1080p BGRA frame, in one run: read each row's
// time as a ratio of BM_MemcpyBgra1080. Budgets: each conversion at most 8 ms a frame (a quarter
// of a 30 fps frame); the same-format forward (one copy into an output buffer) at most 1.5× the
// memcpy.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "vz/camera/convert.h"
#include "vz/camera/formats.h"

namespace {

using namespace vz::camera;

struct Picture {
  explicit Picture(const CameraFormat& format) : bytes(packed_size(format), 0) {
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 4096);
    view = packed_view(format, bytes.data());
  }
  std::vector<std::uint8_t> bytes;
  ImageView view;
};

constexpr CameraFormat kBgra1080{kPixelBGRA, 1920, 1080};

void BM_MemcpyBgra1080(benchmark::State& state) {
  Picture from(kBgra1080), to(kBgra1080);
  for (auto _ : state) {
    std::memcpy(to.bytes.data(), from.bytes.data(), from.bytes.size());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * from.bytes.size()));
}
BENCHMARK(BM_MemcpyBgra1080)->Unit(benchmark::kMillisecond);

void BM_ForwardSameFormat(benchmark::State& state) {
  Picture from(kBgra1080), to(kBgra1080);
  for (auto _ : state) {
    benchmark::DoNotOptimize(copy_image(from.view, to.view));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * from.bytes.size()));
}
BENCHMARK(BM_ForwardSameFormat)->Unit(benchmark::kMillisecond);

void BM_Bgra1080ToNv12At720(benchmark::State& state) {
  Picture from(kBgra1080), to(CameraFormat{kPixel420v, 1280, 720});
  ImageConverter converter;
  for (auto _ : state) {
    benchmark::DoNotOptimize(converter.transfer(from.view, to.view));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_Bgra1080ToNv12At720)->Unit(benchmark::kMillisecond);

void BM_Bgra1280x1024LetterboxedTo1080(benchmark::State& state) {
  Picture from(CameraFormat{kPixelBGRA, 1280, 1024}), to(kBgra1080);
  ImageConverter converter;
  for (auto _ : state) {
    benchmark::DoNotOptimize(converter.transfer(from.view, to.view));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_Bgra1280x1024LetterboxedTo1080)->Unit(benchmark::kMillisecond);

}  // namespace
