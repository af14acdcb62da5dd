#include "vz/collect/recorder/recorder.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>

#include "media.h"
#include "vz/collect/media/writer.h"
#include "vz/collect/recorder/wav.h"
#include "vz/core/json.h"
#include "vz/test/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using vz::collect::CutMsg;
using vz::collect::DeleteAllMsg;
using vz::collect::FrameMsg;
using vz::collect::PartSnapshot;
using vz::collect::Recorder;
using vz::collect::RecorderConfig;
using vz::collect::RecordingMode;
using vz::collect::SegmentBeginMsg;
using vz::collect::SegmentEndMsg;
using vz::collect::SetModeMsg;
using vz::collect::SnapshotMsg;
using vz::collect::Track;
using vz::collect::TrackRow;
using vz::collect::Writer;
using vz::collect::WriterConfig;
using vz::collect::test::barcode_frame;
using vz::collect::test::decode_errors;
using vz::collect::test::read_barcodes;
using vz::core::Json;
using vz::core::parse_json;
using vz::test::read_text;
using vz::test::TempDir;
using vz::test::write_text;

// Drives a real recorder the way the camera engine does, with blocking sends so that no frame
// is lost to a full channel, and a barrier (SetMode with the current mode only replies).
class FakeEngine {
 public:
  // The recordings root is a temporary folder, or `under` inside it (which need not exist).
  explicit FakeEngine(RecorderConfig config = {}, const fs::path& under = {}) : root_path_(root_.path() / under) {
    config.free_bytes = [this](const fs::path&) { return std::optional<std::uint64_t>(free_.load()); };
    config.clock.monotonic = [this] { return std::chrono::steady_clock::now() + skew_.load(); };
    recorder_ = Recorder::start(root_path_, std::move(config));
  }

  void set_mode(std::uint8_t mode) {
    mode_ = mode;
    auto [tx, rx] = vz::core::oneshot<std::monostate>();
    recorder_->send(SetModeMsg{std::move(tx), vz::collect::mode_from_byte(mode)});
    ASSERT_TRUE(rx.recv_for(10s));
  }
  // Waits until every message sent so far is handled: a snapshot request is answered (or
  // dropped) in order, and changes nothing.
  void barrier() {
    auto [tx, rx] = vz::core::oneshot<PartSnapshot>();
    recorder_->send(SnapshotMsg{std::move(tx)});
    (void)rx.recv_for(10s);
  }

  void frame(double t, std::uint32_t w = 320, std::uint32_t h = 240) {
    recorder_->send(FrameMsg{barcode_frame(w, h, next_index_++), t, w, h});
  }
  void stop() { recorder_->stop(); }

  std::vector<fs::path> parts() const {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(root_path_)) {
      if (vz::collect::is_recording_dir(entry.path().filename().string())) found.push_back(entry.path());
    }
    // In opening order: by stamp, then collision number.
    std::sort(found.begin(), found.end(), [](const fs::path& a, const fs::path& b) {
      return vz::collect::recording_key(a.filename().string()) < vz::collect::recording_key(b.filename().string());
    });
    return found;
  }
  static Json segments(const fs::path& part) { return parse_json(read_text(part / "segments.json")).value(); }

  TempDir root_;
  fs::path root_path_;
  std::atomic<std::uint64_t> free_{100'000'000'000};
  std::atomic<std::chrono::nanoseconds> skew_{0ns};
  std::unique_ptr<Recorder> recorder_;
  std::uint8_t mode_ = 255;
  std::uint32_t next_index_ = 0;
};

