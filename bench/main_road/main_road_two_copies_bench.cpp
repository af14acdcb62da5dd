// Two copies of the installed program for one account (the main-road test's fixture): the earlier
// on the test's display with its data folder, the later on a second X display with a data folder of
// its own, each with its own camera video and its own microphone, and what the call programs get
// of Vesmor Camera (a reader that reconnects, as a call does) and Vesmor Microphone (pw-record)
// while the later one starts, runs beside the earlier and is stopped. Then, with the earlier copy
// alone, the microphone broker's socket restarted under a call, and V4L2 programs opening Vesmor
// Camera in turn beside a call program that stays.
//
// The two copies are told apart by what they send: the later copy's video carries bit 15 in its
// frame numbers, its microphone plays 350 Hz where the earlier's plays 220 Hz (the voice as it is,
// pitch 0). The recording is judged in 20 ms pieces: silent (below -45 dBFS), the earlier's tone,
// the later's, or other.
//
// Figures, the worst of the iterations: `cam_switch_ms`, the gap at the consumer when the later
// copy takes Vesmor Camera; `cam_gap_both_ms` and `cam_flips_both`, the longest gap and how often
// the picture went from one copy to the other while both ran (each flip a fight); `cam_back_ms`,
// from the later copy's stop (SIGTERM) to the earlier copy's first frame, and `cam_gap_back_ms` the
// consumer's gap around it; `mic_switch_ms` and `mic_back_ms` the same for the sound (from the
// later's last piece to the earlier's first of a steady run, ten pieces in a row: on a loaded machine
// the sound breaks up, and a steady run can come long after the first piece), `mic_switch_gap_ms`
// and `mic_back_gap_ms` the silence at each switch itself (from the last piece of one copy to the
// first of the other); `mic_later_share` the later's share of
// the sound while both ran and `mic_earlier_both` the earlier's (the wrong sound), `mic_earlier_after`
// and `mic_later_after` their shares of the last 3 s (the rest of the sound is neither tone). For the
// restart: `silence_ms`, the longest run without the tone after the restart began, and
// `restart_call_ms` how long the restart itself took (the old broker stopped, the socket listening
// again). `load1` and `cpu_some` are the machine's 1-minute load and CPU pressure (avg10) at the end.
// Each iteration's figures are printed as well.
//
// Not part of the default build: `cmake --build build --target bench_main_road_two_copies`, run
// under scripts/xvfb-test like bench_main_road.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_road.h"
#include "mic_test_support.h"
#include "vz/core/json.h"
#include "vz/test/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using vz::road::Road;
using vz::road::SeenFrame;
using vz::road::wait_for;

constexpr double kEarlierHz = vz::road::kMicToneHz;
constexpr double kLaterHz = 350;
constexpr long kLaterBit = 1 << 15;
constexpr std::size_t kPiece = 960;  // 20 ms at 48 kHz
constexpr double kPieceMs = 20;
const std::string kPitchZero = R"({"cmd":"edit_voice","args":{"edits":{"voice.pitch":0}}})";

long long boottime_ns() {
  timespec now{};
  clock_gettime(CLOCK_BOOTTIME, &now);
  return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

double ms(long long ns) { return static_cast<double>(ns) / 1e6; }

std::string read_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The 1-minute load and the CPU pressure over the last 10 s, as the benchmark's counters.
void count_machine_load(benchmark::State& state) {
  double load = 0, some = 0;
  std::sscanf(read_text("/proc/loadavg").c_str(), "%lf", &load);
  std::sscanf(read_text("/proc/pressure/cpu").c_str(), "some avg10=%lf", &some);
  state.counters["load1"] = load;
  state.counters["cpu_some"] = some;
}

enum class Copy { none, earlier, later };

Copy copy_of(const SeenFrame& frame) {
  if (frame.code >= 0 && frame.code < vz::road::kVideoFrames) return Copy::earlier;
  if (frame.code >= kLaterBit && frame.code < kLaterBit + vz::road::kVideoFrames) return Copy::later;
  return Copy::none;
}

// The first frame from `at_ns` on that starts ten frames in a row of `copy`.
std::optional<std::size_t> steady_from(const std::vector<SeenFrame>& frames, long long at_ns, Copy copy) {
  std::size_t run = 0;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    if (frames[i].at_ns < at_ns) continue;
    run = copy_of(frames[i]) == copy ? run + 1 : 0;
    if (run == 10) return i - 9;
  }
  return std::nullopt;
}

