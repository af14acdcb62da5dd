// The recorder killed while it records, on the real clock, and the part rebuilt at the next start.
// Slow: a part's video reaches its file in fragments of at least 10 s, so the children record for
// up to 24 s (all at once).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <thread>

#include "media.h"
#include "vz/collect/recorder/recorder.h"
#include "vz/collect/recorder/recording_folder.h"
#include "vz/collect/recorder/seal.h"
#include "vz/collect/recorder/track.h"
#include "vz/collect/recorder/wav.h"
#include "vz/core/json.h"
#include "vz/test/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using vz::collect::Recorder;
using vz::collect::RecorderConfig;
using vz::collect::SetModeMsg;
using vz::collect::Track;
using vz::collect::TrackRow;
using vz::collect::WavReader;
using vz::collect::test::barcode_frame;
using vz::collect::test::decode_errors;
using vz::collect::test::decoded_frames;
using vz::core::Json;
using vz::core::parse_json;
using vz::test::read_text;
using vz::test::TempDir;

constexpr std::uint8_t kAuto = 1;
constexpr std::uint8_t kGuided = 2;
constexpr std::uint32_t kRate = 48000;

RecorderConfig roomy_disk() {
  RecorderConfig config;
  config.free_bytes = [](const fs::path&) { return std::optional<std::uint64_t>(100'000'000'000); };
  return config;
}

double ms_of(Clock::time_point at) { return std::chrono::duration<double, std::milli>(at.time_since_epoch()).count(); }

// Runs in a forked child until it is killed: the camera engine's and the microphone's side of a
// recording at 30 frames a second, each frame with its track row and 1/30 s of microphone audio.
[[noreturn]] void record_live(const fs::path& root, std::uint8_t mode) {
  auto recorder = Recorder::start(root, roomy_disk());
  recorder->report_audio_devices(vz::collect::DeviceInfo{"mic", "USB", "out", "HDMI"});
  auto [tx, rx] = vz::core::oneshot<std::monostate>();
  recorder->send(SetModeMsg{std::move(tx), vz::collect::mode_from_byte(mode)});
  if (!rx.recv_for(10s)) _exit(2);
  const Clock::time_point start = Clock::now();
  for (std::uint32_t k = 0;; ++k) {
    const Clock::time_point due = start + std::chrono::duration_cast<Clock::duration>(k * 1s / 30.0);
    std::this_thread::sleep_until(due);
    const double t = ms_of(due);  // the capture time a camera stamps, however late we are
    recorder->send_frame_to_recorder(barcode_frame(160, 120, k), t, 160, 120);
    TrackRow row;
    row.t_ms = t;
    row.face = true;
    row.head = std::array<float, 4>{0.4f, 0.3f, 0.6f, 0.7f};
    row.bg_luma = 0.5f;
    (void)recorder->offer_track_row(row);
    recorder->forward_mic_chunk(std::vector<float>(kRate / 30, 0.125f), t, kRate);
  }
}

std::vector<fs::path> parts_in(const fs::path& root) {
  std::vector<fs::path> found;
  for (const auto& entry : fs::directory_iterator(root)) {
    if (vz::collect::is_recording_dir(entry.path().filename().string())) found.push_back(entry.path());
  }
  return found;
}

struct KilledRun {
  const char* name;
  std::uint8_t mode;
  std::chrono::milliseconds kill_at;  // after the first frame's fragment: 10 s
  std::unique_ptr<TempDir> root = std::make_unique<TempDir>();
  pid_t pid = -1;
};

TEST(CrashRecovery, AKilledRecordingIsRebuiltUpToItsVideosLastFrame) {
  // Soon after the first fragment reached the file, halfway through the second one, and soon
  // after the second one.
  KilledRun runs[] = {
      {"auto, 14 s", kAuto, 14'000ms},     {"auto, 18 s", kAuto, 18'000ms},     {"auto, 24 s", kAuto, 24'000ms},
      {"guided, 14 s", kGuided, 14'000ms}, {"guided, 18 s", kGuided, 18'000ms}, {"guided, 24 s", kGuided, 24'000ms},
  };
  const Clock::time_point start = Clock::now();
  for (KilledRun& run : runs) {
    run.pid = ::fork();
    ASSERT_GE(run.pid, 0);
    if (run.pid == 0) record_live(run.root->path(), run.mode);
  }
  for (KilledRun& run : runs) {
    std::this_thread::sleep_until(start + run.kill_at);
    ::kill(run.pid, SIGKILL);
  }
  for (KilledRun& run : runs) {
    int status = 0;
    ASSERT_EQ(::waitpid(run.pid, &status, 0), run.pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << run.name << ": ended with " << status;
  }

  for (KilledRun& run : runs) {
    SCOPED_TRACE(run.name);
    auto parts = parts_in(run.root->path());
    ASSERT_EQ(parts.size(), 1u);
    const fs::path part = parts[0];
    ASSERT_TRUE(fs::exists(part / "recording.mp4"));
    ASSERT_FALSE(fs::exists(part / "segments.json"));
    // What was killed mid-recording is a video file in its own right.
    EXPECT_EQ(decode_errors(part / "recording.mp4"), "");

    {
      auto recorder = Recorder::start(run.root->path(), roomy_disk());  // its start rebuilds the part
      recorder->shutdown();
    }
    ASSERT_TRUE(fs::exists(part / "segments.json"));
    ASSERT_FALSE(fs::exists(part / "recording.mp4"));
    EXPECT_EQ(decode_errors(part / "raw.mp4"), "");
    const long frames = decoded_frames(part / "raw.mp4");
    ASSERT_GE(frames, 250);

    // One track row per frame of the video, and no more.
    auto track = Track::load(part / "track.json");
    ASSERT_TRUE(track) << track.error();
    EXPECT_EQ(track->n, static_cast<std::uint64_t>(frames));
    ASSERT_FALSE(track->cols.pts_ms.empty());
    const double seconds = track->cols.pts_ms.back() / 1000;
    EXPECT_TRUE(track->cols.face.front());

    const Json meta = parse_json(read_text(part / "segments.json")).value();
    EXPECT_EQ(meta["recovered"], true);
    EXPECT_EQ(meta["fps"], vz::collect::round_to(static_cast<double>(frames) / seconds, 2));
    if (run.mode == kGuided) {
      EXPECT_EQ(meta["duration_s"], vz::collect::round_to(seconds, 3));
      EXPECT_EQ(meta["last"], true);
      EXPECT_FALSE(fs::exists(part / "audio"));
      continue;
    }
    ASSERT_EQ(meta["segments"].size(), 1u);
    EXPECT_EQ(meta["segments"][0]["end"], vz::collect::round_to(seconds, 3));
    // The audio the list names is there, whole, described by its side file, and lasts at least
    // as long as the video.
    EXPECT_EQ(meta["audio"], Json::array({0}));
    EXPECT_EQ(vz::collect::audio_indices(part), std::vector<std::uint32_t>{0});
    auto wav = WavReader::open(part / "audio" / "00.wav");
    ASSERT_TRUE(wav) << wav.error().text;
    EXPECT_EQ(wav->frames * 4 + vz::collect::kWavHeaderBytes, fs::file_size(part / "audio" / "00.wav"));
    const Json side = parse_json(read_text(part / "audio" / "00.json")).value();
    EXPECT_EQ(side["recovered"], true);
    EXPECT_EQ(side["ended"], meta["ended"]);
    EXPECT_DOUBLE_EQ(side["seconds"].get<double>(), static_cast<double>(wav->frames) / kRate);
    const double audio_starts = side["t0_ms"].get<double>() / 1000;
    EXPECT_LT(std::abs(audio_starts), 1.0);  // the microphone joins once the part's file is open
    EXPECT_GE(audio_starts + side["seconds"].get<double>(), seconds - 0.1);
  }
}

}  // namespace