TEST(Recorder, AutoRunRollsOverAtTheChunkLength) {
  RecorderConfig config;
  config.chunk_length = 1000ms;
  FakeEngine engine(config);
  engine.set_mode(1);
  for (int k = 0; k < 16; ++k) engine.frame(5000 + 100.0 * k);
  engine.stop();
  const auto parts = engine.parts();
  ASSERT_EQ(parts.size(), 2u);
  const Json first = FakeEngine::segments(parts[0]);
  const Json second = FakeEngine::segments(parts[1]);
  EXPECT_EQ(first["chunk"], 0);
  EXPECT_EQ(second["chunk"], 1);
  EXPECT_EQ(first["segments"][0]["end"], 0.9);
  EXPECT_EQ(first["run"], second["run"]);
  // The frame whose pts would have reached 1000 ms is pts 0 of the next chunk.
  auto track = Track::load(parts[1] / "track.json");
  ASSERT_TRUE(track) << track.error();
  EXPECT_EQ(track->cols.pts_ms.front(), 0.0);
  EXPECT_EQ(track->n, 6u);
  EXPECT_EQ(read_barcodes(parts[1] / "raw.mp4", 320, 240).front(), 10u);
  EXPECT_TRUE(fs::exists(parts[0] / "clips" / "01_call.mp4"));
  EXPECT_EQ(engine.recorder_->status().finished_parts, 2u);
}

TEST(Recorder, RepeatedCaptureTimesGetIncreasingPts) {
  FakeEngine engine;
  engine.set_mode(2);
  for (double t : {1000.0, 1033.0, 1033.0, 1020.0, 1066.0}) engine.frame(t);
  engine.stop();
  const auto parts = engine.parts();
  ASSERT_EQ(parts.size(), 1u);
  auto track = Track::load(parts[0] / "track.json");
  ASSERT_TRUE(track) << track.error();
  EXPECT_EQ(track->cols.pts_ms, (std::vector<double>{0, 33, 34, 35, 66}));
}

TEST(Recorder, SizeChangeInGuidedModeOpensTheNextPart) {
  FakeEngine engine;
  engine.set_mode(2);
  for (int k = 0; k < 3; ++k) engine.frame(100.0 * k);
  for (int k = 3; k < 6; ++k) engine.frame(100.0 * k, 160, 120);
  engine.stop();
  const auto parts = engine.parts();
  ASSERT_EQ(parts.size(), 2u);
  const Json first = FakeEngine::segments(parts[0]);
  const Json second = FakeEngine::segments(parts[1]);
  EXPECT_EQ(first["recording"], parts[0].filename().string());
  EXPECT_EQ(second["recording"], parts[0].filename().string());
  EXPECT_EQ(first["part"], 0);
  EXPECT_EQ(second["part"], 1);
  EXPECT_EQ(first["last"], false);
  EXPECT_EQ(second["last"], true);
  EXPECT_EQ(second["size"], "160x120");
}

TEST(Recorder, SegmentsFollowTheSteps) {
  FakeEngine engine;
  engine.set_mode(2);
  // A step that never saw a frame writes nothing.
  engine.recorder_->send(SegmentBeginMsg{"early", "", Json::array(), Json::object()});
  engine.recorder_->send(SegmentEndMsg{true});
  Json extra = Json::object({{"bins", Json::array({"talking"})}, {"name", "renamed"}});
  engine.recorder_->send(SegmentBeginMsg{"look_left", "Look left", Json::array({"cue"}), extra});
  for (int k = 0; k < 5; ++k) engine.frame(100.0 * k);
  engine.recorder_->send(SegmentEndMsg{true});
  engine.recorder_->send(SegmentBeginMsg{"dropped", "", Json::array(), Json::object()});
  engine.frame(500);
  engine.recorder_->send(SegmentEndMsg{false});
  engine.stop();
  const Json meta = FakeEngine::segments(engine.parts().at(0));
  EXPECT_EQ(meta["segments"], parse_json(R"([{"name":"renamed","start":0.0,"end":0.4,"instruction":"Look left",)"
                                         R"("cues":["cue"],"bins":["talking"]}])")
                                  .value());
}

