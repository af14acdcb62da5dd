// vz-voice-convert IN.wav OUT.wav --voice DIR [--shared DIR] [--rate R]
// Converts a recording into a voice offline, through the same voice stage the microphone feed
// uses: the loader's thread loads the voice (its line is printed), then the recording goes through
// the stage in 10 ms blocks paced at real time (the conversion thread drops blocks that fall behind
// a live source), followed by the stage's latency of silence; the result is resampled to R (the
// recording's own rate by default) and written as a float WAV. The conversion's counts are printed.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "vz/collect/recorder/wav.h"
#include "vz/engine/resample.h"
#include "vz/voices/conversion_stage.h"
#include "vz/voices/voice_load.h"

namespace {

namespace fs = std::filesystem;
using vz::voices::loaded_voice_slot;

constexpr const char* kUsage = "usage: vz-voice-convert IN.wav OUT.wav --voice DIR [--shared DIR] [--rate R]\n";

struct Args {
  fs::path in, out, voice;
  std::optional<fs::path> shared;
  std::optional<uint32_t> rate;
};

std::optional<Args> parse_args(int argc, char** argv) {
  Args a;
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if ((arg == "--voice" || arg == "--shared" || arg == "--rate") && i + 1 < argc) {
      const std::string value = argv[++i];
      if (arg == "--voice") a.voice = value;
      if (arg == "--shared") a.shared = value;
      if (arg == "--rate") {
        char* end = nullptr;
        const unsigned long rate = std::strtoul(value.c_str(), &end, 10);
        if (*end != '\0' || rate < 8000 || rate > 384000) return std::nullopt;
        a.rate = static_cast<uint32_t>(rate);
      }
    } else {
      positional.push_back(arg);
    }
  }
  if (positional.size() != 2 || a.voice.empty()) return std::nullopt;
  a.in = positional[0];
  a.out = positional[1];
  return a;
}

// Waits for the load that raised the generation to `requested` to publish; false when it failed.
bool wait_for_voice(uint64_t requested) {
  auto& slot = loaded_voice_slot();
  for (;;) {
    {
      std::lock_guard lock(slot.mutex);
      if (slot.generation > requested) return slot.stream.has_value();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace

int main(int argc, char** argv) {
  auto args = parse_args(argc, argv);
  if (!args) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  auto reader = vz::collect::WavReader::open(args->in);
  if (!reader) {
    std::fprintf(stderr, "vz-voice-convert: %s\n", reader.error().text.c_str());
    return 1;
  }
  auto input = reader->read_mono(0, reader->frames);
  if (!input) {
    std::fprintf(stderr, "vz-voice-convert: %s\n", input.error().text.c_str());
    return 1;
  }
  const uint32_t rate = reader->sample_rate;
  const uint32_t out_rate = args->rate.value_or(rate);

  vz::voices::WantedVoice voice{.id = args->voice.filename().string(), .folders = {args->voice}};
  if (args->shared) voice.folders.push_back(*args->shared);
  if (auto shift = vz::voices::shift_from_env()) {
    voice.auto_shift = false;
    voice.shift_semitones = *shift;
  }
  uint64_t requested = 0;
  {
    std::lock_guard lock(loaded_voice_slot().mutex);
    requested = loaded_voice_slot().generation + 1;
  }
  vz::voices::load_voice(voice);
  if (!wait_for_voice(requested)) return 1;  // the loader has printed why

  vz::voices::ConversionStage stage;
  const std::size_t block = std::max<std::size_t>(rate / 100, 1);
  std::vector<float> converted;
  std::vector<float> chunk;
  auto run_block = [&](std::span<const float> samples) {
    chunk.assign(samples.begin(), samples.end());
    stage.process(rate, chunk);
    converted.insert(converted.end(), chunk.begin(), chunk.end());
  };
  const auto start = std::chrono::steady_clock::now();
  std::size_t blocks = 0;
  auto pace = [&] {
    ++blocks;
    std::this_thread::sleep_until(start + std::chrono::microseconds(blocks * block * 1'000'000 / rate));
  };
  for (std::size_t at = 0; at < input->size(); at += block) {
    run_block(std::span(*input).subspan(at, std::min(block, input->size() - at)));
    pace();
  }
  const auto tail = static_cast<std::size_t>(std::ceil(stage.latency_ms().total_ms * rate / 1000.0));
  const std::vector<float> silence(block, 0.0f);
  for (std::size_t done = 0; done < tail; done += block) {
    run_block(std::span(silence).first(std::min(block, tail - done)));
    pace();
  }

  std::vector<float> out;
  if (out_rate == rate) {
    out = std::move(converted);
  } else {
    vz::engine::Resampler resampler(rate, out_rate);
    resampler.push(converted);
    resampler.push(std::vector<float>(vz::engine::Resampler::kTaps, 0.0f));  // lets the last samples out
    resampler.process(out, static_cast<double>(rate) / out_rate);
    out.resize(std::min<std::size_t>(out.size(), converted.size() * out_rate / rate));
  }
  std::ofstream file(args->out, std::ios::binary | std::ios::trunc);
  const auto header = vz::collect::wav_header(out_rate, out.size());
  file.write(reinterpret_cast<const char*>(header.data()), static_cast<std::streamsize>(header.size()));
  file.write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size() * sizeof(float)));
  if (!file.flush()) {
    std::fprintf(stderr, "vz-voice-convert: %s couldn't be written\n", args->out.c_str());
    return 1;
  }
  const auto& stats = *stage.stream()->stats;
  std::printf(
      "converted %llu, silent %llu, skipped %llu, failed %llu, resets %llu, late %llu\n",
      static_cast<unsigned long long>(stats.converted.load()), static_cast<unsigned long long>(stats.silent.load()),
      static_cast<unsigned long long>(stats.skipped.load()), static_cast<unsigned long long>(stats.failed.load()),
      static_cast<unsigned long long>(stats.resets.load()), static_cast<unsigned long long>(stats.late.load()));
  return 0;
}
