// select_windows against reading the same track (the selection must not cost more than the load),
// the guided picking with a full service history, and the still picture against a bare JPEG encode.
#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>

#include "vz/collect/media/jpeg.h"
#include "vz/collect/select/select.h"
#include "vz/collect/upload/stills.h"
#include "vz/core/splitmix64.h"

namespace {

namespace fs = std::filesystem;
using namespace vz::collect;

// A tracked face that moves a little, at 30 fps.
Track moving_track(std::uint64_t n) {
  Track t;
  t.fps = 30;
  t.w = 1280;
  t.h = 720;
  t.n = n;
  TrackCols& c = t.cols;
  vz::core::SplitMix64 random(7);
  for (std::uint64_t i = 0; i < n; ++i) {
    const double wobble = random.unit_f64();
    c.pts_ms.push_back(static_cast<double>(i) * 1000.0 / 30);
    c.head.push_back(std::array<double, 4>{0.3 + 0.01 * wobble, 0.2, 0.7, 0.8});
    c.head_p.push_back(0.9);
    c.crop_x.push_back(std::nullopt);
    c.fade.push_back(std::nullopt);
    c.face.push_back(true);
    c.yaw.push_back(40 * std::sin(static_cast<double>(i) / 200));
    c.pitch.push_back(10 * std::cos(static_cast<double>(i) / 300));
    c.roll.push_back(0.0);
    c.face_h.push_back(0.3);
    c.cx.push_back(0.5);
    c.cy.push_back(0.5);
    c.face_luma.push_back(0.4 + 0.2 * wobble);
    c.bg_luma.push_back(0.4);
    c.motion.push_back(0.3 * wobble);
  }
  return t;
}

SelectPart part_of(Track track, std::uint64_t number) {
  const double seconds = static_cast<double>(track.n) / track.fps;
  vz::core::Json doc = {{"segments", {{{"name", "call"}, {"start", 0}, {"end", seconds}, {"bins", {"talking"}}}}}};
  return SelectPart{std::move(doc), number, std::move(track), seconds};
}

const fs::path& track_file() {
  static const fs::path file = [] {
    fs::path path = fs::temp_directory_path() / "vz-select-bench-track.json";
    (void)moving_track(36000).save(path);
    return path;
  }();
  return file;
}

void BM_TrackLoad(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(Track::load(track_file()));
}
BENCHMARK(BM_TrackLoad)->Unit(benchmark::kMillisecond);

void BM_SelectCollect(benchmark::State& state) {
  std::vector<SelectPart> parts;
  for (std::uint64_t p = 0; p < 3; ++p) parts.push_back(part_of(moving_track(12000), p));
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        select_windows("20260317-091500_auto", RecordingKind::kCollect, parts, std::nullopt, std::nullopt));
  }
}
BENCHMARK(BM_SelectCollect)->Unit(benchmark::kMillisecond);

// 2,400 candidates against 1,000 service condition lists.
void BM_SelectGuidedFullHistory(benchmark::State& state) {
  const std::vector<SelectPart> parts{part_of(moving_track(36120), 0)};
  Core core;
  vz::core::SplitMix64 random(3);
  for (int i = 0; i < 1000; ++i) {
    std::vector<double> cond;
    for (int k = 0; k < 7; ++k) cond.push_back(random.unit_f64());
    core.conds.push_back(std::move(cond));
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        select_windows("20260317-091500_guided", RecordingKind::kGuided, parts, core, std::nullopt));
  }
}
BENCHMARK(BM_SelectGuidedFullHistory)->Unit(benchmark::kMillisecond);

std::vector<std::uint8_t> noise(std::size_t bytes) {
  std::vector<std::uint8_t> out(bytes);
  vz::core::SplitMix64 random(5);
  for (auto& b : out) b = static_cast<std::uint8_t>(random.next() >> 56);
  return out;
}

void BM_EncodeStill(benchmark::State& state) {
  const auto frame = noise(1280 * 720 * 3);
  for (auto _ : state) benchmark::DoNotOptimize(encode_still(frame, 1280, 720, HeadBox{0.4, 0.2, 0.6, 0.7}));
}
BENCHMARK(BM_EncodeStill)->Unit(benchmark::kMillisecond);

void BM_JpegOfReadySquare(benchmark::State& state) {
  const auto square = still_square(noise(1280 * 720 * 3), 1280, 720, HeadBox{0.4, 0.2, 0.6, 0.7});
  for (auto _ : state) benchmark::DoNotOptimize(encode_rgb_jpeg(square, 1024, 1024, 90));
}
BENCHMARK(BM_JpegOfReadySquare)->Unit(benchmark::kMillisecond);

}  // namespace

namespace {
void BM_StillSquare(benchmark::State& state) {
  const auto frame = noise(1280 * 720 * 3);
  for (auto _ : state) benchmark::DoNotOptimize(still_square(frame, 1280, 720, HeadBox{0.4, 0.2, 0.6, 0.7}));
}
BENCHMARK(BM_StillSquare)->Unit(benchmark::kMillisecond);
}  // namespace