TEST(Recorder, FiveWriterErrorsContinueAndTheSixthHalts) {
  RecorderConfig config;
  std::atomic<int> calls{0};
  config.writer_error_for_test = [&calls]() -> std::expected<void, vz::core::Error> {
    ++calls;
    return vz::core::fail("boom");
  };
  FakeEngine engine(config);
  engine.set_mode(1);
  testing::internal::CaptureStderr();
  for (int k = 0; k < 5; ++k) engine.frame(100.0 * k);
  engine.barrier();
  EXPECT_FALSE(engine.recorder_->status().reason);
  engine.frame(600);
  engine.barrier();
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("[vz-collect] recording error, going on in a new chunk (5/5): boom\n"), std::string::npos) << log;
  EXPECT_NE(log.find("[vz-collect] recording paused: recording error: boom\n"), std::string::npos) << log;
  EXPECT_EQ(engine.recorder_->status().reason, "recording error: boom");
  EXPECT_EQ(calls.load(), 6);
  EXPECT_FALSE(engine.recorder_->shared().active.load());
  engine.stop();
  EXPECT_TRUE(engine.parts().empty());  // parts without frames leave nothing
}

TEST(Recorder, DiskGuardPausesAutoAndResumesAfterThePause) {
  FakeEngine engine;
  engine.free_ = 9'999'999'999;
  engine.set_mode(1);
  engine.frame(0);
  engine.barrier();
  EXPECT_EQ(engine.recorder_->status().reason, "only 10.0 GB free on the disk");
  EXPECT_FALSE(engine.recorder_->shared().active.load());
  EXPECT_TRUE(engine.parts().empty());
  engine.free_ = 10'000'000'000;
  engine.frame(100);  // still paused: not written
  engine.barrier();   // handled before the clock moves on, so it can't land after the pause
  engine.skew_ = std::chrono::seconds(61);
  engine.barrier();  // the tick after this message ends the pause...
  engine.barrier();  // ...and has run once this one is answered
  EXPECT_TRUE(engine.recorder_->shared().active.load());
  engine.frame(6000);
  engine.frame(6033);
  engine.stop();
  ASSERT_EQ(engine.parts().size(), 1u);
  EXPECT_EQ(FakeEngine::segments(engine.parts()[0])["segments"][0]["end"], 0.033);
}

TEST(Recorder, SnapshotAnswersOnlyForAGuidedPartOfTwoFrames) {
  FakeEngine engine;
  auto ask = [&]() -> std::optional<PartSnapshot> {
    auto [tx, rx] = vz::core::oneshot<PartSnapshot>();
    engine.recorder_->send(SnapshotMsg{std::move(tx)});
    auto answer = rx.recv_for(10s);
    if (!answer) return std::nullopt;
    return std::move(*answer);
  };
  engine.set_mode(1);
  engine.frame(0);
  engine.frame(33);
  EXPECT_FALSE(ask());
  engine.set_mode(2);
  engine.frame(1000);
  EXPECT_FALSE(ask());
  engine.frame(1100);
  auto snapshot = ask();
  ASSERT_TRUE(snapshot);
  EXPECT_EQ(snapshot->part, 0u);
  EXPECT_EQ(snapshot->seconds, 0.1);
  EXPECT_EQ(snapshot->track.n, 2u);
  EXPECT_EQ(snapshot->track.fps, 20.0);
  engine.stop();
}

TEST(Recorder, CutWaitsForTheRunningStepAndNeedsTwoFrames) {
  FakeEngine engine;
  engine.set_mode(2);
  engine.recorder_->send(CutMsg{});
  engine.frame(0);  // a cut on an empty part only clears the flag
  engine.frame(100);
  engine.recorder_->send(SegmentBeginMsg{"front", "", Json::array(), Json::object()});
  engine.frame(200);  // the step starts
  engine.recorder_->send(CutMsg{});
  engine.frame(300);  // the step runs: the cut waits
  engine.recorder_->send(SegmentEndMsg{true});
  engine.frame(400);  // now the cut opens part 1 with this frame
  engine.frame(500);
  engine.stop();
  const auto parts = engine.parts();
  ASSERT_EQ(parts.size(), 2u);
  const Json first = FakeEngine::segments(parts[0]);
  EXPECT_EQ(first["segments"].size(), 1u);
  EXPECT_EQ(first["segments"][0]["start"], 0.2);
  EXPECT_EQ(first["segments"][0]["end"], 0.3);
  EXPECT_EQ(first["last"], false);
  EXPECT_EQ(FakeEngine::segments(parts[1])["part"], 1);
}

