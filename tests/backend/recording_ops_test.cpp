// The recording operations of the backend: the recorder's mode and messages, the microphone feed,
// the local recordings and the uploader's state.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "capture_fixture.h"
#include "vz/voices/mic_capture.h"
#include "backend_fixture.h"
#include "removal_probe.h"
#include "vz/collect/recorder/recording_folder.h"
#include "vz/core/channel.h"
#include "vz/core/oneshot.h"
#include "vz/core/fluent.h"

namespace vz::backend {
namespace {

// A recorder over channels the test reads: every command is logged by its kind, and the replies
// of start and stop are answered (unless `silent`).
struct RecorderLog {
  std::mutex lock;
  std::vector<std::string> kinds;
  std::vector<collect::RecorderMsg> kept;
  std::vector<collect::AudioMsg> audio;
  std::atomic<bool> silent = false;
  std::vector<collect::Reply> held;
  std::shared_ptr<collect::Recorder> recorder;
  std::jthread reader, audio_reader;

  RecorderLog() {
    auto [command_tx, command_rx] = core::channel<collect::RecorderMsg>(collect::kCommandChannelCapacity);
    auto [audio_tx, audio_rx] = core::channel<collect::AudioMsg>(collect::kAudioChannelCapacity);
    recorder = collect::Recorder::over_channels(std::move(command_tx), std::move(audio_tx));
    reader = std::jthread([this, rx = std::move(command_rx)](std::stop_token stop) mutable {
      while (!stop.stop_requested()) {
        auto message = rx.recv_for(std::chrono::milliseconds(5));
        if (!message) continue;
        std::string kind = std::visit(
            [this](auto& m) -> std::string {
              using T = std::decay_t<decltype(m)>;
              if constexpr (std::is_same_v<T, collect::SetModeMsg>) {
                if (!silent) {
                  (void)m.reply.send(std::monostate{});
                } else {
                  held.push_back(std::move(m.reply));  // never answered, never dropped
                }
                return "start " + std::to_string(static_cast<int>(m.mode));
              } else if constexpr (std::is_same_v<T, collect::StopMsg>) {
                (void)m.reply.send(std::monostate{});
                return "stop";
              } else if constexpr (std::is_same_v<T, collect::SegmentBeginMsg>) {
                return "shot";
              } else if constexpr (std::is_same_v<T, collect::SegmentEndMsg>) {
                return m.keep ? "end keep" : "end drop";
              } else if constexpr (std::is_same_v<T, collect::CutMsg>) {
                return "cut";
              } else if constexpr (std::is_same_v<T, collect::SetLookMsg>) {
                return "look";
              } else if constexpr (std::is_same_v<T, collect::SetCameraMsg>) {
                return "camera " + m.label;
              } else {
                return "other";
              }
            },
            *message);
        std::lock_guard guard(lock);
        kinds.push_back(std::move(kind));
        if (!std::holds_alternative<collect::SetModeMsg>(*message) &&
            !std::holds_alternative<collect::StopMsg>(*message)) {
          kept.push_back(std::move(*message));
        }
      }
    });
    audio_reader = std::jthread([this, rx = std::move(audio_rx)](std::stop_token stop) mutable {
      while (!stop.stop_requested()) {
        if (auto message = rx.recv_for(std::chrono::milliseconds(5))) {
          std::lock_guard guard(lock);
          audio.push_back(std::move(*message));
        }
      }
    });
  }
  ~RecorderLog() {
    reader.request_stop();
    audio_reader.request_stop();
  }
  // The kinds logged once `count` arrived (or after a bound a loaded machine doesn't reach).
  std::vector<std::string> wait_kinds(std::size_t count) {
    wait_until([&] { return kinds.size() >= count; });
    std::lock_guard guard(lock);
    return kinds;
  }
  // Waits until the audio reader has taken `count` messages; the command reader runs apart from it.
  void wait_audio(std::size_t count) {
    wait_until([&] { return audio.size() >= count; });
  }

