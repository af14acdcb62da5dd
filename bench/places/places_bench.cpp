// Read the rows in pairs: the place input's preparation and pooling beside the stand-in model's
// run (preparation should stay under 1 ms); frames_at for one time beside decoding the same 100 ms
// window straight through (at most 1.3 x); resize_320x180 from 1920 x 1080 (under 1 ms); and
// sample_places on a 10-minute 720p recording (40 samples), reported.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>

#include "vz/collect/media/frame_reader.h"
#include "vz/collect/media/video_reader.h"
#include "vz/collect/media/writer.h"
#include "vz/collect/places/place_embed.h"
#include "vz/collect/places/place_samples.h"

namespace {

namespace fs = std::filesystem;
using namespace vz::collect;

std::vector<std::uint8_t> noise(std::size_t bytes) {
  std::vector<std::uint8_t> out(bytes);
  std::mt19937 random(5);
  for (auto& b : out) b = static_cast<std::uint8_t>(random());
  return out;
}

vz::ort::Session standin_session() {
  auto options = vz::ort::SessionOptions::create();
  auto session = vz::ort::Session::create(fs::path(VZ_TEST_MODELS_DIR) / "place" / "place_standin.onnx", *options);
  if (!session) throw std::runtime_error(session.error().message);
  return std::move(*session);
}

// A recording of `seconds` at `fps` whose frames are noise over a gradient, in the temp folder.
const fs::path& recording(std::uint32_t width, std::uint32_t height, std::uint32_t fps, std::uint32_t seconds) {
  static std::map<std::tuple<std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t>, fs::path> made;
  auto& path = made[{width, height, fps, seconds}];
  if (!path.empty()) return path;
  path = fs::temp_directory_path() / ("vz-places-bench-" + std::to_string(width) + "x" + std::to_string(height) + "-" +
                                      std::to_string(fps) + "-" + std::to_string(seconds) + ".mp4");
  auto writer = Writer::create(path, width, height, fps, WriterConfig{width * height * fps / 8, fps * 2, false});
  if (!writer) throw std::runtime_error(writer.error());
  std::vector<std::uint8_t> frame = noise(std::size_t{width} * height * 4);
  for (std::uint32_t k = 0; k < fps * seconds; ++k) {
    frame[(k * 4099) % frame.size()] ^= 0xFF;
    if (!writer->append(frame, std::int64_t{k} * 1000 / fps).value_or(false)) throw std::runtime_error("append");
  }
  if (!std::move(*writer).finish()) throw std::runtime_error("finish");
  return path;
}

void BM_PlaceInputAndPooling(benchmark::State& state) {
  const auto picture = noise(320 * 180 * 3);
  const std::vector<float> tokens = [] {
    std::vector<float> t(kPlaceCells * kPlaceDim);
    std::mt19937 random(3);
    std::normal_distribution<float> normal;
    for (float& v : t) v = normal(random);
    return t;
  }();
  for (auto _ : state) {
    auto input = place_input(PlaceFrame{picture, 320, 180});
    auto room = place_room_pool(tokens, PlaceBox{0.4f, 0.2f, 0.6f, 0.5f});
    benchmark::DoNotOptimize(input);
    benchmark::DoNotOptimize(room);
  }
}
BENCHMARK(BM_PlaceInputAndPooling)->Unit(benchmark::kMicrosecond);

void BM_PlaceStandinModelRun(benchmark::State& state) {
  PlaceSession session;
  session.session = standin_session();
  const auto picture = noise(320 * 180 * 3);
  for (auto _ : state) benchmark::DoNotOptimize(place_embed(session, PlaceFrame{picture, 320, 180}));
}
BENCHMARK(BM_PlaceStandinModelRun)->Unit(benchmark::kMicrosecond);

constexpr double kAt = 20'000;  // a time in the middle of the recording

void BM_FramesAtOneTime(benchmark::State& state) {
  const fs::path& video = recording(1280, 720, 30, 40);
  const double at = kAt;
  for (auto _ : state) benchmark::DoNotOptimize(frames_at(video, std::span(&at, 1), 320, 180));
}
BENCHMARK(BM_FramesAtOneTime)->Unit(benchmark::kMillisecond);

// The reference: the same file opened, the same seek, every frame of the window decoded, and the
// one at the time converted and sized.
void BM_DecodeTheWindowStraight(benchmark::State& state) {
  const fs::path& video = recording(1280, 720, 30, 40);
  for (auto _ : state) {
    auto reader = VideoReader::open(video);
    if (!reader || !reader->seek(kAt - 50)) state.SkipWithError("open");
    for (;;) {
      auto pts = reader->next();
      if (!pts || !*pts || **pts > kAt + 50) break;
      if (std::abs(**pts - kAt) < 0.5) {
        auto frame = reader->rgb();
        benchmark::DoNotOptimize(
            area_average(frame->pixels.data(), frame->width, frame->height, frame->width * 3, 3, 320, 180));
      }
    }
  }
}
BENCHMARK(BM_DecodeTheWindowStraight)->Unit(benchmark::kMillisecond);

void BM_Resize1080pTo320x180(benchmark::State& state) {
  const auto picture = noise(1920 * 1080 * 3);
  for (auto _ : state) benchmark::DoNotOptimize(resize_320x180(picture, 1920, 1080));
}
BENCHMARK(BM_Resize1080pTo320x180)->Unit(benchmark::kMicrosecond);

void BM_SamplePlacesTenMinutes720p(benchmark::State& state) {
  constexpr std::uint32_t kFps = 5, kSeconds = 600;
  const fs::path& video = recording(1280, 720, kFps, kSeconds);
  const auto model = make_place_model(standin_session());
  Track base;
  base.fps = kFps;
  base.n = kFps * kSeconds;
  for (std::uint64_t f = 0; f < base.n; ++f) {
    base.cols.pts_ms.push_back(static_cast<double>(f) * 1000.0 / kFps);
    base.cols.head.push_back(std::array<double, 4>{0.4, 0.25, 0.6, 0.55});
  }
  for (auto _ : state) {
    Track track = base;
    benchmark::DoNotOptimize(sample_places(model, video, track));
    if (!track.place || track.place->samples.size() != kMaxPlaceSamples) state.SkipWithError("samples");
  }
}
BENCHMARK(BM_SamplePlacesTenMinutes720p)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
