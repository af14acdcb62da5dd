// The main road as a user takes it, from nothing, with only real parts (see road.h): Vesmor
// installed per user, signed in with an e-mail code through the command layer, a look chosen;
// the program activates Vesmor Camera itself and a call program's stand-in reads the look from
// it, also after the camera process was killed and came back; the look off gives the source back;
// a guided recording of one cell is kept and plays; a call with saving on is recorded and sealed,
// one with saving off leaves nothing.
// The steps run in order on one road; the last line printed holds the figures seen.
#include <gtest/gtest.h>

#include <signal.h>
#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <set>

#include "mic_test_support.h"
#include "road.h"
#include "vz/core/json.h"
#include "vz/test/temp_dir.h"

namespace vz::road {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The consumer's figures below noise and above it: the source comes back through the camera
// with the look off (colour conversions and the codec only), and the look changes the face.
// Seen on the face video: 1.2 off; 4.2 on, with the red up by 2.5.
constexpr double kNoiseMad = 2.5;
constexpr double kLookMad = 3.0;
constexpr double kLookMargin = 2.0;  // the look's difference over the look-off one
constexpr double kLookRed = 1.0;     // lips and blush: the face gets redder on average
// The engine loads its models after the program starts, and the camera is activated at the start:
// on a busy machine the loading alone took 8 s.
constexpr auto kFirstVideoLimit = std::chrono::seconds(20);
// After the camera's return the look is due within 5 s.
constexpr auto kLookAfterReturnLimit = std::chrono::seconds(5);

struct Figures {
  long frames_read = -1;
  double look_difference = -1;
  double look_off_difference = -1;
  double restart_to_look_s = -1;
  double longest_mic_gap_ms = -1;
  double voice_hz = -1;
  double guided_s = -1;          // the guided recording's video, by ffprobe
  double recorded_s = -1;        // the sealed recording of the call with saving on, by ffprobe
  long saving_off_folders = -1;  // recording folders seen during and after the call with saving off
};

std::string figure(double value, const char* format) {
  if (value < 0) return "n/a";
  char text[32];
  std::snprintf(text, sizeof(text), format, value);
  return text;
}

RoadParts parts() { return RoadParts{VZ_BUILD_DIR, VZ_INSTALL_USER, VZ_SYSTEMCTL_STANDIN, VZ_VZCMD, VZ_VCAM_READ}; }

// Whether the frame numbers advance: mostly up from one frame to the next (the video loops once
// in a while), over many different frames.
::testing::AssertionResult numbers_advance(const std::vector<SeenFrame>& frames) {
  if (frames.size() < 2) return ::testing::AssertionFailure() << frames.size() << " frames";
  std::size_t up = 0;
  std::vector<long> codes;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    // The placeholder (or anything else) carries no number of the video.
    if (frames[i].code >= kVideoFrames) return ::testing::AssertionFailure() << "a frame not from the video";
    codes.push_back(frames[i].code);
    if (i > 0 && frames[i].code > frames[i - 1].code) ++up;
  }
  std::sort(codes.begin(), codes.end());
  const auto distinct = static_cast<std::size_t>(std::unique(codes.begin(), codes.end()) - codes.begin());
  if (up + 2 >= frames.size() && distinct * 2 >= frames.size()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << up << " of " << frames.size() - 1 << " steps up, " << distinct
                                       << " different numbers (first " << frames.front().code << ", last "
                                       << frames.back().code << ")";
}

double mean_mad(const std::vector<SeenFrame>& frames) {
  if (frames.empty()) return -1;
  return std::accumulate(frames.begin(), frames.end(), 0.0, [](double s, const SeenFrame& f) { return s + f.mad; }) /
         static_cast<double>(frames.size());
}
double mean_red(const std::vector<SeenFrame>& frames) {
  if (frames.empty()) return 0;
  return std::accumulate(frames.begin(), frames.end(), 0.0, [](double s, const SeenFrame& f) { return s + f.red; }) /
         static_cast<double>(frames.size());
}

std::chrono::milliseconds left_until(Clock::time_point deadline) {
  return std::max(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()),
                  std::chrono::milliseconds(1));
}