 private:
  void wait_until(const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < until) {
      {
        std::lock_guard guard(lock);
        if (done()) return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
};

// The shared microphone capture, scripted.
struct FakeCapture : SharedMicCapture {
  std::mutex lock;
  std::map<uint64_t, MicCallback> subscribers;
  uint64_t next_id = 1;
  bool running = false;
  std::optional<std::string> start_error;
  collect::DeviceInfo info{"USB mic", "usb", "Speakers", "builtin"};
  int starts = 0;

  MicSubscription mic_subscribe(MicCallback callback) override {
    std::lock_guard guard(lock);
    const uint64_t id = next_id++;
    subscribers[id] = std::move(callback);
    return {id, 0, !running};
  }
  void mic_unsubscribe(uint64_t id, uint32_t) override {
    std::lock_guard guard(lock);
    subscribers.erase(id);
    if (subscribers.empty()) running = false;
  }
  std::optional<collect::DeviceInfo> capture_info() override {
    std::lock_guard guard(lock);
    return running ? std::optional(info) : std::nullopt;
  }
  std::expected<void, std::string> mic_checked_start() override {
    std::lock_guard guard(lock);
    ++starts;
    if (start_error) return std::unexpected(*start_error);
    running = true;
    return {};
  }
  void emit(const MicEvent& event) {
    std::map<uint64_t, MicCallback> copy;
    {
      std::lock_guard guard(lock);
      copy = subscribers;
    }
    for (auto& [id, callback] : copy) callback(event);
  }
};

struct RecordingOps : BackendFixture {
  RecorderLog log;
  std::shared_ptr<FakeCapture> mic = std::make_shared<FakeCapture>();
  std::string permission = "granted";
  int access_requests = 0;
  int ext_stops = 0;
  std::shared_ptr<collect::Cloud> cloud;
  std::shared_ptr<collect::Uploader> uploader;
  fs::path recordings() const { return dir.path() / "recordings"; }

  BackendSetup setup(bool with_uploader) {
    BackendSetup s = base_setup();
    s.recorder = log.recorder;
    s.mic_capture = mic;
    s.mic_authorisation = [this] { return permission; };
    s.request_mic_access = [this] { ++access_requests; };
    s.stop_mic_ext = [this] { ++ext_stops; };
    s.start_reply_wait = std::chrono::milliseconds(200);
    s.find_shot = [](std::string_view name) -> std::optional<ShotInfo> {
      if (name == "smile") return ShotInfo{{"front", "left"}, true};
      return std::nullopt;
    };
    fs::create_directories(recordings());
    s.cloud.recordings = recordings();
    if (with_uploader) {
      cloud = std::make_shared<collect::Cloud>("http://127.0.0.1:9", dir.path() / "data", collect::CloudLimits{});
      uploader = std::make_shared<collect::Uploader>(cloud);
      s.cloud.cloud = cloud;
      s.cloud.uploader = uploader;
    }
    return s;
  }
  std::unique_ptr<RealBackend> backend(bool with_uploader = true) {
    return std::make_unique<RealBackend>(setup(with_uploader));
  }
  void folder(const std::string& name, std::size_t bytes = 0) {
    fs::create_directories(recordings() / name);
    if (bytes) std::ofstream(recordings() / name / "part.mp4") << std::string(bytes, 'x');
  }
};

TEST_F(RecordingOps, TheModeIsStartedOnceAndStoppedOnlyWhenRecording) {
  auto b = backend();
  b->set_recording_mode(collect::RecordingMode::kOff);
  b->set_recording_mode(collect::mode_from_byte(3));  // a byte that names no mode: off, which it already is
  b->set_recording_mode(collect::RecordingMode::kAuto);
  b->set_recording_mode(collect::RecordingMode::kAuto);
  b->set_recording_mode(collect::RecordingMode::kOnboard);
  b->set_recording_mode(collect::RecordingMode::kOff);
  b->set_recording_mode(collect::RecordingMode::kOff);
  EXPECT_EQ(log.wait_kinds(3), (std::vector<std::string>{"start 1", "start 0", "stop"}));
  EXPECT_EQ(b->recording_mode(), collect::RecordingMode::kOff);
  EXPECT_FALSE(log.recorder->shared().active.load());
}

TEST_F(RecordingOps, AStartWithoutAnAnswerStillStoresTheModeAndDropsThePendingSelections) {
  auto b = backend();
  uploader->update_status([](collect::UploaderState& s) {
    s.pending_onboard_selection = "a";
    s.pending_guided_selection = "b";
  });
  log.silent = true;
  const auto start = std::chrono::steady_clock::now();
  b->set_recording_mode(collect::RecordingMode::kGuided);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200)) << "the reply was awaited";
  EXPECT_EQ(b->recording_mode(), collect::RecordingMode::kGuided);
  EXPECT_TRUE(log.recorder->shared().active.load());
  EXPECT_FALSE(uploader->status().pending_onboard_selection);
  EXPECT_FALSE(uploader->status().pending_guided_selection);
}

TEST_F(RecordingOps, ShotMessagesInTheRecordersForms) {
  auto b = backend();
  b->shot_begin("smile", "Smile now", {{1.23456, "go"}, {std::nan(""), "x"}});
  b->shot_begin("unknown", "", {});
  b->set_shot_active(true);
  b->shot_mark();
  b->shot_look(core::Json{{"hair", 1}}, 0.5, 2);
  b->note_microphone("USB mic");
  EXPECT_EQ(log.wait_kinds(5), (std::vector<std::string>{"shot", "shot", "end keep", "cut", "look"}));
  std::lock_guard guard(log.lock);
  const auto& shot = std::get<collect::SegmentBeginMsg>(log.kept[0]);
  EXPECT_EQ(shot.name, "smile");
  EXPECT_EQ(shot.instruction, "Smile now");
  EXPECT_EQ(shot.extra.dump(), R"({"bins":["front","left"],"frontal":true})");
  EXPECT_EQ(shot.cues.dump(), R"([[1.235,"go"],[null,"x"]])");
  EXPECT_EQ(std::get<collect::SegmentBeginMsg>(log.kept[1]).extra.dump(), "{}");
  EXPECT_EQ(std::get<collect::SetLookMsg>(log.kept[4]).look.dump(), R"({"hair":1})");
  EXPECT_TRUE(log.audio.empty()) << "a microphone name has no message of its own";
}

TEST_F(RecordingOps, MicrophonePermissionIsAskedOnceAndErrorsAreLoggedOnce) {
  auto b = backend();
  EXPECT_EQ(b->mic_permission(), MicPermission::kGranted);
  permission = "undetermined";
  b->set_mic_recording(true);
  b->set_mic_recording(true);
  EXPECT_EQ(access_requests, 1);
  EXPECT_EQ(b->mic_permission(), MicPermission::kUndetermined);

  permission = "denied";
  testing::internal::CaptureStderr();
  b->set_mic_recording(true);
  b->set_mic_recording(true);
  b->start_engine_if_stopped();
  permission = "granted";
  mic->start_error = "the device is gone";
  b->set_mic_recording(true);
  b->set_mic_recording(true);
  std::stringstream captured(testing::internal::GetCapturedStderr());
  std::string lines;  // the engine's own lines left out
  for (std::string line; std::getline(captured, line);) {
    if (line.starts_with("Vesmor: her voice")) lines += line + "\n";
  }
  EXPECT_EQ(lines,
            "Vesmor: her voice isn't saved: the microphone isn't allowed\n"
            "Vesmor: her voice isn't saved: the device is gone\n");
  EXPECT_TRUE(mic->subscribers.empty()) << "a failed first subscription is removed again";
  EXPECT_EQ(ext_stops, 0);
}

TEST_F(RecordingOps, TheMicrophoneFeedReachesTheRecorder) {
  auto b = backend();
  b->set_mic_recording(true);
  EXPECT_TRUE(mic->subscribers.empty()) << "no engine: nothing happens";
  b->start_engine_if_stopped();
  b->set_mic_recording(true);
  ASSERT_EQ(mic->subscribers.size(), 1u);
  EXPECT_EQ(ext_stops, 1) << "this subscription began the capture";
  b->set_mic_recording(true);
  EXPECT_EQ(mic->starts, 1);

  // The same description again sends nothing; a new one goes to the recorder.
  mic->emit(MicDescription{mic->info});
  collect::DeviceInfo other{"Headset", "bluetooth", "Headset", "bluetooth"};
  mic->emit(MicDescription{other});
  // Chunks only while the recorder takes them.
  mic->emit(MicChunk{{0.5f}, host_time_ns(), 0, 48000});
  log.recorder->shared().audio_on = true;
  log.recorder->shared().active = true;
  const double before =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - (*b->engine())->started).count();
  mic->emit(MicChunk{{0.25f, 0.75f}, host_time_ns() - 20'000'000, 0, 44100});
  const double after =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - (*b->engine())->started).count();
  b->set_mic_recording(false);
  EXPECT_TRUE(mic->subscribers.empty());
  log.wait_audio(4);

