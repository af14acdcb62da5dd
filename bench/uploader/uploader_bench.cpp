// One uploader pass's listing over a full recordings root: the candidates of 1,000 recording
// folders and their disk usage (the target is at most 50 ms).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include "vz/collect/recorder/recording_folder.h"
#include "vz/collect/upload/recording_dirs.h"

namespace {

namespace fs = std::filesystem;

struct Root {
  fs::path path = fs::temp_directory_path() / ("vz-bench-uploader-" + std::to_string(::getpid()));
  Root() {
    for (int i = 0; i < 1000; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "20260101-%06d_auto", i);
      const fs::path folder = path / name;
      fs::create_directories(folder / "clips");
      std::ofstream(folder / "segments.json") << R"({"tag": "auto", "started": "2026-01-01T00:00:00"})";
      std::ofstream(folder / "windows.json") << "{}";
      for (int c = 0; c < 4; ++c) std::ofstream(folder / "clips" / (std::to_string(c) + ".mp4")) << "clip";
    }
  }
  ~Root() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
};

void BM_ScanAndMeasureRecordings(benchmark::State& state) {
  static const Root root;
  for (auto _ : state) {
    std::vector<vz::collect::PartMeta> parts = vz::collect::load_parts(root.path);
    std::vector<vz::collect::RecordingDir> found = vz::collect::scan_recordings(root.path, parts, {});
    std::sort(found.begin(), found.end());
    std::uint64_t bytes = 0;
    for (const auto& dir : found) {
      vz::collect::FileIdentities seen;
      vz::collect::dir_size(dir.path, seen, bytes);
    }
    benchmark::DoNotOptimize(bytes);
    if (found.size() != 1000) state.SkipWithError("not every folder is a candidate");
  }
}
BENCHMARK(BM_ScanAndMeasureRecordings)->Unit(benchmark::kMillisecond);

}  // namespace