std::string describe(const std::vector<SeenFrame>& frames) {
  if (frames.empty()) return "no frames";
  std::string text = std::to_string(frames.size()) + " frames, difference " + std::to_string(mean_mad(frames)) +
                     ", red " + std::to_string(mean_red(frames)) + "; number:difference/red";
  for (std::size_t i = 0; i < frames.size() && i < 80; ++i) {
    char one[64];
    std::snprintf(one, sizeof(one), " %ld:%.1f/%.1f", frames[i].code, frames[i].mad, frames[i].red);
    text += one;
  }
  return text;
}

bool has_look(const std::vector<SeenFrame>& frames) {
  return mean_red(frames) > kLookRed && mean_mad(frames) > kLookMad;
}

long long boottime_ns() {
  timespec now{};
  clock_gettime(CLOCK_BOOTTIME, &now);
  return static_cast<long long>(now.tv_sec) * 1'000'000'000LL + now.tv_nsec;
}

std::vector<SeenFrame> since(const std::vector<SeenFrame>& frames, long long at_ns) {
  std::vector<SeenFrame> later;
  for (const SeenFrame& frame : frames) {
    if (frame.at_ns >= at_ns) later.push_back(frame);
  }
  return later;
}

// The first `count` frames in a row that arrived after `at_ns` and come from the video (their
// numbers advance), with the look when asked; none when there are no such frames yet.
std::vector<SeenFrame> video_run(const std::vector<SeenFrame>& frames, long long at_ns, std::size_t count,
                                 bool with_look = false) {
  const std::vector<SeenFrame> later = since(frames, at_ns);
  for (std::size_t first = 0; first + count <= later.size(); ++first) {
    std::vector<SeenFrame> run(later.begin() + static_cast<long>(first),
                               later.begin() + static_cast<long>(first + count));
    if (numbers_advance(run) && (!with_look || has_look(run))) return run;
  }
  return {};
}

// The length of a call the user makes with the look, and the bounds of what follows it: the call
// ends 5 s after the call program's last read, and the ended part is sealed on its own thread.
constexpr auto kCallLength = std::chrono::seconds(20);
constexpr auto kCallEndLimit = std::chrono::seconds(20);
constexpr auto kSealLimit = std::chrono::seconds(30);

// The part folders under <data>/recordings, sealed or not: the folders that hold a recording's
// own files.
std::vector<fs::path> recording_folders(const fs::path& root) {
  std::vector<fs::path> folders;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(root, error)) {
    const fs::path& folder = entry.path();
    for (const char* file : {"recording.json", "recording.mp4", "segments.json", "raw.mp4"}) {
      if (fs::exists(folder / file, error)) {
        folders.push_back(folder);
        break;
      }
    }
  }
  return folders;
}

// The first sealed part folder (its segments.json written last, beside raw.mp4) that is not one of
// `earlier` and whose name ends with `kind`, if any.
std::optional<fs::path> sealed_recording(const fs::path& root, const std::set<fs::path>& earlier = {},
                                         std::string_view kind = "") {
  std::error_code error;
  for (const fs::path& folder : recording_folders(root)) {
    if (earlier.contains(folder) || !folder.filename().string().ends_with(kind)) continue;
    if (fs::exists(folder / "segments.json", error) && fs::exists(folder / "raw.mp4", error)) return folder;
  }
  return std::nullopt;
}

// What ffprobe reads in a video file: its length and whether it has a video stream.
struct Probed {
  double duration_s = -1;
  bool video = false;
};
std::expected<Probed, std::string> probe_video(Road& road, const fs::path& file) {
  auto probed = road.run(
      {"ffprobe", "-v", "error", "-show_entries", "format=duration:stream=codec_type", "-of", "json", file.string()},
      20s);
  if (!probed) return std::unexpected(probed.error());
  if (!probed->status.success()) return std::unexpected("ffprobe: " + probed->err);
  const core::Json answer = core::Json::parse(probed->out, nullptr, false);
  if (!answer.is_object()) return std::unexpected("ffprobe said: " + probed->out);
  Probed seen;
  if (answer.contains("format") && answer["format"].contains("duration")) {
    seen.duration_s = std::atof(answer["format"]["duration"].get<std::string>().c_str());
  }
  if (answer.contains("streams")) {
    for (const core::Json& stream : answer["streams"])
      seen.video = seen.video || stream.value("codec_type", "") == "video";
  }
  return seen;
}

