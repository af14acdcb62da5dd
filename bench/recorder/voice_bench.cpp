// Speech analysis of a ten-minute 48 kHz recording against reading the same file with
// WavReader::read_mono in the same 1000-frame blocks: the analysis should cost at most a few
// reads.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "vz/collect/recorder/wav.h"
#include "vz/collect/upload/voice.h"

namespace {

const std::filesystem::path& ten_minutes() {
  static const std::filesystem::path file = [] {
    const auto path = std::filesystem::temp_directory_path() / ("bench_voice_" + std::to_string(::getpid()) + ".wav");
    std::vector<float> samples(48000 * 600);
    for (std::size_t k = 0; k < samples.size(); ++k) {
      const bool speech = (k / 48000) % 20 < 12;  // 12 s of tone, 8 s of quiet
      samples[k] = static_cast<float>((speech ? 0.1 : 3e-5) * std::sin(2 * M_PI * 200 * double(k) / 48000));
    }
    (void)vz::collect::write_audio_clip(path, 48000, samples, path.string() + ".json", vz::core::Json::object());
    std::atexit([] {
      std::filesystem::remove(ten_minutes());
      std::filesystem::remove(ten_minutes().string() + ".json");
    });
    return path;
  }();
  return file;
}

void BM_ReadMono(benchmark::State& state) {
  (void)ten_minutes();  // written once, outside the timing
  for (auto _ : state) {
    auto reader = vz::collect::WavReader::open(ten_minutes());
    for (std::uint64_t at = 0; at < reader->frames; at += 1440 * 1000) {
      benchmark::DoNotOptimize(reader->read_mono(at, 1440 * 1000));
    }
  }
}
BENCHMARK(BM_ReadMono)->Name("voice/read_mono/10min")->Unit(benchmark::kMillisecond);

void BM_AnalyseSpeech(benchmark::State& state) {
  (void)ten_minutes();
  for (auto _ : state) benchmark::DoNotOptimize(vz::collect::analyse_speech(ten_minutes()));
}
BENCHMARK(BM_AnalyseSpeech)->Name("voice/analyse_speech/10min")->Unit(benchmark::kMillisecond);

}  // namespace