  std::lock_guard guard(log.lock);
  ASSERT_EQ(log.audio.size(), 4u);
  EXPECT_EQ(std::get<collect::AudioDevices>(log.audio[0]).info, mic->info);
  EXPECT_EQ(std::get<collect::AudioDevices>(log.audio[1]).info, other);
  const auto& chunk = std::get<collect::AudioChunk>(log.audio[2]);
  EXPECT_EQ(chunk.samples, (std::vector<float>{0.25f, 0.75f}));
  EXPECT_EQ(chunk.rate, 44100u);
  // The capture time on the engine's clock: 20 ms before the moment of the call.
  EXPECT_GE(chunk.t_ms, before - 21);
  EXPECT_LE(chunk.t_ms, after - 19);
  EXPECT_FALSE(std::get<collect::AudioDevices>(log.audio[3]).info) << "the microphone was let go";
}

TEST_F(RecordingOps, RecordingFoldersAndTheUploadersProgress) {
  auto b = backend();
  EXPECT_EQ(b->onboard_progress(), 0.0f);
  EXPECT_FALSE(b->has_onboard_recordings());
  EXPECT_EQ(b->guided_bytes_left(), std::make_pair(false, uint64_t{0}));

  // Neither a plain file nor a link named like a recording counts; a link is never followed.
  const fs::path outside = dir.path() / "outside";
  fs::create_directories(outside);
  std::ofstream(outside / "keep.mp4") << "precious";
  fs::create_directory_symlink(outside, recordings() / "x_onboard");
  std::ofstream(recordings() / "20260101-000000_guided") << "a file";
  EXPECT_FALSE(b->has_onboard_recordings());
  EXPECT_FALSE(b->has_guided_recordings());
  b->remove_onboard_recordings();
  b->remove_guided_recordings();
  EXPECT_TRUE(fs::exists(outside / "keep.mp4"));
  EXPECT_TRUE(fs::is_symlink(recordings() / "x_onboard"));

  folder("20260101-000000_onboard", 1000);
  folder("20260101-000100-1_guided", 300);
  folder("junk_guided", 50);
  EXPECT_TRUE(b->has_onboard_recordings());
  EXPECT_TRUE(b->has_guided_recordings());
  struct Progress {
    std::optional<std::string> sending;
    uint64_t sent, total;
    float progress;
  };
  const Progress cases[] = {{"20260101-000000_onboard", 90, 120, 0.75f},
                            {"20260101-000000_onboard", 0, 0, 1.0f},
                            {"20260101-000100-1_guided", 90, 120, 1.0f},
                            {"x_onboar", 0, 120, 1.0f},
                            {std::nullopt, 0, 0, 1.0f},
                            {"_onboard", 120, 120, 1.0f}};
  for (const Progress& c : cases) {
    uploader->update_status([&](collect::UploaderState& s) {
      s.sending_name = c.sending;
      s.total_bytes = c.total;
    });
    uploader->sent_bytes = c.sent;
    EXPECT_EQ(b->onboard_progress(), c.progress) << c.sending.value_or("none");
  }
  uploader->update_status([](collect::UploaderState& s) {
    s.sending_name = "20260101-000000_onboard";
    s.total_bytes = 1000;
  });
  uploader->sent_bytes = 400;
  EXPECT_EQ(b->upload_detail(), "20260101-000000_onboard");
  collect::FileIdentities seen;
  uint64_t on_disk = 0;
  collect::dir_size(recordings() / "20260101-000100-1_guided", seen, on_disk);
  EXPECT_EQ(b->guided_bytes_left(), std::make_pair(true, uint64_t{600} + on_disk)) << "junk_guided is no recording";

  // Without an uploader only the onboarding folders count.
  auto offline = backend(false);
  EXPECT_TRUE(offline->has_onboard_recordings());
  EXPECT_FALSE(offline->has_guided_recordings());
  EXPECT_EQ(offline->onboard_progress(), 0.0f);
  EXPECT_FALSE(offline->upload_detail());
  EXPECT_TRUE(offline->cloud_ready());
}