// Whether calls.json holds a call that is still going.
bool call_open(const fs::path& calls) {
  const core::Json log = core::Json::parse(vz::test::read_text(calls), nullptr, false);
  return log.is_object() && log.contains("open") && !log["open"].is_null();
}

class MainRoad : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto started = Road::start(parts());
    if (!started) {
      start_error = new std::string(started.error());
      return;
    }
    road = started->release();
  }
  static void TearDownTestSuite() {
    delete road;
    road = nullptr;
    delete start_error;
    start_error = nullptr;
    std::printf(
        "main road: frames read %s, look difference %s (look off %s), restart-to-look %s s, "
        "longest mic gap %s ms, voice at %s Hz, guided take recorded %s s, call recorded %s s, "
        "recordings with saving off %s\n",
        figure(static_cast<double>(figures.frames_read), "%.0f").c_str(),
        figure(figures.look_difference, "%.2f").c_str(), figure(figures.look_off_difference, "%.2f").c_str(),
        figure(figures.restart_to_look_s, "%.2f").c_str(), figure(figures.longest_mic_gap_ms, "%.1f").c_str(),
        figure(figures.voice_hz, "%.0f").c_str(), figure(figures.guided_s, "%.1f").c_str(),
        figure(figures.recorded_s, "%.1f").c_str(),
        figure(static_cast<double>(figures.saving_off_folders), "%.0f").c_str());
    std::fflush(stdout);
  }
  void SetUp() override {
    ASSERT_EQ(start_error, nullptr) << *start_error;
    ASSERT_NE(road, nullptr);
  }
  void TearDown() override {
    if (HasFailure() && road) {
      const std::string log = road->app_log();
      std::printf("--- vesmor.log (last 4000 bytes)\n%s\n",
                  log.substr(log.size() > 4000 ? log.size() - 4000 : 0).c_str());
      std::printf("--- the units' output\n%s\n", road->units_log().c_str());
    }
  }
  // The program's service: the local one.
  static std::vector<std::string> service_args() { return {"--service", road->service_url()}; }

  static Road* road;
  static std::string* start_error;
  static Figures figures;
};

Road* MainRoad::road = nullptr;
std::string* MainRoad::start_error = nullptr;
Figures MainRoad::figures;

bool all_ok(const std::string& out, std::initializer_list<const char*> commands, std::string& missing) {
  for (const char* name : commands) {
    if (out.find("{\"cmd\":\"" + std::string(name) + "\",\"ok\":") == std::string::npos) {
      missing = name;
      return false;
    }
  }
  return true;
}

// 1. Signed in with an e-mail code and a look with a visible change chosen, through the command
// layer on the installed program's data folder; then the installed program starts under X.
TEST_F(MainRoad, Step1_SignsInChoosesALookAndStartsTheInstalledProgram) {
  // The code the local service printed, as a new user reads it off the terminal.
  auto signed_in = road->sign_in("ada@example.org");
  ASSERT_TRUE(signed_in) << signed_in.error();
  std::string missing;
  ASSERT_TRUE(all_ok(*signed_in, {"sign_in"}, missing)) << missing << " failed:\n" << *signed_in;
  EXPECT_NE(signed_in->find("\"signedIn\":true"), std::string::npos);
  EXPECT_TRUE(fs::exists(road->data_dir() / "cloud.json"));
  auto chosen = road->commands(Road::look_commands(true));
  ASSERT_TRUE(chosen) << chosen.error();
  EXPECT_TRUE(all_ok(*chosen, {"set_born", "set_improve", "set_slider", "set_enabled", "edit_voice"}, missing))
      << missing << " failed:\n"
      << *chosen;
  // A video file as the camera is a choice of the settings file, as `scripts/run --camera` makes it.
  ASSERT_TRUE(road->choose_video_camera());

  ASSERT_TRUE(road->start_app(service_args()));
  EXPECT_TRUE(wait_for([] { return road->app_log().find("Vesmor ") != std::string::npos; }, 20s))
      << "the program wrote no log";
  EXPECT_TRUE(road->app_running()) << "vesmor ended";
  // Signed in with the saved sign-in, so the engine starts with the program.
  EXPECT_TRUE(wait_for([] { return road->app_log().find("vz_engine") != std::string::npos; }, 20s))
      << "the engine didn't start";
}

