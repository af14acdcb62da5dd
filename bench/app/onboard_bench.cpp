// The shot summary of a long shot against sorting its six measured lists alone (target ratio
// <= 1.5), and a spoken cue from the call to its child's start against a bare spawn of the same
// program (target ratio <= 1.2: cues are timed to the second).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <random>
#include <vector>

#include "vz/app/capture.h"
#include "vz/app/cue_voice.h"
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
  static constexpr float FrameReport::*kFields[] = {&FrameReport::yaw, &FrameReport::pitch, &FrameReport::size,
                                                    &FrameReport::luma, &FrameReport::bg, &FrameReport::cy};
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
  for (auto _ : state) voice->speak("Turn left", true);  // each cue stops the one before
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

}  // namespace