// The numbers of the frames seen from `at_ns` on, a run of equal kinds as one: what the reader got.
std::string seen_text(const std::vector<SeenFrame>& frames, long long at_ns) {
  std::string text;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    if (frames[i].at_ns < at_ns) continue;
    if (!text.empty() && i > 0 && copy_of(frames[i]) == copy_of(frames[i - 1]) && i + 1 < frames.size()) continue;
    text += std::to_string(frames[i].code) + "@" + std::to_string((frames[i].at_ns - at_ns) / 1000000) + "ms ";
  }
  return text;
}

enum class Piece { silent, earlier, later, other };

std::vector<Piece> pieces_of(const std::vector<float>& samples) {
  std::vector<Piece> pieces;
  for (std::size_t at = 0; at + kPiece <= samples.size(); at += kPiece) {
    const float* piece = samples.data() + at;
    double energy = 0;
    for (std::size_t i = 0; i < kPiece; ++i) energy += double(piece[i]) * piece[i];
    if (10 * std::log10(energy / kPiece + 1e-30) < -45) {
      pieces.push_back(Piece::silent);
    } else if (vz::mic::test::tone_share(piece, kPiece, kEarlierHz, 48000) > 0.5) {
      pieces.push_back(Piece::earlier);
    } else if (vz::mic::test::tone_share(piece, kPiece, kLaterHz, 48000) > 0.5) {
      pieces.push_back(Piece::later);
    } else {
      pieces.push_back(Piece::other);
    }
  }
  return pieces;
}

// The first piece from `from` on that starts ten of `kind` in a row.
std::optional<std::size_t> steady_piece(const std::vector<Piece>& pieces, std::size_t from, Piece kind) {
  std::size_t run = 0;
  for (std::size_t i = from; i < pieces.size(); ++i) {
    run = pieces[i] == kind ? run + 1 : 0;
    if (run == 10) return i - 9;
  }
  return std::nullopt;
}

// The last piece of `kind` before `before`.
std::optional<std::size_t> last_piece(const std::vector<Piece>& pieces, std::size_t before, Piece kind) {
  for (std::size_t i = std::min(before, pieces.size()); i-- > 0;) {
    if (pieces[i] == kind) return i;
  }
  return std::nullopt;
}

// What the call heard, as runs of one kind with their length in ms: "e1200 .60 l2400" is 1.2 s of
// the earlier copy, 60 ms of silence, 2.4 s of the later copy ('o': neither tone).
std::string heard_text(const std::vector<Piece>& pieces) {
  static constexpr char kLetters[] = {'.', 'e', 'l', 'o'};
  std::string text;
  for (std::size_t i = 0, run = 0; i < pieces.size(); ++i) {
    ++run;
    if (i + 1 < pieces.size() && pieces[i + 1] == pieces[i]) continue;
    text += std::string(text.empty() ? "" : " ") + kLetters[static_cast<int>(pieces[i])] +
            std::to_string(static_cast<long>(run * kPieceMs));
    run = 0;
  }
  return text;
}

double share_of(const std::vector<Piece>& pieces, std::size_t from, std::size_t to, Piece kind) {
  std::size_t sound = 0, of_kind = 0;
  for (std::size_t i = from; i < std::min(to, pieces.size()); ++i) {
    if (pieces[i] == Piece::silent) continue;
    ++sound;
    of_kind += pieces[i] == kind;
  }
  return sound ? double(of_kind) / double(sound) : 0;
}