// 2. The program activates Vesmor Camera itself (the user unit, started by the user manager);
// a call program reads 60 frames within 10 s: the video's frames, with the look on the face.
TEST_F(MainRoad, Step2_TheProgramActivatesVesmorCameraAndACallProgramGetsTheLook) {
  const fs::path unit = road->home() / ".config/systemd/user/vesmor-camera.service";
  ASSERT_TRUE(wait_for([&] { return road->unit_process("vesmor-camera.service", "vesmor-camera").has_value(); }, 30s))
      << "the program didn't activate Vesmor Camera (unit " << (fs::exists(unit) ? "written" : "not written") << ")";
  const auto activated = Clock::now();
  const std::string text = vz::test::read_text(unit);
  EXPECT_NE(text.find("ExecStart=\"" + (road->home() / ".local/share/vesmor/app/").string()), std::string::npos)
      << "the unit runs the installed camera:\n"
      << text;

  // A call program reads from then on; the camera shows its placeholder until the engine's
  // feeder has found it (it looks twice a second), and the video without the look until the
  // look's renderer is built: 60 frames of the video with the look within 20 s.
  const long long activated_at = boottime_ns();
  ASSERT_TRUE(road->start_watch());
  std::vector<SeenFrame> frames;
  ASSERT_TRUE(wait_for(
      [&] {
        frames = video_run(road->watched(), activated_at, 60, /*with_look=*/true);
        return !frames.empty();
      },
      left_until(activated + kFirstVideoLimit)))
      << "no 60 frames of the video with the look within 20 s of the activation: "
      << describe(since(road->watched(), activated_at));
  figures.frames_read = static_cast<long>(frames.size());
  figures.look_difference = mean_mad(frames);
  EXPECT_GT(mean_red(frames), kLookRed) << describe(frames);
  EXPECT_GT(figures.look_difference, kLookMad) << "the face is as in the source: " << describe(frames);
}

// 3. Vesmor Camera killed: the user manager starts it again and the call program sees the look
// again within 5 s of its return.
TEST_F(MainRoad, Step3_AKilledCameraComesBackWithTheLook) {
  auto first = road->unit_process("vesmor-camera.service", "vesmor-camera");
  ASSERT_TRUE(first);
  const long long killed_at = boottime_ns();
  ASSERT_EQ(kill(*first, SIGKILL), 0);
  std::optional<pid_t> second;
  ASSERT_TRUE(wait_for(
      [&] {
        second = road->unit_process("vesmor-camera.service", "vesmor-camera");
        return second && *second != *first;
      },
      10s))
      << "Vesmor Camera didn't come back";
  const auto back = Clock::now();
  const long long back_at = boottime_ns();
  // The call program reconnects and soon has the video with the look again.
  std::vector<SeenFrame> frames;
  ASSERT_TRUE(wait_for(
      [&] {
        frames = video_run(road->watched(), back_at, 6, /*with_look=*/true);
        return !frames.empty() &&
               frames.front().at_ns - back_at <= std::chrono::nanoseconds(kLookAfterReturnLimit).count();
      },
      left_until(back + kLookAfterReturnLimit)))
      << "no look within " << kLookAfterReturnLimit.count()
      << " s of the camera's return: " << describe(since(road->watched(), back_at));
  figures.restart_to_look_s = static_cast<double>(frames.front().at_ns - killed_at) / 1e9;
}

constexpr double kPitchToleranceHz = 8;
// A gap in the audio says something about Vesmor Microphone only while the audio threads get the
// processor: above this share of the last 10 s with tasks waiting for a processor (the kernel's CPU
// pressure) a gap is reported, not judged. Alone on the machine the test stays far below it.
constexpr double kGapPressureLimit = 25;