TEST(Recorder, AutoPartRecordsTheMicrophoneBesideTheVideo) {
  FakeEngine engine;
  engine.recorder_->report_audio_devices(vz::collect::DeviceInfo{"mic", "USB", "out", "HDMI"});
  engine.recorder_->set_from("app");
  engine.set_mode(1);
  engine.frame(1000);
  engine.barrier();
  ASSERT_TRUE(engine.recorder_->shared().audio_on.load());
  engine.recorder_->set_from("call");  // the open auto part becomes a call
  for (int k = 0; k < 10; ++k) {
    engine.recorder_->forward_mic_chunk(std::vector<float>(480, 0.1f), 1000 + 10.0 * k, 48000);
  }
  engine.frame(1033);
  engine.stop();
  EXPECT_FALSE(engine.recorder_->shared().audio_on.load());
  const auto parts = engine.parts();
  ASSERT_EQ(parts.size(), 1u);
  const Json meta = FakeEngine::segments(parts[0]);
  EXPECT_EQ(meta["from"], "call");
  EXPECT_EQ(meta["audio"], Json::array({0}));
  const Json side = parse_json(read_text(parts[0] / "audio" / "00.json")).value();
  EXPECT_TRUE(side["ended"].is_string());
  EXPECT_EQ(side["t0_ms"], 0.0);  // the part's first frame is the origin
  EXPECT_EQ(side["from"], "call");
  auto wav = vz::collect::WavReader::open(parts[0] / "audio" / "00.wav");
  ASSERT_TRUE(wav) << wav.error().text;
  EXPECT_EQ(wav->frames + engine.recorder_->status().audio_dropped * 480, 4800u);
}

TEST(Recorder, GuidedRecordingEndsAtItsLengthWithoutAReason) {
  RecorderConfig config;
  config.recording_length = 500ms;
  FakeEngine engine(config);
  engine.set_mode(2);
  for (int k = 0; k < 8; ++k) engine.frame(100.0 * k);
  engine.barrier();
  const auto status = engine.recorder_->status();
  EXPECT_EQ(status.mode, RecordingMode::kOff);
  EXPECT_FALSE(status.reason);
  EXPECT_FALSE(engine.recorder_->shared().active.load());
  engine.stop();
  const auto parts = engine.parts();
  ASSERT_EQ(parts.size(), 1u);
  const Json meta = FakeEngine::segments(parts[0]);
  EXPECT_EQ(meta["duration_s"], 0.4);
  EXPECT_EQ(meta["last"], true);
}

// A fresh install: nothing has made the recordings root yet. Every mode makes it, owner only.
TEST(Recorder, AStartMakesAMissingRootForItself) {
  for (std::uint8_t mode : {0, 1, 2}) {
    SCOPED_TRACE(int(mode));
    FakeEngine engine({}, fs::path("data") / "recordings");
    EXPECT_FALSE(fs::exists(engine.root_path_));
    engine.set_mode(mode);
    EXPECT_EQ(fs::status(engine.root_path_).permissions(), fs::perms::owner_all);
    for (int k = 0; k < 3; ++k) engine.frame(100.0 * k);
    engine.barrier();
    EXPECT_FALSE(engine.recorder_->status().reason) << *engine.recorder_->status().reason;
    engine.stop();
    EXPECT_EQ(engine.parts().size(), 1u);
  }
}

// A root that can't be made stops the start before its reply: the app sees the reason at once.
// A guided recording ends; an automatic one pauses, as for any other reason.
TEST(Recorder, ARootThatCantBeMadeStopsTheStartWithItsReason) {
  struct Case {
    std::uint8_t mode;
    RecordingMode after;
    bool active;
  };
  for (const Case& c : {Case{2, RecordingMode::kOff, false}, Case{1, RecordingMode::kAuto, false}}) {
    SCOPED_TRACE(int(c.mode));
    FakeEngine engine({}, fs::path("data") / "recordings");
    write_text(engine.root_.path() / "data", "a file where the data folder should be");
    engine.set_mode(c.mode);
    const auto status = engine.recorder_->status();
    EXPECT_EQ(status.mode, c.after);
    EXPECT_EQ(engine.recorder_->shared().active.load(), c.active);
    ASSERT_TRUE(status.reason);
    EXPECT_EQ(*status.reason, "couldn't start a recording: Not a directory");
    engine.frame(0);
    engine.frame(100);
    engine.stop();
  }
}

