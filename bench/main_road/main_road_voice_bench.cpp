// What a call program hears of a chosen voice on the main road: the installed program (the
// main-road test's fixture) with the look on and a call program reading Vesmor Camera, a voice with
// the real-size stand-in models chosen through the command layer, the user's microphone playing
// bursts of a 220 Hz tone, and a call program recording Vesmor Microphone with pw-record.
//
// The recording is judged in 50 ms pieces (eleven periods of the tone) inside the bursts (with sound,
// above -45 dBFS, before and after them): the user's own voice when the tone is most of the piece
// (share above 0.5), the chosen voice when it is hardly there (below 0.2; the stand-in models don't
// keep the input's pitch), a mix between. `heard_converted` is the chosen voice's share of the pieces with sound;
// `latency_ms` (the delay from the microphone to Vesmor Microphone), `conversion_ms` (its conversion's share),
// `block_ms` and `too_slow` are what the program's log said of the voice when it loaded. Needs the
// stand-in models of bench/voice (`cmake --build build --target bench_main_road_voice` makes them).
#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "bench_road.h"
#include "mic_test_support.h"
#include "vz/bench/busy_loops.h"

namespace {

using namespace std::chrono_literals;
using vz::road::Road;

constexpr double kToneHz = 220;
constexpr std::size_t kPiece = 2400;  // 50 ms at 48 kHz

struct Heard {
  std::size_t converted = 0, dry = 0, mixed = 0;
  std::size_t sound() const { return converted + dry + mixed; }
};

void judge(const std::vector<float>& samples, Heard& heard) {
  const std::size_t pieces = samples.size() / kPiece;
  std::vector<bool> sound(pieces);
  for (std::size_t p = 0; p < pieces; ++p) {
    double energy = 0;
    for (std::size_t i = 0; i < kPiece; ++i) energy += double(samples[p * kPiece + i]) * samples[p * kPiece + i];
    sound[p] = 10 * std::log10(energy / kPiece + 1e-30) >= -45;
  }
  // Inside a burst only: a piece where the sound begins or ends holds the tone in part.
  for (std::size_t p = 1; p + 1 < pieces; ++p) {
    if (!sound[p - 1] || !sound[p] || !sound[p + 1]) continue;
    const double tone = vz::mic::test::tone_share(samples.data() + p * kPiece, kPiece, kToneHz, 48000);
    if (tone > 0.5)
      ++heard.dry;
    else if (tone < 0.2)
      ++heard.converted;
    else
      ++heard.mixed;
  }
}

// The voices file of the data folder with the stand-in voice beside the user's own.
void write_voices(const Road& road) {
  std::ofstream(road.data_dir() / "voices.json")
      << R"({"chosen":"own","list":[{"id":"own","name":"","status":"ready"},)"
      << R"({"id":"bench","name":"Bench","status":"ready","files":")" << VZ_BENCH_VOICE_DIR << R"("}]})";
}

// range(0): busy loops of other work beside the call.
void BM_CallProgramHearsTheChosenVoice(benchmark::State& state) {
  std::string error;
  Road* road = vz::road::road_once(error);
  if (!road) return state.SkipWithError(error.c_str());
  const std::filesystem::path bursts = road->home() / "mic-bursts.wav";
  Road::write_tone(bursts, kToneHz, 240, {0.7, 0.3, 0.4, 0.5, 0.9, 0.2, 0.6, 0.4, 0.3, 0.6});
  if (auto playing = road->play_at_mic(bursts); !playing) return state.SkipWithError(playing.error().c_str());
  road->stop_app();
  // Signing in writes the account's voices: the stand-in voice goes in after.
  if (auto failed = vz::road::sign_in_once(*road); !failed.empty()) return state.SkipWithError(failed.c_str());
  write_voices(*road);
  const vz::bench::BusyLoops others(static_cast<unsigned>(state.range(0)));
  const std::size_t log_before = road->app_log().size();  // the log goes on across starts
  const std::string ready = vz::road::run_with_look(*road, true,
                                                    {R"({"cmd":"edit_voice","args":{"edits":{"voice.pitch":0}}})",
                                                     R"({"cmd":"choose_voice","args":{"id":"bench"}})"});
  if (!ready.empty()) return state.SkipWithError(ready.c_str());
  const std::regex on(
      R"(Vesmor: voice [^\n]* on \([^\n]*\), (\d+) ms behind her mic \((\d+) ms of it the conversion; (\d+) ms blocks)");
  const std::regex slow(R"(Vesmor: voice [^\n]*: too slow on this computer \((\d+) ms blocks)");
  std::string log;
  std::smatch found;
  bool too_slow = false;
  const bool loaded = vz::road::wait_for(
      [&] {
        log = road->app_log().substr(log_before);
        if (std::regex_search(log, found, on)) return true;
        too_slow = std::regex_search(log, found, slow);
        return too_slow;
      },
      180s);
  if (!loaded) return state.SkipWithError("the program's log says nothing of the voice loading");
  if (!too_slow) {
    state.counters["latency_ms"] = std::stod(found[1].str());
    state.counters["conversion_ms"] = std::stod(found[2].str());
    state.counters["block_ms"] = std::stod(found[3].str());
  } else {
    state.counters["block_ms"] = std::stod(found[1].str());
  }
  state.counters["too_slow"] = too_slow;
  std::this_thread::sleep_for(2s);  // the feed takes the new voice's stream
  Heard heard;
  const std::filesystem::path recorded = road->home() / "call-voice.wav";
  for (auto _ : state) {
    auto ran = road->run({"timeout", "-s", "INT", "10", "pw-record", "--target", "vesmor_microphone", "--rate", "48000",
                          "--channels", "1", "--format", "f32", recorded.string()},
                         20s);
    if (!ran) return state.SkipWithError(ran.error().c_str());
    judge(vz::mic::test::read_floats(recorded.string(), true), heard);
  }
  road->stop_watch();
  state.counters["heard_converted"] = heard.sound() ? double(heard.converted) / double(heard.sound()) : 0;
  state.counters["heard_dry"] = heard.sound() ? double(heard.dry) / double(heard.sound()) : 0;
  state.counters["pieces_with_sound"] = double(heard.sound());
}
BENCHMARK(BM_CallProgramHearsTheChosenVoice)
    ->ArgName("busy")
    ->Arg(0)
    ->Arg(8)
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