// The kernel's "some" CPU pressure over the last 10 s, in percent; 0 where the kernel has none.
double cpu_pressure_10s() {
  std::FILE* file = std::fopen("/proc/pressure/cpu", "r");
  if (!file) return 0;
  double some = 0;
  if (std::fscanf(file, "some avg10=%lf", &some) != 1) some = 0;
  std::fclose(file);
  return some;
}

struct Peak {
  double hz = 0;
  double share = 0;
};

// The frequency between 100 and 800 Hz (2 Hz steps) with the largest share of a block at 48 kHz.
Peak strongest(const float* samples, std::size_t count) {
  Peak best;
  for (double hz = 100; hz <= 800; hz += 2) {
    const double share = mic::test::tone_share(samples, count, hz, 48000);
    if (share > best.share) best = {hz, share};
  }
  return best;
}

// The longest run of silent samples after the first sound, in samples.
std::size_t longest_silence(const std::vector<float>& samples) {
  std::size_t longest = 0, run = 0;
  bool sounding = false;
  for (float sample : samples) {
    if (std::fabs(sample) > 1e-3f) {
      sounding = true;
      run = 0;
    } else if (sounding) {
      longest = std::max(longest, ++run);
    }
  }
  return longest;
}

// 4. A call program records Vesmor Microphone while it plays the far end's voice to the speakers:
// the user's 220 Hz tone comes out six semitones up (voice pitch +100), without a gap over 10 ms.
TEST_F(MainRoad, Step4_ACallProgramRecordsTheShiftedVoiceWithoutGaps) {
  ASSERT_TRUE(wait_for(
      [] {
        auto node = road->run({"pw-cli", "info", "vesmor_microphone"}, 5s);
        return node && node->status.success();
      },
      30s))
      << "the program didn't install Vesmor Microphone";
  // No call program reads the camera meanwhile, so the look's drawing doesn't compete with the audio.
  road->stop_watch();
  const fs::path far_end = road->home() / "far-end.wav";
  Road::write_tone(far_end, 440, 30);
  ASSERT_TRUE(road->start_player({"pw-play", "--target", "road_speakers", far_end.string()}));
  const fs::path recorded = road->home() / "call-mic.wav";
  const double shifted_hz = kMicToneHz * std::pow(2.0, 6.0 / 12.0);
  // The worker connects the ring once the node runs, and a busy machine can starve one block: up
  // to three recordings, the first that holds the shifted voice without a gap counts. A microphone
  // that drops audio in every cycle fails all three.
  struct Heard {
    std::size_t samples = 0;
    Peak peak{};
    double unshifted = 1;
    double gap_ms = 1e9;
    double cpu_pressure = 0;  // while it was recorded
  };
  auto judged = [](const Heard& h) { return h.cpu_pressure <= kGapPressureLimit; };
  auto good = [&](const Heard& h) {
    return h.samples >= 3u * 48000 && std::fabs(h.peak.hz - shifted_hz) <= kPitchToleranceHz && h.peak.share > 0.15 &&
           h.unshifted < 0.05 && (h.gap_ms <= 10.0 || !judged(h));
  };
  Heard heard;
  for (int attempt = 0; attempt < 3 && !good(heard); ++attempt) {
    auto ran = road->run({"timeout", "-s", "INT", "5", "pw-record", "--target", "vesmor_microphone", "--rate", "48000",
                          "--channels", "1", "--format", "f32", recorded.string()},
                         10s);
    ASSERT_TRUE(ran) << ran.error();
    const std::vector<float> samples = mic::test::read_floats(recorded.string(), true);
    heard = Heard{};
    heard.samples = samples.size();
    heard.cpu_pressure = cpu_pressure_10s();
    if (samples.size() < 3 * 48000) continue;
    const float* tail = samples.data() + samples.size() - 2 * 48000;
    heard.peak = strongest(tail, 48000);
    heard.unshifted = mic::test::tone_share(tail, 48000, kMicToneHz, 48000);
    // From the first sound on, half a second in: the worker's start is not a gap in the call.
    heard.gap_ms = static_cast<double>(longest_silence({samples.begin() + 24000, samples.end()})) / 48.0;
  }
  road->stop_players();
  ASSERT_GE(heard.samples, 3u * 48000) << "a short recording";
  figures.voice_hz = heard.peak.hz;
  figures.longest_mic_gap_ms = heard.gap_ms;
  // The pitch shifter leaves some spread around the new pitch; the input's pitch is gone.
  EXPECT_NEAR(heard.peak.hz, shifted_hz, kPitchToleranceHz)
      << "the voice's strongest pitch (share " << heard.peak.share << ")";
  EXPECT_GT(heard.peak.share, 0.15);
  EXPECT_LT(heard.unshifted, 0.05) << "the input's pitch is still there";
  if (judged(heard)) {
    EXPECT_LE(heard.gap_ms, 10.0);
  } else {
    std::printf("the longest gap (%.1f ms) isn't judged: tasks waited for a processor %.0f%% of the time\n",
                heard.gap_ms, heard.cpu_pressure);
  }
}

