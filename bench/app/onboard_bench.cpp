// The shot summary of a long shot against sorting its six measured lists alone (target ratio
// <= 1.5), a spoken cue from the call to its child's start against a bare spawn of the same
// program (target ratio <= 1.2: cues are timed to the second), and the page's tiles of twenty
// 1024 x 1024 pictures made cold against the same pictures asked for again (cold <= 25 ms a
// picture, warm at least 100 times faster).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <random>
#include <vector>

#include "vz/app/state/capture.h"
#include "vz/app/onboard/cue_voice.h"
#include "vz/app/pictures/describe_tiles.h"
#include "vz/core/process.h"

namespace {

using vz::engine::FrameReport;

std::vector<FrameReport> long_shot() {
  std::mt19937 random(7);
  std::uniform_real_distribution<float> angle(-40, 40), unit(0, 1);
  std::vector<FrameReport> reports(2048);
  for (std::size_t i = 0; i < reports.size(); ++i) {
    FrameReport& r = reports[i];
    r.t_ms = 33.0 * static_cast<double>(i);
    r.yaw = angle(random);
    r.pitch = angle(random);
    r.size = unit(random);
    r.cy = unit(random);
    r.luma = unit(random);
    r.bg = unit(random);
    r.face_present = i % 17 != 0;
  }
  return reports;
}

void BM_ShotSummary(benchmark::State& state) {
  const auto reports = long_shot();
  for (auto _ : state) benchmark::DoNotOptimize(vz::app::summarize_shot(reports, 1.0));
}
BENCHMARK(BM_ShotSummary);

// The six lists the summary sorts are six different orders; sorting one list six times would let
// the branch predictor learn it and flatter the baseline.
void BM_SortSixLists(benchmark::State& state) {
  const auto reports = long_shot();
  static constexpr float FrameReport::*kFields[] = {&FrameReport::yaw,  &FrameReport::pitch, &FrameReport::size,
                                                    &FrameReport::luma, &FrameReport::bg,    &FrameReport::cy};
  std::vector<float> values(reports.size());
  for (auto _ : state) {
    for (float FrameReport::*field : kFields) {
      for (std::size_t i = 0; i < reports.size(); ++i) values[i] = reports[i].*field;
      std::ranges::sort(values);
      benchmark::DoNotOptimize(values.data());
    }
  }
}
BENCHMARK(BM_SortSixLists);

// A synthesiser that starts and waits to be stopped.
std::filesystem::path quiet_program() {
  const auto file = std::filesystem::temp_directory_path() / "vz_bench_speech";
  std::ofstream(file) << "#!/bin/sh\n[ \"$1\" = --voices ] && exit 0\nexec sleep 5\n";
  std::filesystem::permissions(file, std::filesystem::perms::owner_all);
  return file;
}

void BM_SpeakCue(benchmark::State& state) {
  vz::app::CueVoiceOptions options;
  options.programs.speech = quiet_program().string();
  options.lang = "ko";
  auto voice = vz::app::CueVoice::create(std::move(options));
  // The "said:" line is written once the child runs; with standard error on a pipe or terminal
  // its write would be timed too, so it goes to /dev/null while the loop runs.
  const int kept_stderr = ::dup(STDERR_FILENO);
  const int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  ::dup2(null_fd, STDERR_FILENO);
  for (auto _ : state) voice->speak("Turn left", true);  // each cue stops the one before
  ::dup2(kept_stderr, STDERR_FILENO);
  ::close(null_fd);
  ::close(kept_stderr);
  voice->stop_speaking();
}
BENCHMARK(BM_SpeakCue)->Unit(benchmark::kMicrosecond);

void BM_BareSpawn(benchmark::State& state) {
  const std::string program = quiet_program().string();
  vz::core::SpawnOptions quiet;
  quiet.stdout_mode = vz::core::Stdio::kNull;
  quiet.stderr_mode = vz::core::Stdio::kNull;
  std::optional<vz::core::Child> running;
  for (auto _ : state) {
    if (running) (void)running->kill_and_wait(SIGKILL, std::chrono::milliseconds(0));
    auto child = vz::core::Child::spawn({program, "--", "Turn left"}, quiet);
    if (child) running = std::move(*child);
  }
  if (running) (void)running->kill_and_wait(SIGKILL, std::chrono::milliseconds(0));
}
BENCHMARK(BM_BareSpawn)->Unit(benchmark::kMicrosecond);

// Twenty 1024 x 1024 JPEGs of a smooth gradient with noise, written once.
const std::vector<std::filesystem::path>& twenty_pictures() {
  static const std::vector<std::filesystem::path> files = [] {
    const auto dir = std::filesystem::temp_directory_path() / "vz_bench_describe";
    std::filesystem::create_directories(dir);
    std::mt19937 random(3);
    std::uniform_int_distribution<int> noise(0, 15);
    std::vector<std::filesystem::path> out;
    for (int k = 0; k < 20; ++k) {
      vz::app::RgbPicture picture{1024, 1024, std::vector<std::uint8_t>(1024 * 1024 * 3)};
      for (std::size_t i = 0; i < picture.rgb.size(); ++i) {
        picture.rgb[i] = static_cast<std::uint8_t>((i / 3 % 1024) / 5 + (i / 3072) / 9 + noise(random) + k);
      }
      const auto file = dir / ("p" + std::to_string(k) + ".jpg");
      const auto bytes = vz::app::encode_look_jpeg(picture, 90);
      std::ofstream(file, std::ios::binary)
          .write(reinterpret_cast<const char*>(bytes->data()), static_cast<std::streamsize>(bytes->size()));
      out.push_back(file);
    }
    return out;
  }();
  return files;
}

// Per picture: a fresh cache each time, so every tile and frame is decoded, resized and encoded.
void BM_DescribePicturesCold(benchmark::State& state) {
  const auto& files = twenty_pictures();
  for (auto _ : state) {
    vz::app::PictureTiles tiles(std::make_shared<vz::app::DescribeCache>());
    for (const auto& file : files) benchmark::DoNotOptimize(tiles.describe_pictures(file));
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(files.size()));
}
BENCHMARK(BM_DescribePicturesCold)->Unit(benchmark::kMillisecond);

void BM_DescribePicturesWarm(benchmark::State& state) {
  const auto& files = twenty_pictures();
  vz::app::PictureTiles tiles(std::make_shared<vz::app::DescribeCache>());
  for (const auto& file : files) (void)tiles.describe_pictures(file);
  for (auto _ : state) {
    for (const auto& file : files) benchmark::DoNotOptimize(tiles.describe_pictures(file));
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(files.size()));
}
BENCHMARK(BM_DescribePicturesWarm)->Unit(benchmark::kMicrosecond);

}  // namespace