// A call program recording Vesmor Microphone until it is ended.
class Recording {
 public:
  static std::expected<Recording, std::string> start(const Road& road, const fs::path& file) {
    vz::core::SpawnOptions options;
    options.env = road.env();
    options.stdout_mode = vz::core::Stdio::kNull;
    options.stderr_mode = vz::core::Stdio::kNull;
    auto child = vz::core::Child::spawn({"pw-record", "--target", "vesmor_microphone", "--rate", "48000", "--channels",
                                         "1", "--format", "f32", file.string()},
                                        options);
    if (!child) return std::unexpected("pw-record: " + child.error().detail);
    return Recording(std::move(*child), file);
  }
  // Ends it as a user does (SIGINT, which writes the file's header) and reads it.
  std::vector<Piece> finish() {
    (void)child_.kill_and_wait(SIGINT, 5s);
    return pieces_of(vz::mic::test::read_floats(file_.string(), true));
  }

 private:
  Recording(vz::core::Child child, fs::path file) : child_(std::move(child)), file_(std::move(file)) {}
  vz::core::Child child_;
  fs::path file_;
};

// The later copy's world: its display, data folder, video and microphone. Made once a run.
struct Later {
  std::string display;
  fs::path home;  // its XDG folders
  std::vector<std::pair<std::string, std::string>> env;
};