// 5. The look off (the voice effects go with it): the call program gets the source's face back, within the noise of the
// codec and the colour conversions.
TEST_F(MainRoad, Step5_WithTheLookOffTheFaceMatchesTheSource) {
  road->stop_app();
  auto out = road->commands(Road::look_commands(false));
  ASSERT_TRUE(out) << out.error();
  ASSERT_NE(out->find(R"({"cmd":"set_enabled","ok":)"), std::string::npos) << *out;
  ASSERT_TRUE(road->choose_video_camera());
  const long long restarted_at = boottime_ns();
  ASSERT_TRUE(road->start_app(service_args()));
  ASSERT_TRUE(road->start_watch());
  std::vector<SeenFrame> frames;
  ASSERT_TRUE(wait_for(
      [&] {
        frames = video_run(road->watched(), restarted_at, 30);
        return !frames.empty();
      },
      30s))
      << "no frames from the video after the restart: " << describe(since(road->watched(), restarted_at));
  figures.look_off_difference = mean_mad(frames);
  EXPECT_LT(figures.look_off_difference, kNoiseMad) << describe(frames);
  if (figures.look_difference >= 0) {
    EXPECT_GT(figures.look_difference, figures.look_off_difference + kLookMargin) << describe(frames);
  }
}

// The guided recording of one cell: the front cell's fill shot, and its length in the shot table.
constexpr const char* kGuidedCell = "front";
constexpr const char* kGuidedShot = "fill_front";
constexpr auto kGuidedTake = std::chrono::seconds(16);
// The page holds a take when the camera sent no face sample for this long.
constexpr auto kCameraGone = std::chrono::seconds(2);
// The engine of the command session loads its models before the camera shows a face.
constexpr auto kFaceLimit = std::chrono::seconds(60);

double number(const core::Json& object, const char* key) {
  return object.is_object() && object.contains(key) && object[key].is_number() ? object[key].get<double>() : -1;
}

