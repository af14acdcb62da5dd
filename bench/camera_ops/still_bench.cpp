// The still face's two steps on a 1280x720 camera picture whose face is 400 pixels high (a 720
// pixel square, resampled to 1024 x 1024): the crop and its JPEG, each per call, against a copy
// of the crop's output bytes in the same run. Together they should stay under 40 ms.
#include <benchmark/benchmark.h>

#include <array>
#include <cstring>
#include <random>
#include <vector>

#include "vz/backend/still.h"

namespace {

constexpr uint32_t kWidth = 1280, kHeight = 720;

const std::vector<uint8_t>& camera_picture() {
  static const std::vector<uint8_t> picture = [] {
    std::vector<uint8_t> rgba(std::size_t{kWidth} * kHeight * 4);
    std::mt19937 random(1);
    for (auto& v : rgba) v = static_cast<uint8_t>(random() & 0xff);
    return rgba;
  }();
  return picture;
}

std::vector<std::array<float, 2>> face() {
  std::vector<std::array<float, 2>> points(478);
  for (std::size_t i = 0; i < points.size(); ++i) {
    points[i] = {440.0f + 400.0f * static_cast<float>(i % 22) / 21.0f,
                 160.0f + 400.0f * static_cast<float>(i / 22) / 21.0f};
  }
  return points;
}

void BM_FaceCrop(benchmark::State& state) {
  const auto points = face();
  for (auto _ : state) {
    auto crop = vz::backend::face_crop(camera_picture(), kWidth, kHeight, points);
    if (!crop) state.SkipWithError(crop.error().c_str());
    benchmark::DoNotOptimize(crop);
  }
}
BENCHMARK(BM_FaceCrop)->Name("face_crop+encode_jpeg/1024")->Unit(benchmark::kMillisecond);

void BM_EncodeJpeg(benchmark::State& state) {
  std::vector<uint8_t> rgb(std::size_t{1024} * 1024 * 3);
  std::mt19937 random(2);
  for (auto& v : rgb) v = static_cast<uint8_t>(random() & 0xff);
  for (auto _ : state) {
    auto jpeg = vz::backend::encode_jpeg(rgb, 1024);
    if (!jpeg) state.SkipWithError(jpeg.error().c_str());
    benchmark::DoNotOptimize(jpeg);
  }
}
BENCHMARK(BM_EncodeJpeg)->Name("encode_jpeg/1024")->Unit(benchmark::kMillisecond);

// Reference: copying the crop's RGB output once.
void BM_CopyOutput(benchmark::State& state) {
  std::vector<uint8_t> from(std::size_t{1024} * 1024 * 3, 7), to(from.size());
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), from.size());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_CopyOutput)->Name("memcpy/1024x1024x3")->Unit(benchmark::kMillisecond);

}  // namespace