// The system's uploader clock, except that it tells when a sleep has begun to wait.
struct SleepSignallingClock final : collect::UploaderClock {
  std::shared_ptr<collect::UploaderClock> system = collect::system_uploader_clock();
  std::atomic<bool> asleep = false;

  std::chrono::system_clock::time_point wall_now() override { return system->wall_now(); }
  std::chrono::steady_clock::time_point uptime_now() override { return system->uptime_now(); }
  // Called with the uploader's wake lock held, which the wait lets go of only once it waits: a wake
  // after `asleep` reaches a waiting sleeper.
  void wait(std::condition_variable& signal, std::unique_lock<std::mutex>& lock,
            std::chrono::nanoseconds bound) override {
    asleep = true;
    system->wait(signal, lock, bound);
  }
  void pause(std::chrono::nanoseconds duration) override { system->pause(duration); }

  bool sleeper_waits(std::chrono::seconds bound) const {
    const auto until = std::chrono::steady_clock::now() + bound;
    while (!asleep && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return asleep;
  }
};

TEST_F(RecordingOps, RemovalPausesTheUploaderAndWakesItAfterwards) {
  auto b = backend();
  folder("20260101-000000_onboard", 10);
  folder("20260101-000100_guided", 10);
  for (int i = 0; i < 100; ++i) std::ofstream(recordings() / "20260101-000000_onboard" / std::to_string(i)) << i;
  b->set_recording_mode(collect::RecordingMode::kOnboard);
  auto clock = std::make_shared<SleepSignallingClock>();
  uploader->clock = clock;
  std::atomic<bool> woken = false;
  std::jthread waiter([&] {
    const auto start = std::chrono::steady_clock::now();
    uploader->sleep(std::chrono::seconds(5));
    woken = std::chrono::steady_clock::now() - start < std::chrono::seconds(5);
  });
  ASSERT_TRUE(clock->sleeper_waits(std::chrono::seconds(10))) << "the uploader sleeps before the removal";
  // The status at each removal inside the folder, seen from the removing thread.
  std::vector<std::optional<std::string>> seen_during;
  {
    const auto remover = std::this_thread::get_id();
    test::RemovalProbe probe([&](std::string_view) {
      if (std::this_thread::get_id() == remover) seen_during.push_back(uploader->status().status);
    });
    b->remove_onboard_recordings();
  }
  waiter.join();
  EXPECT_FALSE(fs::exists(recordings() / "20260101-000000_onboard"));
  EXPECT_TRUE(fs::exists(recordings() / "20260101-000100_guided"));
  EXPECT_EQ(b->recording_mode(), collect::RecordingMode::kOff) << "the recorder stopped first";
  EXPECT_FALSE(uploader->status().status);
  EXPECT_FALSE(b->upload_message());
  EXPECT_TRUE(woken.load()) << "the removal woke the sleeping uploader";
  ASSERT_GE(seen_during.size(), 101u) << "every file and the folder went";
  const std::optional<std::string> paused = "paused by the app";
  EXPECT_EQ(std::size_t(std::ranges::count(seen_during, paused)), seen_during.size()) << "paused while the folder goes";
}

// Stopping a guided session removes the parts it recorded, and only those: a finished take still
// waiting to be sent, and another routine's folder, stay. Without a guided session nothing goes.
TEST_F(RecordingOps, StoppingAGuidedSessionRemovesOnlyItsOwnParts) {
  auto b = backend();
  folder("20260101-000000_guided", 10);  // a finished take retrying its upload
  std::ofstream(recordings() / "20260101-000000_guided" / "upload.json") << R"({"upload_id":"u1"})";
  folder("20260101-000500_onboard", 10);
  b->remove_guided_recordings();
  EXPECT_TRUE(fs::exists(recordings() / "20260101-000000_guided")) << "no guided session runs";

  ASSERT_TRUE(b->set_recording_mode(collect::RecordingMode::kGuided));
  folder("20260101-001000_guided", 10);  // the session's two parts
  folder("20260101-001000-1_guided", 10);
  b->remove_guided_recordings();
  EXPECT_TRUE(fs::exists(recordings() / "20260101-000000_guided" / "upload.json"));
  EXPECT_TRUE(fs::exists(recordings() / "20260101-000500_onboard"));
  EXPECT_FALSE(fs::exists(recordings() / "20260101-001000_guided"));
  EXPECT_FALSE(fs::exists(recordings() / "20260101-001000-1_guided"));
  EXPECT_EQ(b->recording_mode(), collect::RecordingMode::kOff) << "the recorder stopped first";

  // The next session's own parts are those that came after its start, the kept take still not.
  ASSERT_TRUE(b->set_recording_mode(collect::RecordingMode::kGuided));
  folder("20260101-002000_guided", 10);
  b->remove_guided_recordings();
  EXPECT_TRUE(fs::exists(recordings() / "20260101-000000_guided"));
  EXPECT_FALSE(fs::exists(recordings() / "20260101-002000_guided"));
}

TEST_F(RecordingOps, WhyTheRecorderStopped) {
  auto b = backend();
  std::vector<std::shared_ptr<const core::FluentBundle>> chain;
  auto bundle = std::make_shared<core::FluentBundle>("en");
  ASSERT_TRUE(bundle
                  ->add_resource(core::FluentResource::parse("cloud-stopped-disk = only { $gb } GB free\n"
                                                             "cloud-stopped-backlog = backlog\n"
                                                             "cloud-stopped-encoder = encoder\n"
                                                             "cloud-stopped-time = time\n"))
                  .empty());
  chain.push_back(bundle);
  core::set_catalog(std::make_shared<const core::Catalog>(std::move(chain)));
  auto recorder_is = [&](collect::RecordingMode mode, std::optional<std::string> reason) {
    std::lock_guard lock(log.recorder->shared().status_mutex);
    log.recorder->shared().status.mode = mode;
    log.recorder->shared().status.reason = std::move(reason);
  };
  recorder_is(collect::RecordingMode::kOff, std::nullopt);
  EXPECT_FALSE(b->recorder_stopped_why()) << "not recording";
  ASSERT_TRUE(b->set_recording_mode(collect::RecordingMode::kAuto));
  recorder_is(collect::RecordingMode::kAuto, "only 1.2 GB free on the disk");
  EXPECT_FALSE(b->recorder_stopped_why()) << "auto mode pauses and goes on by itself";
  for (collect::RecordingMode asked : {collect::RecordingMode::kOnboard, collect::RecordingMode::kGuided}) {
    recorder_is(collect::RecordingMode::kOff, std::nullopt);  // a switch clears the reason
    ASSERT_TRUE(b->set_recording_mode(asked));
    recorder_is(asked, std::nullopt);
    EXPECT_FALSE(b->recorder_stopped_why()) << "recording as asked: " << collect::mode_name(asked);
    struct Case {
      std::optional<std::string> reason;
      std::string text;
    };
    const Case cases[] = {{std::nullopt, "time"},
                          {"only 1.2 GB free on the disk", "only 1.2 GB free"},
                          {"only", "only ? GB free"},
                          {"recordings waiting to upload hold 21.0 GB", "backlog"},
                          {"onl", "encoder"},
                          {"recording error: x", "encoder"},
                          {"couldn't start a recording: Not a directory", "encoder"}};
    for (const Case& c : cases) {
      recorder_is(collect::RecordingMode::kOff, c.reason);
      EXPECT_EQ(b->recorder_stopped_why(), c.text) << c.reason.value_or("none");
    }
  }
  core::set_catalog(nullptr);
}

TEST_F(RecordingOps, TheRecordingSourceReachesBothRecorders) {
  auto b = backend();
  b->set_recording_source("call");
  b->set_recording_source("app");
  EXPECT_EQ(log.wait_kinds(2), (std::vector<std::string>{"other", "other"}));
  log.wait_audio(2);
  std::lock_guard guard(log.lock);
  std::vector<std::string> video, audio;
  for (const auto& m : log.kept) {
    if (auto* from = std::get_if<collect::SetFromMsg>(&m)) video.push_back(from->label);
  }
  for (const auto& m : log.audio) {
    if (auto* from = std::get_if<collect::AudioFrom>(&m)) audio.push_back(from->label);
  }
  EXPECT_EQ(video, (std::vector<std::string>{"call", "app"}));
  EXPECT_EQ(audio, (std::vector<std::string>{"call", "app"}));
}

TEST_F(RecordingOps, TheUploadersFailuresAreNumberedAsTheyChange) {
  EXPECT_FALSE(backend(false)->refusal_report()) << "no uploader";
  auto b = backend();
  EXPECT_FALSE(b->refusal_report());
  auto fail = [&](std::string name, std::string why) {
    uploader->update_status([&](collect::UploaderState& s) { s.last_refused = collect::Refused{name, why}; });
  };
  struct Step {
    const char* name;
    const char* why;
    std::uint64_t seq;
  };
  const Step steps[] = {
      {"r1_onboard", "too dark", 1}, {"r1_onboard", "too dark", 1}, {"r2", "too dark", 2}, {"r2", "no face", 3}};
  for (const Step& step : steps) {
    fail(step.name, step.why);
    auto report = b->refusal_report();
    ASSERT_TRUE(report);
    EXPECT_EQ(report->seq, step.seq) << step.name << " " << step.why;
    EXPECT_EQ(report->job, step.name);
    EXPECT_EQ(report->reason, step.why);
  }
  EXPECT_FALSE(b->unusable_report()) << "a refusal is no unusable recording";
  EXPECT_FALSE(b->quick_timers());
}

TEST_F(RecordingOps, UnusableGuidedRecordingsAreReportedByTheUploadersCount) {
  EXPECT_FALSE(backend(false)->unusable_report()) << "no uploader";
  auto b = backend();
  EXPECT_FALSE(b->unusable_report());
  auto kept_none = [&](std::string why) {
    uploader->update_status([&](collect::UploaderState& s) {
      s.last_kept_none = collect::KeptNone{"r1_guided", std::move(why), 12, 1};
      ++s.kept_none_count;
    });
  };
  for (const auto& [why, seq] :
       {std::pair{"the face was hidden", 1u}, {"the face was hidden", 2u}, {"too short", 3u}}) {
    kept_none(why);
    auto report = b->unusable_report();
    ASSERT_TRUE(report) << why;
    EXPECT_EQ(report->seq, seq);
    EXPECT_EQ(report->reason, why);
    EXPECT_EQ(b->unusable_report()->seq, seq) << "asking again is the same report";
  }
}

// The occluder's region reports reach the recorder as hand-only rows, only while it takes frames.
TEST(RecorderLinkTest, OccluderReportsBecomeHandRowsWhileTheRecorderTakesFrames) {
  EXPECT_FALSE(recorder_link(nullptr).recording);
  auto [command_tx, command_rx] = core::channel<collect::RecorderMsg>(collect::kCommandChannelCapacity);
  auto [audio_tx, audio_rx] = core::channel<collect::AudioMsg>(collect::kAudioChannelCapacity);
  auto [row_tx, row_rx] = core::channel<collect::TrackRow>(collect::kRowChannelCapacity);
  std::shared_ptr<collect::Recorder> recorder =
      collect::Recorder::over_channels(std::move(command_tx), std::move(audio_tx), std::move(row_tx));
  const RecorderLink link = recorder_link(recorder);
  ASSERT_TRUE(link.recording && link.send_frame_event);
  EXPECT_FALSE(link.recording());
  link.send_frame_event(0b000101, 100.0);
  EXPECT_FALSE(row_rx.try_recv()) << "nothing records";
  recorder->shared().active = true;
  EXPECT_TRUE(link.recording());
  link.send_frame_event(0b100101, 433.5);
  auto row = row_rx.try_recv();
  ASSERT_TRUE(row);
  EXPECT_EQ(row->t_ms, 433.5);
  EXPECT_EQ(row->hand, std::optional<std::uint8_t>(0b100101));
  EXPECT_TRUE(row->hand_only);
  EXPECT_FALSE(row->face);
}

TEST_F(RecordingOps, CloudReadyNeedsASignInOnlyWithTheCloudOn) {
  auto b = backend();
  EXPECT_FALSE(b->cloud_ready());
  cloud->replace_saved({"http://127.0.0.1:9", "u1", "t", "a@b.c"});
  EXPECT_TRUE(b->cloud_ready());
}

// The real recorder: a mark that arrives after a step began but before its first frame splits the
// recording there, leaving the earlier part whole and the step whole in the next one.
TEST_F(BackendFixture, AMarkBeforeAStepsFirstFrameKeepsBothPartsWhole) {
  const fs::path root = dir.path() / "recordings";
  fs::create_directories(root);
  collect::RecorderConfig config;
  config.free_bytes = [](const fs::path&) { return std::optional<std::uint64_t>(100'000'000'000); };
  std::shared_ptr<collect::Recorder> recorder = collect::Recorder::start(root, std::move(config));
  BackendSetup setup = base_setup();
  setup.recorder = recorder;
  auto b = std::make_unique<RealBackend>(std::move(setup));
  auto frame = [&](double t) {
    recorder->send(collect::FrameMsg{std::vector<uint8_t>(64 * 48 * 4, static_cast<uint8_t>(t / 10)), t, 64, 48});
  };
  b->set_recording_mode(collect::RecordingMode::kGuided);
  frame(0);
  frame(100);
  b->shot_begin("front", "Look at the camera", {{0.5, "now"}});
  b->shot_mark();
  frame(200);
  frame(300);
  b->set_shot_active(true);
  frame(400);
  b->set_recording_mode(collect::RecordingMode::kOff);
  std::vector<fs::path> parts;
  for (const auto& entry : fs::directory_iterator(root)) {
    if (collect::is_recording_dir(entry.path().filename().string())) parts.push_back(entry.path());
  }
  std::sort(parts.begin(), parts.end(), [](const fs::path& a, const fs::path& b) {
    return collect::recording_key(a.filename().string()) < collect::recording_key(b.filename().string());
  });
  ASSERT_EQ(parts.size(), 2u);
  auto segments = [](const fs::path& part) {
    std::ifstream in(part / "segments.json");
    std::stringstream text;
    text << in.rdbuf();
    return core::Json::parse(text.str());
  };
  const core::Json first = segments(parts[0]), second = segments(parts[1]);
  EXPECT_EQ(first["part"], 0);
  EXPECT_TRUE(first["segments"].empty());
  EXPECT_EQ(second["part"], 1);
  ASSERT_EQ(second["segments"].size(), 1u);
  EXPECT_EQ(second["segments"][0]["name"], "front");
  EXPECT_EQ(second["segments"][0]["start"], 0.0);
  EXPECT_EQ(second["segments"][0]["end"], 0.1);
  EXPECT_EQ(second["segments"][0]["cues"].dump(), R"([[0.5,"now"]])");
}

// The real recorder stops a guided recording by itself while a shot is under way: the shot keeps
// what was filmed of it, so that the kept take has its segment, as when the shot had ended.
TEST_F(BackendFixture, AShotUnderWayWhenTheRecorderStopsByItselfIsKept) {
  struct Case {
    const char* what;
    std::chrono::milliseconds length;  // of a recording
    bool disk_fills;                   // after the shot's first frame
  };
  const Case cases[] = {
      {"the recording's length is reached", std::chrono::milliseconds(1000), false},
      {"the disk fills", std::chrono::milliseconds(1200000), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path root = dir.path() / (c.disk_fills ? "disk" : "length") / "recordings";
    fs::create_directories(root);
    auto free = std::make_shared<std::atomic<std::uint64_t>>(100'000'000'000);
    collect::RecorderConfig config;
    config.free_bytes = [free](const fs::path&) { return std::optional<std::uint64_t>(free->load()); };
    config.recording_length = c.length;
    std::shared_ptr<collect::Recorder> recorder = collect::Recorder::start(root, std::move(config));
    BackendSetup setup = base_setup();
    setup.recorder = recorder;
    setup.cloud.recordings = root;
    auto b = std::make_unique<RealBackend>(std::move(setup));
    ASSERT_TRUE(b->set_recording_mode(collect::RecordingMode::kGuided));
    auto frame = [&](int k) {
      recorder->send(collect::FrameMsg{std::vector<uint8_t>(64 * 48 * 4, static_cast<uint8_t>(k)), 100.0 * k, 64, 48});
    };
    frame(0);
    frame(1);
    b->shot_begin("front", "Look at the camera", {});
    frame(2);
    // Every frame so far is in before the disk fills: a snapshot is answered in order.
    auto [tx, rx] = core::oneshot<collect::PartSnapshot>();
    recorder->send(collect::SnapshotMsg{std::move(tx)});
    ASSERT_TRUE(rx.recv_for(std::chrono::seconds(10)));
    if (c.disk_fills) free->store(1000);
    for (int k = 3; k < 200; ++k) frame(k);
    recorder->stop();
    std::vector<fs::path> parts;
    for (const auto& entry : fs::directory_iterator(root)) {
      if (collect::is_recording_dir(entry.path().filename().string())) parts.push_back(entry.path());
    }
    ASSERT_EQ(parts.size(), 1u);
    std::ifstream in(parts[0] / "segments.json");
    std::stringstream text;
    text << in.rdbuf();
    const core::Json meta = core::Json::parse(text.str());
    EXPECT_EQ(meta["last"], true);
    ASSERT_EQ(meta["segments"].size(), 1u) << meta.dump();
    EXPECT_EQ(meta["segments"][0]["name"], "front");
    EXPECT_EQ(meta["segments"][0]["start"], 0.2);
    EXPECT_EQ(meta["segments"][0]["end"], meta["duration_s"]) << "to the last frame recorded";
  }
}

// A fresh install: the real recorder on a data folder without a recordings root records a guided
// recording into a root it makes itself. Where the root can't be made, the start is refused with
// why, nothing stays asked, and a later start, once the way is clear, records.
TEST_F(BackendFixture, AGuidedRecordingOnAFreshDataFolderAndOneThatCantStart) {
  struct Case {
    const char* name;
    bool blocked;
  };
  for (const Case& c : {Case{"fresh", false}, Case{"blocked", true}}) {
    SCOPED_TRACE(c.name);
    const fs::path data = dir.path() / c.name;
    const fs::path root = data / "recordings";
    if (c.blocked) {
      std::ofstream(data.parent_path() / c.name) << "a file where the data folder should be";
    }
    collect::RecorderConfig config;
    config.free_bytes = [](const fs::path&) { return std::optional<std::uint64_t>(100'000'000'000); };
    std::shared_ptr<collect::Recorder> recorder = collect::Recorder::start(root, std::move(config));
    BackendSetup setup = base_setup();
    setup.recorder = recorder;
    setup.cloud.recordings = root;
    auto b = std::make_unique<RealBackend>(std::move(setup));
    auto started = b->set_recording_mode(collect::RecordingMode::kGuided);
    if (c.blocked) {
      ASSERT_FALSE(started);
      EXPECT_EQ(started.error(), core::t("cloud-stopped-encoder"));
      EXPECT_EQ(b->recording_mode(), collect::RecordingMode::kOff)
          << "the recorder isn't recording, so nothing is asked of it";
      fs::remove(data);
      started = b->set_recording_mode(collect::RecordingMode::kGuided);
    }
    ASSERT_TRUE(started) << started.error();
    for (double t : {0.0, 100.0, 200.0}) {
      recorder->send(collect::FrameMsg{std::vector<uint8_t>(64 * 48 * 4, 9), t, 64, 48});
      // The call tick asks this every half second: a recording under way hasn't stopped.
      EXPECT_FALSE(b->recorder_stopped_why()) << *b->recorder_stopped_why();
    }
    ASSERT_TRUE(b->set_recording_mode(collect::RecordingMode::kOff));
    EXPECT_EQ(fs::status(root).permissions(), fs::perms::owner_all);
    std::size_t parts = 0;
    for (const auto& entry : fs::directory_iterator(root)) {
      parts += entry.path().filename().string().ends_with("_guided") && fs::exists(entry.path() / "segments.json");
    }
    EXPECT_EQ(parts, 1u);
  }
}

// The product's port: the backend's microphone recording runs capture slot 0 of the voice side on
// the file audio host, and the recorder hears the device first, then the chunks.
TEST_F(RecordingOps, TheProductPortFeedsTheRecorderFromSlotZero) {
  auto host = voices::test::install_host(voices::test::standard_fixture());
  BackendSetup s = setup(false);
  s.mic_capture = voices::product_mic_capture();
  auto b = std::make_unique<RealBackend>(std::move(s));
  b->start_engine_if_stopped();
  log.recorder->shared().audio_on = true;
  log.recorder->shared().active = true;
  b->set_mic_recording(true);
  EXPECT_TRUE(voices::slot_running(0));
  EXPECT_FALSE(voices::slot_running(1));
  EXPECT_EQ(ext_stops, 1);
  const std::vector<float> block = {0.5f, -0.5f, 0.25f};
  ASSERT_TRUE(host->deliver(block, audio::host_now_ns()));
  log.wait_audio(2);
  b->set_mic_recording(false);
  EXPECT_FALSE(voices::slot_running(0));
  EXPECT_FALSE(host->running_input());
  std::lock_guard guard(log.lock);
  ASSERT_GE(log.audio.size(), 2u);
  EXPECT_EQ(std::get<collect::AudioDevices>(log.audio[0]).info,
            (collect::DeviceInfo{"USB Mic", "usb", "Speakers", "built-in"}));
  const auto& chunk = std::get<collect::AudioChunk>(log.audio[1]);
  EXPECT_EQ(chunk.samples, block);
  EXPECT_EQ(chunk.rate, 48000u);
}

}  // namespace
}  // namespace vz::backend