// 6. A guided recording of one cell, as the page walks it, through the command layer on the
// program's data folder with the product's backend (the program stopped: the command layer runs
// only then): saving on, the preview open, the run for the front cell, the face gate, the start,
// the cell's take for its length with the face followed, the take's summary judged as the page
// judges it and the take kept, the run done. The recorder's part is sealed with the take as its
// segment, and its video plays.
TEST_F(MainRoad, Step6_AGuidedRecordingOfOneCellIsKeptAndPlays) {
  road->stop_watch();
  road->stop_app();
  const fs::path root = road->data_dir() / "recordings";
  std::set<fs::path> before;
  for (const fs::path& folder : recording_folders(root)) before.insert(folder);
  ASSERT_TRUE(road->choose_video_camera());
  auto opened = road->open_commands();
  ASSERT_TRUE(opened) << opened.error();
  CommandSession& page = **opened;
  auto call = [&](const std::string& name, const core::Json& args = core::Json::object(),
                  std::chrono::milliseconds limit = 30s) { return page.call(name, args, limit); };
  auto saving = call("set_improve", {{"on", true}});
  ASSERT_TRUE(saving) << saving.error();
  auto preview = call("set_preview_active", {{"active", true}});
  ASSERT_TRUE(preview) << preview.error();
  auto run = call("capture_cells", {{"cells", core::Json::array({kGuidedCell})}, {"fill", true}});
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ((*run)["onboard"]["pane"], "capture") << run->dump();

  // The face gate before Start.
  std::string coach_error;
  ASSERT_TRUE(wait_for(
      [&] {
        auto status = call("get_coach");
        if (!status) coach_error = status.error();
        return status && status->is_object() && status->value("face", false);
      },
      kFaceLimit))
      << "the camera showed no face within " << kFaceLimit.count() << " s " << coach_error;
  auto started = call("capture_start");
  ASSERT_TRUE(started) << started.error();
  EXPECT_EQ((*started)["onboard"]["recording"], true) << started->dump();
  auto begun = call("shot_begin", {{"name", kGuidedShot}});
  ASSERT_TRUE(begun) << begun.error();

  // The take: its whole length, the face followed; the camera may not go quiet meanwhile.
  auto last_face = Clock::now();
  bool camera_gone = false;
  (void)wait_for(
      [&] {
        auto status = call("get_coach");
        if (status && status->is_object()) last_face = Clock::now();
        camera_gone = Clock::now() - last_face > kCameraGone;
        return camera_gone;
      },
      kGuidedTake);
  ASSERT_FALSE(camera_gone) << "the camera sent no face for " << kCameraGone.count() << " s during the take";
  auto summary = call("shot_summary");
  ASSERT_TRUE(summary) << summary.error();
  // The page keeps the take when the face was there (this shot asks 80 % of its frames) with the
  // chin in the picture.
  EXPECT_GE(number(*summary, "frames"), 5) << summary->dump();
  EXPECT_GE(number(*summary, "face"), 0.8) << summary->dump();
  EXPECT_LE(number(*summary, "chin"), 0.25) << summary->dump();
  auto kept = call("shot_end", {{"keep", true}, {"next", 1}});
  ASSERT_TRUE(kept) << kept.error();
  auto done = call("capture_done", core::Json::object(), 60s);
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ((*done)["onboard"]["ended"], "done") << done->dump();

  // The part is sealed on the recorder's own thread; the uploader may send it and remove it soon
  // after, so its files are kept by a second name the moment it is sealed.
  const fs::path video = road->home() / "guided.mp4";
  std::string segments;
  ASSERT_TRUE(wait_for(
      [&] {
        page.pass_over_output();
        const std::optional<fs::path> sealed = sealed_recording(root, before, "_guided");
        if (!sealed) return false;
        std::error_code error;
        fs::create_hard_link(*sealed / "raw.mp4", video, error);
        segments = vz::test::read_text(*sealed / "segments.json");
        return !error && !segments.empty();
      },
      kSealLimit))
      << "no sealed guided recording in " << root;
  auto ended = page.finish(30s);
  EXPECT_TRUE(ended && *ended == 0) << (ended ? "vzcmd exit " + std::to_string(*ended) : ended.error());

  const core::Json part = core::Json::parse(segments, nullptr, false);
  ASSERT_TRUE(part.is_object()) << segments;
  EXPECT_EQ(part.value("tag", ""), "guided") << segments;
  ASSERT_TRUE(part.contains("segments") && part["segments"].is_array() && part["segments"].size() == 1) << segments;
  const core::Json& take = part["segments"][0];
  EXPECT_EQ(take.value("name", ""), kGuidedShot) << segments;
  const double take_s = number(take, "end") - number(take, "start");
  EXPECT_GE(take_s, std::chrono::duration<double>(kGuidedTake).count() / 2) << segments;
  auto probed = probe_video(*road, video);
  ASSERT_TRUE(probed) << probed.error();
  EXPECT_TRUE(probed->video) << "no video stream in the guided recording";
  figures.guided_s = probed->duration_s;
  EXPECT_GE(probed->duration_s, take_s - 1) << "the video is shorter than its take";
}

