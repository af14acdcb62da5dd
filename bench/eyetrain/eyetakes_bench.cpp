// The eye take's per-frame paths and its end: the video frame hook idle and collecting (against
// the colour conversion it needs per frame), the eye samples of one camera frame (against
// decoding that frame), and the summary of a four-minute take.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <functional>
#include <random>
#include <unistd.h>
#include <vector>

#include "engine_fixtures.h"
#include "vz/backend/eye_takes.h"
#include "vz/collect/media/nv12.h"
#include "vz/collect/media/video_reader.h"
#include "vz/collect/media/writer.h"
#include "vz/engine/eye_measure.h"
#include "vz/eyetrain/eye_samples.h"

namespace {

namespace fs = std::filesystem;
constexpr std::uint32_t kW = 1280, kH = 720;

fs::path scratch(const char* name) {
  fs::path dir = fs::temp_directory_path() / ("vz-eyetakes-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  return dir / name;
}

std::vector<std::uint8_t> noise(std::size_t bytes) {
  std::vector<std::uint8_t> out(bytes);
  std::mt19937 random(1);
  for (auto& v : out) v = static_cast<std::uint8_t>(random());
  return out;
}

void BM_EmptyCall(benchmark::State& state) {
  const std::vector<std::uint8_t> rgba = noise(std::size_t{kW} * kH * 4);
  std::function<void(std::span<const std::uint8_t>, double)> nothing = [](std::span<const std::uint8_t>, double) {};
  benchmark::DoNotOptimize(nothing);
  double t = 0;
  for (auto _ : state) nothing(rgba, t += 33);
}
BENCHMARK(BM_EmptyCall)->Name("video_hook/720p/empty_call");

// The hook's cost is measured without a training behind it.
void no_training(const vz::backend::EyeTrainingRun&) {}

void BM_HookIdle(benchmark::State& state) {
  const std::vector<std::uint8_t> rgba = noise(std::size_t{kW} * kH * 4);
  auto takes = std::make_shared<vz::backend::EyeTakes>(scratch("idle"), scratch("models"), no_training);
  double t = 0;
  for (auto _ : state) takes->on_video_frame(rgba, t += 33, kW, kH);
}
BENCHMARK(BM_HookIdle)->Name("video_hook/720p/idle");

// Collecting: each frame is converted into the writer's pool, or dropped at once when the encoder
// has no free frame; the counters say how many were written.
void BM_HookCollecting(benchmark::State& state) {
  const std::vector<std::uint8_t> rgba = noise(std::size_t{kW} * kH * 4);
  auto takes = std::make_shared<vz::backend::EyeTakes>(scratch("collecting"), scratch("models"), no_training);
  (void)takes->begin();
  double t = 0;
  std::size_t offered = 0;
  for (auto _ : state) {
    takes->on_video_frame(rgba, t += 34, kW, kH);
    ++offered;
    if (t > 200000) {
      state.PauseTiming();
      takes->discard();
      (void)takes->begin();
      t = 0;
      state.ResumeTiming();
    }
  }
  state.counters["offered"] = static_cast<double>(offered);
  takes->discard();
}
BENCHMARK(BM_HookCollecting)->Name("video_hook/720p/collecting")->Unit(benchmark::kMicrosecond);

void BM_Nv12(benchmark::State& state) {
  const std::vector<std::uint8_t> rgba = noise(std::size_t{kW} * kH * 4);
  std::vector<std::uint8_t> y(std::size_t{kW} * kH), uv(std::size_t{kW} * kH / 2);
  for (auto _ : state) {
    benchmark::DoNotOptimize(vz::collect::rgba_to_nv12(rgba, kW, kH, y, kW, uv, kW));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_Nv12)->Name("video_hook/720p/rgba_to_nv12")->Unit(benchmark::kMicrosecond);

std::vector<float> face() { return vz::engine::test::canonical_landmarks(640, 360, 400).points; }

void BM_EyeSamples(benchmark::State& state) {
  const std::vector<std::uint8_t> rgb = noise(std::size_t{kW} * kH * 3);
  vz::eyetrain::EyeSampleContext context;
  context.take.segs = {vz::engine::Seg{0, 100000, vz::engine::SegKind::kCamera, std::nullopt}};
  context.take.end_ms = 100000;
  context.take.frames = {{1000, face()}};
  for (auto _ : state) {
    benchmark::DoNotOptimize(vz::eyetrain::collect_eye_samples(context, rgb, kW, kH, 1000));
    context.samples.crops.clear();
    context.samples.target_points.clear();
    context.samples.iris_points.clear();
    context.eye_points.clear();
  }
}
BENCHMARK(BM_EyeSamples)->Name("eye_samples/720p/camera_frame")->Unit(benchmark::kMicrosecond);

void BM_DecodeFrame(benchmark::State& state) {
  const fs::path video = scratch("take.mp4");
  {
    auto writer = vz::collect::Writer::create(video, kW, kH, 30, vz::collect::WriterConfig{16'000'000, 60, false});
    const std::vector<std::uint8_t> rgba = noise(std::size_t{kW} * kH * 4);
    for (int i = 0; i < 60; ++i) (void)writer->append(rgba, 33 * i);
    (void)std::move(*writer).finish();
  }
  auto reader = vz::collect::VideoReader::open(video);
  vz::collect::RgbPicture picture;
  for (auto _ : state) {
    auto next = reader->next();
    if (!next || !*next) {
      state.PauseTiming();
      reader = vz::collect::VideoReader::open(video);
      state.ResumeTiming();
      continue;
    }
    benchmark::DoNotOptimize(reader->rgb_into(picture));
  }
}
BENCHMARK(BM_DecodeFrame)->Name("eye_samples/720p/decode_frame")->Unit(benchmark::kMicrosecond);

// 240 s at 30 frames per second through camera, turn, dot and screen cues.
void BM_TakeSummary(benchmark::State& state) {
  vz::engine::Take take;
  const std::vector<float> l = face();
  for (int i = 0; i < 7200; ++i) take.frames.push_back({33.0 * i + (i % 3 == 0 ? 1 : 0), l});
  const vz::engine::SegKind kinds[] = {vz::engine::SegKind::kCamera, vz::engine::SegKind::kTurn,
                                       vz::engine::SegKind::kDot, vz::engine::SegKind::kScreen};
  for (int s = 0; s < 48; ++s) {
    take.segs.push_back({5000.0 * s, 5000.0 * (s + 1), kinds[s % 4],
                         s % 4 == 2 ? std::optional(vz::engine::DotPath{{{0, 0}, {1, 1}}}) : std::nullopt});
  }
  take.end_ms = take.frames.back().t_ms + 1;
  for (auto _ : state) benchmark::DoNotOptimize(vz::engine::take_summary(take));
}
BENCHMARK(BM_TakeSummary)->Name("take_summary/240s")->Unit(benchmark::kMillisecond);

}  // namespace