TEST(Recorder, FramesAreOfferedOnlyWhileWanted) {
  FakeEngine engine;
  const auto pixels = barcode_frame(320, 240, 0);
  engine.recorder_->send_frame_to_recorder(pixels, 0, 320, 240);  // mode off: not active
  engine.set_mode(2);
  engine.recorder_->send_frame_to_recorder(std::span(pixels).first(100), 10, 320, 240);  // too short
  engine.barrier();
  {
    std::lock_guard lock(engine.recorder_->shared().spare_mutex);
    EXPECT_TRUE(engine.recorder_->shared().spare_buffers.empty());  // nothing was sent
  }
  engine.recorder_->send_frame_to_recorder(pixels, 20, 320, 240);
  engine.barrier();
  // The buffer comes back for reuse: from the recorder, or at once when the channel was full.
  std::lock_guard lock(engine.recorder_->shared().spare_mutex);
  EXPECT_EQ(engine.recorder_->shared().spare_buffers.size(), 1u);
  EXPECT_EQ(engine.recorder_->shared().spare_buffers[0].size(), pixels.size());
}

TEST(Recorder, OneFramePartLeavesNoFolder) {
  FakeEngine engine;
  engine.set_mode(0);
  engine.frame(0);
  engine.stop();
  EXPECT_TRUE(engine.parts().empty());
}

TEST(Recorder, RowsAreQueuedOnlyWhileTheRecorderWantsFrames) {
  FakeEngine engine;
  TrackRow row;
  row.t_ms = 100;
  EXPECT_FALSE(engine.recorder_->offer_track_row(row)) << "mode off";
  engine.set_mode(0);
  EXPECT_TRUE(engine.recorder_->offer_track_row(row));
  engine.recorder_->stop();
  EXPECT_FALSE(engine.recorder_->offer_track_row(row)) << "after the stop cleared the flag";
}

TEST(Recorder, RowsAttachWithinHalfAMillisecond) {
  FakeEngine engine;
  engine.set_mode(2);
  TrackRow near;
  near.t_ms = 100.4;  // 0.4 ms from the frame at 100: attached
  near.face = true;
  near.bg_luma = 0.25f;
  TrackRow far = near;
  far.t_ms = 199.5;  // 0.5 ms from the frame at 200: not attached
  EXPECT_TRUE(engine.recorder_->offer_track_row(near));
  EXPECT_TRUE(engine.recorder_->offer_track_row(far));
  engine.barrier();  // both rows wait in the queue for their frames
  engine.frame(100);
  engine.frame(200);
  engine.stop();
  auto track = Track::load(engine.parts().at(0) / "track.json");
  ASSERT_TRUE(track) << track.error();
  EXPECT_EQ(track->cols.face, (std::vector<bool>{true, false}));
  EXPECT_EQ(track->cols.bg_luma[0], 0.25);
}

// The handle alone, over channels nobody reads: what it queues, drops and waits for.
struct UnreadRecorder {
  UnreadRecorder() {
    auto [command_tx, command_rx] = vz::core::channel<vz::collect::RecorderMsg>(vz::collect::kCommandChannelCapacity);
    auto [audio_tx, audio_rx] = vz::core::channel<vz::collect::AudioMsg>(4);
    auto [row_tx, row_rx] = vz::core::channel<TrackRow>(vz::collect::kRowChannelCapacity);
    commands.emplace(std::move(command_rx));
    audio.emplace(std::move(audio_rx));
    rows.emplace(std::move(row_rx));
    recorder = Recorder::over_channels(std::move(command_tx), std::move(audio_tx), std::move(row_tx), 300ms);
  }
  std::optional<vz::core::ChannelReceiver<vz::collect::RecorderMsg>> commands;
  std::optional<vz::core::ChannelReceiver<vz::collect::AudioMsg>> audio;
  std::optional<vz::core::ChannelReceiver<TrackRow>> rows;
  std::unique_ptr<Recorder> recorder;
};