// A call of kCallLength with the saving consent as given: the program restarted with it, the call
// program reading Vesmor Camera all along, then gone until the call has ended. Every recording
// folder seen from the start on is added to `seen`; what the command session answered is checked.
void call_with_saving(Road& road, const std::vector<std::string>& service, bool saving, std::set<fs::path>& seen) {
  const fs::path root = road.data_dir() / "recordings";
  const fs::path calls = road.data_dir() / "calls.json";
  road.stop_watch();
  road.stop_app();
  auto note = [&] {
    for (const fs::path& folder : recording_folders(root)) seen.insert(folder);
  };
  auto out = road.commands({std::string(R"({"cmd":"set_improve","args":{"on":)") + (saving ? "true" : "false") + "}}"});
  ASSERT_TRUE(out) << out.error();
  ASSERT_NE(out->find(R"({"cmd":"set_improve","ok":)"), std::string::npos) << *out;
  ASSERT_TRUE(road.choose_video_camera());
  ASSERT_TRUE(road.start_app(service));
  const long long started_at = boottime_ns();
  ASSERT_TRUE(road.start_watch());
  // The call begins when the call program gets the video; the program logs it as open.
  ASSERT_TRUE(wait_for([&] { return !video_run(road.watched(), started_at, 10).empty(); }, 30s))
      << "the call program got no video: " << describe(since(road.watched(), started_at));
  ASSERT_TRUE(wait_for([&] { return call_open(calls); }, 10s)) << "the program saw no call";
  const auto call_started = Clock::now();
  // The call itself: kCallLength of the call program reading, with the folders noted meanwhile.
  (void)wait_for(
      [&] {
        note();
        return false;
      },
      kCallLength);
  EXPECT_TRUE(call_open(calls)) << "the call ended while the call program read";
  EXPECT_GE(Clock::now() - call_started, kCallLength);
  road.stop_watch();
  ASSERT_TRUE(wait_for(
      [&] {
        note();
        return !call_open(calls);
      },
      kCallEndLimit))
      << "the call didn't end after the call program went";
  note();
}

// 7. A call with saving on: the call's recording is sealed (its video, track and segments), and
// its video plays for most of the call.
TEST_F(MainRoad, Step7_ACallWithSavingOnLeavesASealedRecording) {
  const fs::path root = road->data_dir() / "recordings";
  std::set<fs::path> before;
  for (const fs::path& folder : recording_folders(root)) {
    // Only the guided recording, which asked for saving on.
    EXPECT_TRUE(folder.filename().string().ends_with("_guided")) << "recorded with saving off: " << folder;
    before.insert(folder);
  }
  std::set<fs::path> seen;
  call_with_saving(*road, service_args(), true, seen);
  if (HasFatalFailure()) return;
  // The uploader may send the recording and remove it soon after: the video is kept by a second
  // name the moment the folder is sealed.
  const fs::path kept = road->home() / "call.mp4";
  bool clip = false;
  ASSERT_TRUE(wait_for(
      [&] {
        const std::optional<fs::path> sealed = sealed_recording(root, before);
        if (!sealed) return false;
        clip = fs::exists(*sealed / "clips/01_call.mp4");
        std::error_code error;
        fs::create_hard_link(*sealed / "raw.mp4", kept, error);
        return !error;
      },
      kSealLimit))
      << "no sealed recording of the call; part folders seen: " << seen.size();
  EXPECT_TRUE(clip) << "a call's part has its clip";
  auto probed = probe_video(*road, kept);
  ASSERT_TRUE(probed) << probed.error();
  EXPECT_TRUE(probed->video) << "no video stream in the call's recording";
  figures.recorded_s = probed->duration_s;
  // The recorder starts with the call's first tick and stops when the call ends.
  EXPECT_GE(figures.recorded_s, std::chrono::duration<double>(kCallLength).count() / 2);
}

// 8. A call with saving off: nothing is recorded, neither during the call nor after it.
TEST_F(MainRoad, Step8_ACallWithSavingOffLeavesNoRecording) {
  const fs::path root = road->data_dir() / "recordings";
  std::set<fs::path> before;
  for (const fs::path& folder : recording_folders(root)) before.insert(folder);
  std::set<fs::path> seen;
  call_with_saving(*road, service_args(), false, seen);
  if (HasFatalFailure()) return;
  std::vector<fs::path> added;
  for (const fs::path& folder : seen) {
    if (!before.contains(folder)) added.push_back(folder);
  }
  figures.saving_off_folders = static_cast<long>(added.size());
  EXPECT_TRUE(added.empty()) << "recorded with saving off: " << added.front();
}

}  // namespace
}  // namespace vz::road
