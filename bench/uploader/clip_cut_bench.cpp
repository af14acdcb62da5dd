// Cutting six windows out of a ten-minute 720p raw.mp4 against decoding the same windows'
// frames (seek, decode, borrow the planes) without encoding them, in the same run. The cut
// should cost at most three times the decoding: the clips are all key frames, so the encoder
// does real work, but the gaps between the windows are never decoded.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "vz/collect/media/video_reader.h"
#include "vz/collect/upload/clip_cutter.h"
#include "vz/core/process.h"

namespace {

namespace fs = std::filesystem;
using vz::collect::Track;
using vz::collect::Window;

constexpr std::uint64_t kFrames = 30 * 600;

// A recording folder with a ten-minute 720p raw.mp4 at 30 fps, key frames every 2 s as the
// recorder writes them; made once per run with ffmpeg.
const fs::path& recording() {
  static const fs::path folder = [] {
    const fs::path dir = fs::temp_directory_path() / ("bench_clip_cut_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    auto run = vz::core::run_capture({"ffmpeg",
                                      "-nostdin",
                                      "-v",
                                      "error",
                                      "-f",
                                      "lavfi",
                                      "-i",
                                      "testsrc2=size=1280x720:rate=30",
                                      "-t",
                                      "600",
                                      "-c:v",
                                      "libx264",
                                      "-preset",
                                      "ultrafast",
                                      "-g",
                                      "60",
                                      "-bf",
                                      "0",
                                      "-pix_fmt",
                                      "yuv420p",
                                      (dir / "raw.mp4").string()});
    if (!run || !run->status.success()) std::abort();
    // Kept apart from `folder`, which is still being made here and so would be gone by the time
    // an exit handler registered now runs.
    static const fs::path made = dir;
    std::atexit([] {
      std::error_code ignored;
      fs::remove_all(made, ignored);
    });
    return dir;
  }();
  return folder;
}

Track track() {
  Track t;
  t.fps = 30;
  t.w = 1280;
  t.h = 720;
  t.n = kFrames;
  for (std::uint64_t i = 0; i < kFrames; ++i) t.cols.pts_ms.push_back(static_cast<double>(i) * 1000.0 / 30.0);
  return t;
}

std::vector<Window> six_windows() {
  std::vector<Window> windows;
  for (std::uint64_t k = 0; k < 6; ++k) {
    Window w;
    w.start = 1500 + k * 3000 + (k % 2) * 17;  // every 100 s, not always on a key frame
    w.frames = vz::collect::kClipFrames;
    w.clip = "clips/0" + std::to_string(k + 1) + ".mp4";
    windows.push_back(std::move(w));
  }
  return windows;
}

void BM_CutClips(benchmark::State& state) {
  const Track t = track();
  const auto windows = six_windows();
  recording();  // made before the clock runs
  for (auto _ : state) {
    auto counters = vz::collect::cut_clips(recording(), t, windows);
    if (!counters) state.SkipWithError(counters.error().c_str());
    benchmark::DoNotOptimize(counters);
  }
}

void BM_DecodeWindows(benchmark::State& state) {
  const Track t = track();
  const auto windows = six_windows();
  recording();
  for (auto _ : state) {
    auto reader = vz::collect::VideoReader::open(recording() / "raw.mp4");
    if (!reader) state.SkipWithError(reader.error().c_str());
    std::uint64_t frames = 0;
    for (const Window& w : windows) {
      const double first = t.cols.pts_ms[w.start];
      const double last = t.cols.pts_ms[w.start + vz::collect::kClipFrames - 1];
      (void)reader->seek(first - 100);
      for (;;) {
        auto next = reader->next();
        if (!next || !*next || **next > last + 0.5) break;
        if (**next < first - 0.5) continue;
        auto picture = reader->yuv();
        benchmark::DoNotOptimize(picture);
        ++frames;
      }
    }
    state.counters["frames"] = static_cast<double>(frames);
  }
}

BENCHMARK(BM_DecodeWindows)
    ->Name("clip_cut/720p/6_windows/decode_only")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();
BENCHMARK(BM_CutClips)
    ->Name("clip_cut/720p/6_windows/cut_clips")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

}  // namespace