TEST(Recorder, AFullRowChannelDropsTheRowAndNothingIsQueuedWhileNotRecording) {
  UnreadRecorder unread;
  TrackRow row;
  EXPECT_FALSE(unread.recorder->offer_track_row(row));
  EXPECT_FALSE(unread.rows->try_recv().has_value()) << "a row offered while not recording is never queued";

  unread.recorder->shared().active.store(true);
  for (std::size_t k = 0; k < vz::collect::kRowChannelCapacity; ++k) {
    row.t_ms = static_cast<double>(k);
    ASSERT_TRUE(unread.recorder->offer_track_row(row)) << k;
  }
  // The 257th returns without waiting for room (a wait would never end: nobody reads).
  EXPECT_FALSE(unread.recorder->offer_track_row(row));
}

TEST(Recorder, StopReturnsAtOnceForAnEndedRecorderAndAfterTheLimitForASilentOne) {
  {
    FakeEngine engine;
    engine.recorder_->shutdown();
    const auto began = std::chrono::steady_clock::now();
    engine.recorder_->stop();
    EXPECT_LT(std::chrono::steady_clock::now() - began, 10s) << "nobody is left to answer";
  }
  UnreadRecorder silent;
  silent.recorder->shared().active.store(true);
  silent.recorder->shared().audio_on.store(true);
  const auto began = std::chrono::steady_clock::now();
  silent.recorder->stop();
  EXPECT_GE(std::chrono::steady_clock::now() - began, 300ms) << "waited for the answer up to the limit";
  EXPECT_FALSE(silent.recorder->shared().active.load());
  EXPECT_FALSE(silent.recorder->shared().audio_on.load());
  auto sent = silent.commands->try_recv();
  ASSERT_TRUE(sent.has_value());
  EXPECT_TRUE(std::holds_alternative<vz::collect::StopMsg>(*sent));
}

TEST(Recorder, DeleteAllRemovesTheRecordingsAndKeepsOtherFiles) {
  FakeEngine engine;
  const fs::path root = engine.root_.path();
  engine.set_mode(1);
  engine.frame(0);
  engine.frame(33);
  fs::create_directories(root / "tracks" / "x");
  fs::create_directories(root / "stills");
  for (const char* name : {"calltime.json", "collect_log.json", "voice_ledger.json", "coverage.json"}) {
    write_text(root / name, "{}");
  }
  fs::create_directories(root / "20260317-101500");  // not a part name: kept
  TempDir outside;
  fs::create_directories(outside.path() / "20260317-101500_auto");
  fs::create_directory_symlink(outside.path() / "20260317-101500_auto", root / "20260317-101501_auto");
  engine.recorder_->delete_all();
  EXPECT_TRUE(engine.parts().empty() || (engine.parts().size() == 1 && fs::is_symlink(engine.parts()[0])));
  for (const char* name : {"tracks", "stills", "calltime.json", "collect_log.json", "voice_ledger.json"}) {
    EXPECT_FALSE(fs::exists(root / name)) << name;
  }
  EXPECT_TRUE(fs::exists(root / "coverage.json"));
  EXPECT_TRUE(fs::exists(root / "20260317-101500"));
  EXPECT_TRUE(fs::exists(outside.path() / "20260317-101500_auto"));
}

}  // namespace