// The earlier copy's choices and its folder copied for the later copy (signed in as well), the
// later's camera a copy of the video with bit 15 set in its numbers, its microphone a second
// source playing 350 Hz, its display a second X server.
std::expected<void, std::string> make_later(Road& road, Later& later) {
  road.stop_app();
  if (auto failed = vz::road::sign_in_once(road); !failed.empty()) return std::unexpected(failed);
  std::vector<std::string> lines = Road::look_commands(false);
  lines.push_back(kPitchZero);
  if (auto out = road.commands(lines); !out) return std::unexpected(out.error());
  later.home = road.home() / "later";
  const fs::path data = later.home / "share" / road.data_dir().filename();
  fs::create_directories(data.parent_path());
  fs::copy(road.data_dir(), data, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  const fs::path video = later.home / "face-later.mp4";
  auto marked = road.run({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-i", road.video().string(), "-vf",
                          "drawbox=x=600:y=0:w=40:h=24:c=white:t=fill", "-c:v", "libx264", "-preset", "ultrafast",
                          "-crf", "16", "-pix_fmt", "yuv420p", video.string()},
                         300s);
  if (!marked || !marked->status.success()) return std::unexpected(std::string("ffmpeg couldn't mark the video"));
  vz::core::Json settings = vz::core::Json::parse(read_text(data / "settings.json"), nullptr, false);
  if (settings.is_discarded() || !settings.is_object()) settings = vz::core::Json::object();
  settings["camera"] = "file:" + video.string();
  settings["microphone"] = "road_mic2";
  vz::test::write_text(data / "settings.json", settings.dump(2));

  // The X server, the microphone and its player run as long as the road.
  auto mic = road.start_player({"pw-loopback", "-m", "[FL]",
                                "--capture-props=media.class=Audio/Sink node.name=road_mic2_in audio.position=[FL]",
                                "--playback-props=media.class=Audio/Source node.name=road_mic2 "
                                "node.description=\"Second microphone\" audio.position=[FL]"});
  if (!mic) return std::unexpected(mic.error());
  if (!wait_for(
          [&] {
            auto info = road.run({"pw-cli", "info", "road_mic2_in"}, 5s);
            return info && info->status.success();
          },
          20s)) {
    return std::unexpected(std::string("pw-loopback made no second microphone"));
  }
  const fs::path tone = later.home / "mic-later.wav";
  Road::write_tone(tone, kLaterHz, 600);
  auto play = road.start_player({"pw-play", "--target", "road_mic2_in", tone.string()});
  if (!play) return std::unexpected(play.error());

  int number = 300;
  while (fs::exists("/tmp/.X11-unix/X" + std::to_string(number)) ||
         fs::exists("/tmp/.X" + std::to_string(number) + "-lock"))
    ++number;
  later.display = ":" + std::to_string(number);
  auto x = road.start_player({"Xvfb", later.display, "-screen", "0", "1280x800x24", "-nolisten", "tcp"});
  if (!x) return std::unexpected(x.error());
  if (!wait_for([&] { return fs::exists("/tmp/.X11-unix/X" + std::to_string(number)); }, 20s))
    return std::unexpected("no X server on " + later.display);

  // The account's runtime folder, configuration, bus and PipeWire are the earlier copy's.
  later.env = road.env();
  std::erase_if(later.env, [](const auto& entry) {
    return entry.first == "DISPLAY" || entry.first == "XDG_DATA_HOME" || entry.first == "XDG_STATE_HOME" ||
           entry.first == "XDG_CACHE_HOME";
  });
  later.env.emplace_back("DISPLAY", later.display);
  later.env.emplace_back("XDG_DATA_HOME", (later.home / "share").string());
  later.env.emplace_back("XDG_STATE_HOME", (later.home / "state").string());
  later.env.emplace_back("XDG_CACHE_HOME", (later.home / "cache").string());
  return {};
}

Later* later_once(Road& road, std::string& error) {
  static Later later;
  static std::string failure;
  static bool tried = false;
  if (!tried) {
    tried = true;
    if (auto made = make_later(road, later); !made) failure = made.error();
  }
  error = failure;
  return failure.empty() ? &later : nullptr;
}

// Skips with what failed and the ends of the program's and the units' logs.
void skip(benchmark::State& state, const Road& road, const std::string& failed) {
  auto tail = [](const std::string& text) { return text.substr(text.size() > 2000 ? text.size() - 2000 : 0); };
  const std::string text = failed + "\n-- the program's log:\n" + tail(road.app_log()) + "\n-- the units:\n" +
                           tail(road.units_log());
  state.SkipWithError(text.c_str());
}

struct Worst {
  double cam_switch_ms = 0, cam_gap_both_ms = 0, cam_flips_both = 0, cam_back_ms = 0, cam_gap_back_ms = 0;
  double mic_switch_ms = 0, mic_back_ms = 0, mic_later_share = 1, mic_earlier_after = 1, exit_ms = 0;
  double mic_switch_gap_ms = 0, mic_back_gap_ms = 0;
  double mic_earlier_both = 0, mic_later_after = 0;
  // Keeps the worst, and prints the iteration's figure.
  void keep(const char* name, double& worst, double value, bool larger = true) {
    std::printf(" %s=%.2f", name, value);
    worst = larger ? std::max(worst, value) : std::min(worst, value);
  }
};

void BM_TwoCopiesTheLaterStopped(benchmark::State& state) {
  std::string error;
  Road* road = vz::road::road_once(error);
  if (!road) return state.SkipWithError(error.c_str());
  Later* later = later_once(*road, error);
  if (!later) return state.SkipWithError(error.c_str());
  if (auto ready = vz::road::run_with_look(*road, false, {kPitchZero}); !ready.empty())
    return skip(state, *road, ready);
  Worst worst;
  int iteration = 0;
  for (auto _ : state) {
    auto recording = Recording::start(*road, later->home / ("call-" + std::to_string(iteration++) + ".wav"));
    if (!recording) return state.SkipWithError(recording.error().c_str());
    std::this_thread::sleep_for(3s);  // the earlier copy heard alone first

    std::printf("two copies, iteration %d:", iteration);
    const long long started_at = boottime_ns();
    vz::core::SpawnOptions options;
    options.env = later->env;
    options.stdout_mode = vz::core::Stdio::kNull;
    options.stderr_mode = vz::core::Stdio::kNull;  // its log is the file under its XDG_STATE_HOME
    auto copy = vz::core::Child::spawn(
        {(road->home() / ".local/bin/vesmor").string(), "--service", road->service_url()}, options);
    if (!copy) return state.SkipWithError(copy.error().detail.c_str());
    std::optional<std::size_t> took;
    if (!wait_for([&] { return (took = steady_from(road->watched(), started_at, Copy::later)).has_value(); }, 90s)) {
      (void)copy->kill_and_wait(SIGTERM, 10s);
      return skip(state, *road,
                  "the later copy's frames never came; its log:\n" +
                      read_text(later->home / "state/vesmor/vesmor.log") +
                      "\n-- seen: " + seen_text(road->watched(), started_at));
    }
    std::this_thread::sleep_for(6s);  // both run

    const long long stopped_at = boottime_ns();
    (void)copy->kill_and_wait(SIGTERM, 10s);
    worst.keep("exit_ms", worst.exit_ms, ms(boottime_ns() - stopped_at));
    std::optional<std::size_t> back;
    const bool came_back =
        wait_for([&] { return (back = steady_from(road->watched(), stopped_at, Copy::earlier)).has_value(); }, 20s);
    std::this_thread::sleep_for(4s);  // the earlier copy heard alone again
    const std::vector<Piece> pieces = recording->finish();
    std::printf(" heard: %s\n", heard_text(pieces).c_str());
    const std::vector<SeenFrame> frames = road->watched();
    if (!came_back) return skip(state, *road, "the earlier copy's frames didn't come back");

    // The camera: the switch to the later copy, the time both ran, and the way back.
    const std::size_t from = *took;
    if (from > 0) worst.keep("cam_switch_ms", worst.cam_switch_ms, ms(frames[from].at_ns - frames[from - 1].at_ns));
    double flips = 0, gap_both = 0;
    std::size_t last_both = from;
    for (std::size_t i = from + 1; i < frames.size() && frames[i].at_ns < stopped_at; ++i) {
      gap_both = std::max(gap_both, ms(frames[i].at_ns - frames[i - 1].at_ns));
      flips += copy_of(frames[i]) != copy_of(frames[i - 1]);
      last_both = i;
    }
    worst.keep("cam_gap_both_ms", worst.cam_gap_both_ms, gap_both);
    worst.keep("cam_flips_both", worst.cam_flips_both, flips);
    worst.keep("cam_back_ms", worst.cam_back_ms, ms(frames[*back].at_ns - stopped_at));
    worst.keep("cam_gap_back_ms", worst.cam_gap_back_ms, ms(frames[*back].at_ns - frames[last_both].at_ns));

    // The sound: the same three stretches, by what was heard.
    const auto later_from = steady_piece(pieces, 0, Piece::later);
    if (!later_from) return skip(state, *road, "Vesmor Microphone never gave the later copy's sound");
    const auto later_last = last_piece(pieces, pieces.size(), Piece::later);
    const auto earlier_before = last_piece(pieces, *later_from, Piece::earlier);
    if (earlier_before)
      worst.keep("mic_switch_ms", worst.mic_switch_ms, double(*later_from - *earlier_before) * kPieceMs);
    worst.keep("mic_earlier_both", worst.mic_earlier_both,
               share_of(pieces, *later_from, *later_last + 1, Piece::earlier));
    worst.keep("mic_later_share", worst.mic_later_share, share_of(pieces, *later_from, *later_last + 1, Piece::later),
               false);
    const auto later_first = std::find(pieces.begin(), pieces.end(), Piece::later) - pieces.begin();
    if (const auto before = last_piece(pieces, std::size_t(later_first), Piece::earlier))
      worst.keep("mic_switch_gap_ms", worst.mic_switch_gap_ms, double(later_first - 1 - *before) * kPieceMs);
    const auto earlier_first = std::find(pieces.begin() + std::ptrdiff_t(*later_last), pieces.end(), Piece::earlier) -
                               pieces.begin();
    if (std::size_t(earlier_first) == pieces.size())
      return skip(state, *road, "Vesmor Microphone didn't give the earlier copy's sound again");
    worst.keep("mic_back_gap_ms", worst.mic_back_gap_ms,
               double(earlier_first - 1 - std::ptrdiff_t(*later_last)) * kPieceMs);
    // No steady run until the recording's end counts as the time to its end.
    const std::size_t earlier_again = steady_piece(pieces, *later_last + 1, Piece::earlier).value_or(pieces.size());
    worst.keep("mic_back_ms", worst.mic_back_ms, double(earlier_again - *later_last) * kPieceMs);
    const std::size_t last_3s = pieces.size() > 150 ? pieces.size() - 150 : 0;
    worst.keep("mic_earlier_after", worst.mic_earlier_after, share_of(pieces, last_3s, pieces.size(), Piece::earlier),
               false);
    worst.keep("mic_later_after", worst.mic_later_after, share_of(pieces, last_3s, pieces.size(), Piece::later));
    std::printf("\n");
  }
  road->stop_watch();
  state.counters["cam_switch_ms"] = worst.cam_switch_ms;
  state.counters["cam_gap_both_ms"] = worst.cam_gap_both_ms;
  state.counters["cam_flips_both"] = worst.cam_flips_both;
  state.counters["cam_back_ms"] = worst.cam_back_ms;
  state.counters["cam_gap_back_ms"] = worst.cam_gap_back_ms;
  state.counters["exit_ms"] = worst.exit_ms;
  state.counters["mic_switch_ms"] = worst.mic_switch_ms;
  state.counters["mic_later_share"] = worst.mic_later_share;
  state.counters["mic_back_ms"] = worst.mic_back_ms;
  state.counters["mic_switch_gap_ms"] = worst.mic_switch_gap_ms;
  state.counters["mic_back_gap_ms"] = worst.mic_back_gap_ms;
  state.counters["mic_earlier_after"] = worst.mic_earlier_after;
  state.counters["mic_earlier_both"] = worst.mic_earlier_both;
  state.counters["mic_later_after"] = worst.mic_later_after;
  count_machine_load(state);
}
BENCHMARK(BM_TwoCopiesTheLaterStopped)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// The road with the earlier copy running alone: the later copy's benchmark leaves it running,
// else it is started, with a call program reading the camera (started anew when `camera_read`).
// Null once the state was told what failed.
Road* road_with_the_earlier_copy(benchmark::State& state, bool camera_read) {
  std::string error;
  Road* road = vz::road::road_once(error);
  if (!road) {
    state.SkipWithError(error.c_str());
    return nullptr;
  }
  if (!road->app_running()) {
    error = vz::road::run_with_look(*road, false, {kPitchZero});
  } else if (camera_read) {
    if (auto watching = road->start_watch(); !watching) {
      error = watching.error();
    } else if (!wait_for([&] { return road->watched().size() >= 10; }, 30s)) {
      error = "the call program got no frames";
    }
  }
  if (!error.empty()) {
    state.SkipWithError(error.c_str());
    return nullptr;
  }
  return road;
}

// The earlier copy alone and the broker's socket restarted 3 s into a call, the way the account's service manager does
// it.
void BM_BrokerSocketRestartedUnderACall(benchmark::State& state) {
  Road* road = road_with_the_earlier_copy(state, false);
  if (!road) return;
  double silence = 0, restart_call = 0;
  int iteration = 0;
  for (auto _ : state) {
    auto recording = Recording::start(*road, road->home() / ("restart-" + std::to_string(iteration++) + ".wav"));
    if (!recording) return state.SkipWithError(recording.error().c_str());
    std::this_thread::sleep_for(3s);
    const long long restarted_at = boottime_ns();
    auto restarted = road->run(
        {(road->home() / "test-bin/systemctl").string(), "--user", "restart", "vesmor-mic-broker.socket"}, 20s);
    if (!restarted || !restarted->status.success())
      return skip(state, *road, "the socket's restart failed: " + (restarted ? restarted->err : restarted.error()));
    const double call_ms = ms(boottime_ns() - restarted_at);
    restart_call = std::max(restart_call, call_ms);
    std::this_thread::sleep_for(6s);
    const std::vector<Piece> pieces = recording->finish();
    const auto heard = steady_piece(pieces, 0, Piece::earlier);
    if (!heard) return skip(state, *road, "the call heard nothing before the restart");
    std::size_t run = 0, longest = 0;
    for (std::size_t i = *heard; i < pieces.size(); ++i) {
      run = pieces[i] == Piece::earlier ? 0 : run + 1;
      longest = std::max(longest, run);
    }
    if (run > 0 && run == longest) return skip(state, *road, "the call heard nothing after the restart");
    std::printf("socket restart, iteration %d: silence_ms=%.0f restart_call_ms=%.0f\n", iteration,
                double(longest) * kPieceMs, call_ms);
    silence = std::max(silence, double(longest) * kPieceMs);
  }
  state.counters["silence_ms"] = silence;
  state.counters["restart_call_ms"] = restart_call;
  count_machine_load(state);
}
BENCHMARK(BM_BrokerSocketRestartedUnderACall)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// Four V4L2 programs (ffmpeg under pw-v4l2, 60 frames each) open Vesmor Camera in turn while a call
// program stays reading it: `frames_min`, the fewest frames one of them got, and `stay_gap_ms`, the
// staying reader's longest gap from the first open to the last one's end; `stay_gap_alone_ms` its
// longest gap in as long a stretch before, with no other reader (what the machine's load does).
void BM_V4l2ProgramsBesideAReaderThatStays(benchmark::State& state) {
  Road* road = road_with_the_earlier_copy(state, true);
  if (!road) return;
  auto listed = road->run({"pw-v4l2", VZ_V4L2_LIST}, 30s);
  std::string device;
  if (listed) {
    std::istringstream lines(listed->out);
    for (std::string line; std::getline(lines, line);) {
      if (line.starts_with("device ") && line.ends_with(" card=Vesmor Camera"))
        device = line.substr(7, line.find(' ', 7) - 7);
    }
  }
  if (device.empty()) return skip(state, *road, "no V4L2 device with the card name Vesmor Camera");
  // The staying reader's longest gap between frames that came from `from` to `to`, and around them.
  auto longest_gap = [&](long long from, long long to, const char* when) {
    const std::vector<SeenFrame> seen = road->watched();
    double longest = 0;
    for (std::size_t i = 1; i < seen.size(); ++i) {
      if (seen[i].at_ns < from || seen[i - 1].at_ns > to) continue;
      const double gap = ms(seen[i].at_ns - seen[i - 1].at_ns);
      longest = std::max(longest, gap);
      if (gap > 150)
        std::printf("staying reader %s: %.0f ms without a frame, %.0f ms in\n", when, gap,
                    ms(seen[i - 1].at_ns - from));
    }
    return longest;
  };
  double frames_min = 1e9, stay_gap = 0, stay_gap_alone = 0;
  for (auto _ : state) {
    // First alone, for as long as the four programs take, so that what the load does shows apart.
    const long long alone = boottime_ns();
    std::this_thread::sleep_for(12s);
    stay_gap_alone = std::max(stay_gap_alone, longest_gap(alone, boottime_ns(), "alone"));
    const long long from = boottime_ns();
    for (int program = 0; program < 4; ++program) {
      // Each frame is the top-left 2 x 2 pixels in BGRA: 16 bytes.
      auto read = road->run({"pw-v4l2",  "ffmpeg",        "-hide_banner", "-loglevel",   "error",        "-f",
                             "v4l2",     "-input_format", "bgra",         "-video_size", "1920x1080",    "-i",
                             device,     "-frames:v",     "60",           "-vf",         "crop=2:2:0:0", "-f",
                             "rawvideo", "-pix_fmt",      "bgra",         "pipe:1"},
                            30s);
      if (!read) return skip(state, *road, "ffmpeg: " + read.error());
      const double frames = double(read->out.size() / 16);
      std::printf("ffmpeg %d: %.0f frames, exit %d\n", program + 1, frames, read->status.code);
      frames_min = std::min(frames_min, frames);
    }
    stay_gap = std::max(stay_gap, longest_gap(from, boottime_ns(), "beside them"));
  }
  road->stop_watch();
  state.counters["frames_min"] = frames_min;
  state.counters["stay_gap_ms"] = stay_gap;
  state.counters["stay_gap_alone_ms"] = stay_gap_alone;
  count_machine_load(state);
}
BENCHMARK(BM_V4l2ProgramsBesideAReaderThatStays)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
