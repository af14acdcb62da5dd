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
// `block_ms` and `too_slow` are what the program's log said of the voice when it loaded.
// `heard_latency_ms` is the delay measured in the recording, which holds the user's microphone
// beside Vesmor Microphone (one pw-record stream linked to both, as one call program would read
// them): the lag at which the bursts' envelope best matches (to the sample where the voice goes
// through unconverted); it agrees with latency_ms within 20 ms. feed_heard_ms is the delay the
// page shows, the feed's newest word on it in the log (for a voice too slow, the delay its start
// line gave her own voice). Needs the stand-in models of
// bench/voice (`cmake --build build --target bench_main_road_voice` makes them).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <expected>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "bench_road.h"
#include "mic_test_support.h"
#include "vz/bench/busy_loops.h"
#include "vz/bench/heard_lag.h"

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

// Records `seconds` of the user's microphone (left) and Vesmor Microphone (right) in one stream:
// a pw-record that links to nothing by itself, linked to the first output of each.
std::expected<void, std::string> record_mic_and_vesmor(Road& road, const std::filesystem::path& file, int seconds) {
  const std::string script = R"sh(
pw-record --target 0 -P '{ node.name = road_call_both }' --rate 48000 --channels 2 --channel-map FL,FR \
  --format f32 "$1" &
rec=$!
link() {
  for i in $(seq 100); do
    out=$(pw-link -o | grep -m1 "^$1:")
    in=$(pw-link -i | grep "^road_call_both:" | sed -n "$2p")
    [ -n "$out" ] && [ -n "$in" ] && pw-link "$out" "$in" && return 0
    sleep 0.05
  done
  return 1
}
link road_mic 1 && link vesmor_microphone 2 || {
  echo "no links: outputs $(pw-link -o | tr '\n' ' '), inputs $(pw-link -i | tr '\n' ' ')" >&2
  kill -INT $rec
  wait $rec
  exit 1
}
sleep "$2"
kill -INT $rec
wait $rec || true  # pw-record ends by the signal
)sh";
  auto ran = road.run({"sh", "-c", script, "record", file.string(), std::to_string(seconds)},
                      std::chrono::seconds(seconds + 20));
  if (!ran) return std::unexpected(ran.error());
  if (!ran->status.success()) return std::unexpected("pw-record or pw-link failed: " + ran->err + ran->out);
  return {};
}

// The lag (ms) of Vesmor Microphone behind the microphone in a recording of both, from its second
// second on.
std::optional<double> heard_latency_ms(const std::vector<float>& both, bool converted) {
  std::vector<float> mic, vesmor;
  for (std::size_t i = 0; i + 1 < both.size(); i += 2) {
    mic.push_back(both[i]);
    vesmor.push_back(both[i + 1]);
  }
  constexpr std::size_t kFrom = 48000, kMost = 48000 * 3 / 2;
  if (mic.size() < kFrom + 2 * kMost) return std::nullopt;
  const std::span<const float> spoken(mic.data() + kFrom, mic.size() - kFrom - 2 * kMost);
  const std::span<const float> heard(vesmor.data() + kFrom, vesmor.size() - kFrom);
  const auto lag = vz::bench::heard_lag(spoken, heard, kMost, !converted);
  if (!lag) return std::nullopt;
  return static_cast<double>(*lag) / 48.0;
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
  std::vector<double> lags;
  const std::filesystem::path recorded = road->home() / "call-voice.wav";
  for (auto _ : state) {
    if (auto ran = record_mic_and_vesmor(*road, recorded, 10); !ran) return state.SkipWithError(ran.error().c_str());
    const std::vector<float> both = vz::mic::test::read_floats(recorded.string(), true);
    std::vector<float> vesmor;
    for (std::size_t i = 1; i < both.size(); i += 2) vesmor.push_back(both[i]);
    judge(vesmor, heard);
    if (auto lag = heard_latency_ms(both, !too_slow)) lags.push_back(*lag);
  }
  road->stop_watch();
  if (!lags.empty()) {
    std::sort(lags.begin(), lags.end());
    state.counters["heard_latency_ms"] = lags[lags.size() / 2];
  }
  // What the page shows: the feed's newest word on the delay the ring holds; for her own voice (a
  // voice too slow), the delay the feed's start told.
  const std::regex told(too_slow ? R"(her mic goes through, (\d+) ms behind)"
                                 : R"(call apps hear her voice (\d+) ms after her mic)");
  log = road->app_log().substr(log_before);
  for (auto it = std::sregex_iterator(log.begin(), log.end(), told); it != std::sregex_iterator(); ++it) {
    state.counters["feed_heard_ms"] = std::stod((*it)[1].str());
  }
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