namespace {

constexpr int kCantMount = 77;

// Runs in a forked child: mounts a tmpfs of `bytes` over `disk` in a mount namespace of its own,
// records an auto run of `frames` frames 1/30 s apart there with the free-space check passing,
// stops, and copies what is left on the full disk to `copy`.
[[noreturn]] void record_onto_a_small_disk(const fs::path& disk, std::uint64_t bytes, int frames,
                                           const fs::path& copy) {
  if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      ::mount("tmpfs", disk.c_str(), "tmpfs", 0, ("size=" + std::to_string(bytes)).c_str()) != 0) {
    _exit(kCantMount);
  }
  {
    RecorderConfig config;
    config.free_bytes = [](const fs::path&) { return std::optional<std::uint64_t>(100'000'000'000); };
    auto recorder = Recorder::start(disk, std::move(config));
    auto [tx, rx] = vz::core::oneshot<std::monostate>();
    recorder->send(SetModeMsg{std::move(tx), vz::collect::RecordingMode::kAuto});
    if (!rx.recv_for(10s)) _exit(2);
    for (int k = 0; k < frames; ++k) recorder->send(FrameMsg{barcode_frame(320, 240, k), k * 1000.0 / 30, 320, 240});
    recorder->stop();
    recorder->shutdown();
  }
  std::error_code error;
  fs::copy(disk, copy, fs::copy_options::recursive, error);
  _exit(error ? 3 : 0);
}

}  // namespace

// The disk fills up while a part is recorded, so that neither finishing its video nor the
// rebuild of it can write anything. The part keeps its video and checkpoint files; once there is
// space again the next start seals it, up to its last whole frame.
TEST(Recorder, APartCutOffByAFullDiskIsKeptForTheNextStart) {
  TempDir dir;
  // The disk holds the recorder's first fragment (10 s or a little more) but not the first two:
  // a 35 s recording fills it.
  std::uint64_t ten_seconds = 0;
  {
    const fs::path probe = dir.path() / "probe.mp4";
    auto writer = Writer::create(probe, 320, 240, 30, WriterConfig{320 * 240 * 30 * 15 / 100, 60, true});
    ASSERT_TRUE(writer);
    for (int k = 0; k < 300; ++k) {
      std::expected<bool, std::string> appended;
      do {
        appended = writer->append(barcode_frame(320, 240, k), std::llround(k * 1000.0 / 30));
      } while (appended && !*appended);  // not ready: the encoder is busy
      ASSERT_TRUE(appended) << appended.error();
    }
    ASSERT_TRUE(std::move(*writer).finish());
    ten_seconds = fs::file_size(probe);
  }
  const fs::path disk = dir.path() / "disk";
  const fs::path copy = dir.path() / "after";
  fs::create_directories(disk);
  testing::internal::CaptureStderr();
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) record_onto_a_small_disk(disk, (ten_seconds * 9 / 5 + 4095) / 4096 * 4096, 1050, copy);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  const std::string log = testing::internal::GetCapturedStderr();
  if (WIFEXITED(status) && WEXITSTATUS(status) == kCantMount) GTEST_SKIP() << "no private mount namespace here";
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child ended with " << status << "\n" << log;
  EXPECT_NE(log.find("[vz-collect] couldn't finish "), std::string::npos) << log;

  // The first part is still there, unfinished, with what it needs to be rebuilt.
  std::vector<fs::path> parts;
  for (const auto& entry : fs::directory_iterator(copy)) {
    if (vz::collect::is_recording_dir(entry.path().filename().string())) parts.push_back(entry.path());
  }
  std::sort(parts.begin(), parts.end());
  ASSERT_FALSE(parts.empty()) << log;
  const fs::path first = parts.front();
  EXPECT_TRUE(fs::exists(first / "recording.mp4")) << log;
  EXPECT_TRUE(fs::exists(first / "recording.json"));
  EXPECT_FALSE(fs::exists(first / "segments.json"));
  EXPECT_FALSE(fs::exists(first / "remux.mp4"));

  // With space again, the next start seals it: the first fragment's frames decode cleanly.
  {
    RecorderConfig config;
    config.free_bytes = [](const fs::path&) { return std::optional<std::uint64_t>(100'000'000'000); };
    auto recorder = Recorder::start(copy, std::move(config));
    recorder->shutdown();
  }
  ASSERT_TRUE(fs::exists(first / "segments.json"));
  EXPECT_FALSE(fs::exists(first / "recording.mp4"));
  EXPECT_EQ(decode_errors(first / "raw.mp4"), "");
  const auto codes = read_barcodes(first / "raw.mp4", 320, 240);
  ASSERT_GE(codes.size(), 100u);
  for (std::size_t k = 1; k < codes.size(); ++k) ASSERT_GT(codes[k], codes[k - 1]);
  auto track = Track::load(first / "track.json");
  if (track) {
    EXPECT_EQ(track->n, codes.size());
  }
}
