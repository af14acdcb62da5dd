// Eye takes through the engine's two hooks with the real video writer in a temporary eye folder:
// the take's clock, its segments, end, keep and discard, the status and the training start, the
// deletion racing a training, and the backend's begin rules and frame listener.
#include "vz/backend/eye_takes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <future>
#include <thread>

#include "backend_fixture.h"
#include "engine_fixtures.h"
#include "vz/engine/eye_measure.h"
#include "vz/test/temp_dir.h"

namespace vz::backend {
namespace {

using engine::Seg;
using engine::SegKind;
using ::testing::ElementsAre;

constexpr uint32_t kW = 64, kH = 48;

std::vector<uint8_t> frame_pixels(uint32_t w = kW, uint32_t h = kH) {
  return std::vector<uint8_t>(std::size_t{w} * h * 4, 90);
}

void touch(const fs::path& path, const std::string& text = "x") {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

// A training job that records its runs and can be held until released.
struct FakeJob {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<EyeTrainingRun> runs;
  bool latched = false;
  bool finished = false;

  EyeTrainingJob job() {
    return [this](const EyeTrainingRun& run) {
      std::unique_lock lock(mutex);
      runs.push_back(run);
      changed.notify_all();
      changed.wait(lock, [&] { return !latched; });
      lock.unlock();
      // The job's last steps: under the file lock, and only while its generation is current.
      {
        std::lock_guard files(run.takes->file_lock());
        if (run.takes->generation.load() == run.generation) {
          for (const char* name : {"result.json", "candidate.onnx", "eye_contact_personal.onnx"})
            touch(run.eye_dir / name);
        }
      }
      lock.lock();
      finished = true;
      changed.notify_all();
    };
  }
  void wait_runs(std::size_t n) {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return runs.size() >= n; }));
  }
  void release_and_wait() {
    std::unique_lock lock(mutex);
    latched = false;
    changed.notify_all();
    ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return finished; }));
  }
};

struct EyeTakesTest : ::testing::Test {
  vz::test::TempDir dir;
  FakeJob fake;
  std::shared_ptr<EyeTakes> takes = std::make_shared<EyeTakes>(dir.path() / "eyes", dir.path() / "models", fake.job());
  std::vector<uint8_t> pixels = frame_pixels();
  std::vector<float> face = engine::test::canonical_landmarks(32, 24, 30).points;

  void SetUp() override { touch(dir.path() / "models" / "eye_personal.safetensors"); }
  fs::path eyes(const char* name) const { return dir.path() / "eyes" / name; }
  void frame(double t) { takes->on_video_frame(pixels, t, kW, kH); }
  void tracked(double t) { takes->on_tracked_frame(t, std::span<const float>(face)); }
  std::vector<double> times() { return takes->take_state_for_test().value().first; }
  std::vector<Seg> segs() { return takes->take_state_for_test().value().second; }
};

TEST_F(EyeTakesTest, TheTakeClockStartsAtTheFirstFrameAndResumes33MsAfterTheLast) {
  ASSERT_TRUE(takes->begin());
  frame(1000.2);
  frame(1033.9);                // 33.7, cut toward zero: 33
  frame(1034.1);                // 33 again: not written
  ASSERT_TRUE(takes->begin());  // a second begin resumes the same take
  frame(5000.5);
  frame(5001.0);  // 66 and 66.5 -> 66: not written
  EXPECT_THAT(times(), ElementsAre(0.0, 33.0, 66.0));
  EXPECT_TRUE(fs::is_regular_file(eyes("take.tmp.mp4")));
}

TEST_F(EyeTakesTest, ACameraOfAnotherSizeFailsTheTake) {
  ASSERT_TRUE(takes->begin());
  frame(0);
  auto small = frame_pixels(32, 48);
  takes->on_video_frame(small, 40, 32, 48);
  EXPECT_EQ(takes->end().error(), kCameraChangedSizeText);
  EXPECT_FALSE(takes->take_state_for_test());
  ASSERT_TRUE(takes->begin());
  frame(0);
  takes->on_video_frame(small, 40, 32, 48);
  EXPECT_EQ(takes->keep(true, {}).error(), kCameraChangedSizeText);
}

TEST_F(EyeTakesTest, FourMinutesStopCollecting) {
  ASSERT_TRUE(takes->begin());
  frame(10);
  frame(10 + kEyeTakeLimitMs);
  EXPECT_TRUE(takes->collecting.load());
  frame(11 + kEyeTakeLimitMs);
  EXPECT_FALSE(takes->collecting.load());
  EXPECT_THAT(times(), ElementsAre(0.0, kEyeTakeLimitMs));
  tracked(10);
  tracked(10 + kEyeTakeLimitMs);
  // End still succeeds although nothing is collected any more.
  auto summary = takes->end();
  ASSERT_TRUE(summary) << summary.error();
  EXPECT_EQ(summary->frames, 0u);  // tracking results came after collecting had stopped
}

TEST_F(EyeTakesTest, MarksPausesAndRewinds) {
  constexpr double kOpen = std::numeric_limits<double>::max();
  EXPECT_EQ(takes->mark(SegKind::kCamera, std::nullopt, std::nullopt).error(), kNoEyeTakeText);
  ASSERT_TRUE(takes->begin());
  ASSERT_TRUE(takes->mark(SegKind::kCamera, std::nullopt, std::nullopt));  // before the first frame: at 0
  frame(100);
  frame(200);
  takes->pause();
  frame(300);  // ignored while paused
  const engine::DotPath dot{{{0, 0}, {1, 1}}};
  ASSERT_TRUE(takes->mark(SegKind::kDot, dot, engine::ScreenPoint{1440, 900}));
  EXPECT_THAT(segs(), ElementsAre(Seg{0, 100, SegKind::kWait, std::nullopt},
                                  Seg{100, 100, SegKind::kWait, std::nullopt}, Seg{100, kOpen, SegKind::kDot, dot}));

  takes->rewind("nonsense");
  EXPECT_EQ(segs().back().kind, SegKind::kDot);
  takes->rewind("screen");
  EXPECT_EQ(segs().back(), (Seg{100, kOpen, SegKind::kWait, std::nullopt}));
  takes->rewind("last");  // only waits left: nothing changes
  EXPECT_EQ(segs().size(), 3u);
  EXPECT_TRUE(std::ranges::all_of(segs(), [](const Seg& s) { return s.kind == SegKind::kWait; }));
}

TEST_F(EyeTakesTest, AScreenRewindVoidsDotAndScreenSegmentsBeforeTheNextMark) {
  ASSERT_TRUE(takes->begin());
  const engine::DotPath dot{{{0, 0}, {1, 0}}};
  for (double t : {0.0, 100.0, 200.0}) {
    frame(t);
    ASSERT_TRUE(takes->mark(t < 200 ? SegKind::kDot : SegKind::kScreen, t < 200 ? std::optional(dot) : std::nullopt,
                            std::nullopt));
  }
  frame(300);
  takes->rewind("screen");
  ASSERT_TRUE(takes->mark(SegKind::kCamera, std::nullopt, std::nullopt));
  const std::vector<Seg> now = segs();
  ASSERT_EQ(now.size(), 4u);
  for (std::size_t i = 0; i < 3; ++i)
    EXPECT_EQ(now[i], (Seg{100.0 * i, 100.0 * (i + 1), SegKind::kWait, std::nullopt}));
  EXPECT_EQ(now[3].kind, SegKind::kCamera);
  EXPECT_EQ(now[3].from_ms, 300);
}

TEST_F(EyeTakesTest, EndWritesTheRecordOfTrackedFramesAndKeepMovesItIntoPlace) {
  ASSERT_TRUE(takes->begin());
  ASSERT_TRUE(takes->mark(SegKind::kCamera, std::nullopt, std::nullopt));
  for (int i = 0; i < 4; ++i) frame(500 + 33.0 * i);
  tracked(500);                                // 0
  tracked(534.5);                              // 34.5: within 2 ms of 33
  takes->on_tracked_frame(566, std::nullopt);  // 66, no face
  // 99 gets no tracking result and is left out of the record.
  auto summary = takes->end();
  ASSERT_TRUE(summary) << summary.error();
  EXPECT_EQ(summary->frames, 3u);
  auto record = engine::read_take_file(eyes("take.tmp.json"));
  ASSERT_TRUE(record) << record.error();
  EXPECT_EQ(record->end_ms, 100.0);
  ASSERT_EQ(record->frames.size(), 3u);
  EXPECT_EQ(record->frames[1].t_ms, 33.0);
  EXPECT_TRUE(record->frames[1].landmarks);
  EXPECT_FALSE(record->frames[2].landmarks);
  EXPECT_THAT(record->segs, ElementsAre(Seg{0, 100, SegKind::kCamera, std::nullopt}));
  EXPECT_TRUE(takes->take_state_for_test());  // open and paused until kept

  fake.latched = false;
  ASSERT_TRUE(takes->keep(true, [] { return false; }));
  fake.wait_runs(1);
  EXPECT_FALSE(takes->take_state_for_test());
  EXPECT_TRUE(fs::is_regular_file(eyes("take.mp4")));
  EXPECT_TRUE(fs::is_regular_file(eyes("take.json")));
  EXPECT_FALSE(fs::exists(eyes("take.tmp.mp4")));
  EXPECT_EQ(fake.runs[0].generation, takes->generation.load());
  EXPECT_EQ(fake.runs[0].eye_dir, dir.path() / "eyes");
}

TEST_F(EyeTakesTest, ARecordThatCantBeWrittenLeavesTheFinishedVideo) {
  ASSERT_TRUE(takes->begin());
  frame(0);
  frame(40);
  tracked(0);
  fs::create_directories(eyes("take.tmp.json") / "in-the-way");  // a folder where the record goes
  auto end = takes->end();
  ASSERT_FALSE(end);
  EXPECT_TRUE(takes->take_state_for_test());  // still open, paused
  EXPECT_FALSE(takes->keep(true, {}));
  EXPECT_FALSE(takes->take_state_for_test());
  EXPECT_GT(fs::file_size(eyes("take.tmp.mp4")), 0u);
  EXPECT_FALSE(fs::exists(eyes("take.mp4")));
  EXPECT_TRUE(fake.runs.empty());
}

TEST_F(EyeTakesTest, EndWithoutFramesAndKeepWithoutFiles) {
  ASSERT_TRUE(takes->begin());
  EXPECT_EQ(takes->end().value(), engine::EyeSummary{});
  EXPECT_FALSE(takes->take_state_for_test());
  EXPECT_EQ(takes->keep(true, {}).error(), kNoEyeTakeToKeepText);
  EXPECT_EQ(takes->end().error(), kNoEyeTakeText);
}

TEST_F(EyeTakesTest, KeepAfterARestartUsesTheTemporaryFilesAndDropLeavesTheSavedTake) {
  touch(eyes("take.tmp.mp4"), "video");
  touch(eyes("take.tmp.json"), "record");
  touch(eyes("result.json"));
  fake.latched = true;
  ASSERT_TRUE(takes->keep(true, {}));
  fake.wait_runs(1);
  EXPECT_EQ(vz::test::read_text(eyes("take.mp4")), "video");
  EXPECT_EQ(vz::test::read_text(eyes("take.json")), "record");
  EXPECT_FALSE(fs::exists(eyes("result.json")));  // the old model's files go with the old take

  touch(eyes("take.tmp.mp4"));
  touch(eyes("take.tmp.json"));
  touch(eyes("eye_contact_personal.onnx"));
  ASSERT_TRUE(takes->keep(false, {}));
  EXPECT_FALSE(fs::exists(eyes("take.tmp.mp4")));
  EXPECT_FALSE(fs::exists(eyes("take.tmp.json")));
  for (const char* kept : {"take.mp4", "take.json", "eye_contact_personal.onnx"})
    EXPECT_TRUE(fs::exists(eyes(kept))) << kept;
  fake.release_and_wait();
  EXPECT_EQ(fake.runs.size(), 1u);
}

TEST_F(EyeTakesTest, AFullEncoderPoolDropsFramesWithoutWaiting) {
  ASSERT_TRUE(takes->begin());
  frame(0);
  takes->with_writer_for_test([](collect::Writer& writer) { writer.hold_encoder_for_test(true); });
  const auto start = std::chrono::steady_clock::now();
  for (int i = 1; i <= 40; ++i) frame(33.0 * i);
  const auto spent = std::chrono::steady_clock::now() - start;
  EXPECT_LT(spent, 150ms);  // a waiting append would take 200 ms for the first full one alone
  EXPECT_LT(times().size(), 41u);
  takes->with_writer_for_test([](collect::Writer& writer) { writer.hold_encoder_for_test(false); });
}

TEST_F(EyeTakesTest, StatusAndTrainingStartRules) {
  EXPECT_EQ(takes->status(), EyeStatus{});
  takes->train_if_needed({});  // no take saved
  touch(eyes("take.mp4"));
  touch(eyes("take.json"));
  touch(eyes("result.json"));
  takes->train_if_needed({});  // has its result
  EXPECT_TRUE(fake.runs.empty());
  EXPECT_TRUE(takes->status().fitted);

  fs::remove(eyes("result.json"));
  fake.latched = true;
  takes->train_if_needed({});
  fake.wait_runs(1);
  touch(eyes("result.json"));
  EyeStatus running = takes->status();
  EXPECT_EQ(running.training, 0.0f);
  EXPECT_FALSE(running.fitted);  // a running training hides the result
  EXPECT_FALSE(running.eta_s);
  takes->progress = 250;
  takes->eta_s = 40;
  takes->training_paused = true;
  EXPECT_EQ(takes->status(), (EyeStatus{true, 0.25f, 40u, true, false, false}));
  fs::remove(eyes("result.json"));
  takes->train_if_needed({});  // one runs already
  fake.release_and_wait();
  EXPECT_EQ(fake.runs.size(), 1u);
}

// An install without the starting pack runs no training, says so once in the log, and the status
// tells the page why the kept take stays untrained.
TEST_F(EyeTakesTest, WithoutTheStartingPackNoTrainingStartsAndTheStatusSaysWhy) {
  fs::remove(dir.path() / "models" / "eye_personal.safetensors");
  EXPECT_FALSE(takes->status().untrainable);  // no take: nothing to train
  touch(eyes("take.mp4"));
  touch(eyes("take.json"));
  ::testing::internal::CaptureStderr();
  takes->train_if_needed({});
  takes->train_if_needed({});
  touch(eyes("take.tmp.mp4"));
  touch(eyes("take.tmp.json"));
  ASSERT_TRUE(takes->keep(true, {}));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Vesmor: eye training can't run: " + (dir.path() / "models" / "eye_personal.safetensors").string() +
                " is missing\n");
  EXPECT_TRUE(fake.runs.empty());
  EyeStatus status = takes->status();
  EXPECT_TRUE(status.take);
  EXPECT_FALSE(status.training);
  EXPECT_FALSE(status.fitted);
  EXPECT_TRUE(status.untrainable);

  touch(dir.path() / "models" / "eye_personal.safetensors");
  EXPECT_FALSE(takes->status().untrainable);
  takes->train_if_needed({});
  fake.wait_runs(1);
  fake.release_and_wait();
}

TEST_F(EyeTakesTest, ARemovalDuringATrainingLeavesNoPersonalModel) {
  touch(eyes("take.mp4"));
  touch(eyes("take.json"));
  fake.latched = true;
  takes->train_if_needed({});
  fake.wait_runs(1);
  takes->remove_everything();
  fake.release_and_wait();
  for (const char* name : {"eye_contact_personal.onnx", "result.json", "candidate.onnx", "take.mp4"}) {
    EXPECT_FALSE(fs::exists(eyes(name))) << name;
  }
  EXPECT_EQ(takes->progress.load(), -1);
}

TEST_F(EyeTakesTest, TheModelChoiceNeedsARegularPersonalFile) {
  EXPECT_EQ(takes->eye_model_path(), dir.path() / "models" / "eye_contact.onnx");
  fs::create_directories(eyes("eye_contact_personal.onnx"));  // a folder is no model
  EXPECT_EQ(takes->eye_model_path(), dir.path() / "models" / "eye_contact.onnx");
  fs::remove(eyes("eye_contact_personal.onnx"));
  touch(eyes("eye_contact_personal.onnx"));
  EXPECT_EQ(takes->eye_model_path(), eyes("eye_contact_personal.onnx"));
}

// ---- The backend's side --------------------------------------------------------------------

struct RealBackendEyes : BackendFixture {
  FakeJob fake;
  std::shared_ptr<EyeTakes> takes;
  std::unique_ptr<RealBackend> backend(std::optional<std::string> camera = std::nullopt) {
    takes = std::make_shared<EyeTakes>(dir.path() / "eyes", models(), fake.job());
    BackendSetup setup = base_setup(std::move(camera));
    setup.eye_takes = takes;
    return std::make_unique<RealBackend>(std::move(setup));
  }
};

TEST_F(RealBackendEyes, BeginNeedsARunningEngineAndNoRecording) {
  auto real = backend();
  EXPECT_EQ(real->eye_take_begin().error(), kNotStartedText);
  real->set_recording_mode(collect::RecordingMode::kAuto);
  EXPECT_EQ(real->eye_take_begin().error(), "a recording is on");
  real->set_recording_mode(collect::RecordingMode::kOff);
  EXPECT_EQ(real->eye_take_mark(SegKind::kCamera, std::nullopt, std::nullopt).error(), kNoEyeTakeText);
}

TEST_F(RealBackendEyes, TheEnginesFramesReachTheTake) {
  const fs::path clip = dir.path() / "clip.mkv";
  ASSERT_EQ(engine::test::make_video(clip, "color=c=0x808080:s=128x96:r=30", 300), "");
  auto real = backend("file:" + clip.string());
  real->set_window_open(true);
  real->set_enabled(true);  // the camera on: its frames are tracked
  real->start_engine();
  ASSERT_TRUE(real->engine()) << real->engine().error();
  ASSERT_TRUE(real->eye_take_begin());
  ASSERT_TRUE(real->eye_take_mark(SegKind::kCamera, std::nullopt, std::nullopt));
  std::size_t written = 0;
  for (int i = 0; i < 300 && written < 6; ++i) {
    std::this_thread::sleep_for(20ms);
    written = takes->take_state_for_test().value().first.size();
  }
  EXPECT_GE(written, 6u);
  auto summary = real->eye_take_end();
  ASSERT_TRUE(summary) << summary.error();
  EXPECT_TRUE(fs::is_regular_file(dir.path() / "eyes" / "take.tmp.json"));
  // The engine's tracking results reach the take too: its frames carry their records, with the
  // landmarks the stand-in face models find in any picture.
  auto record = engine::read_take_file(dir.path() / "eyes" / "take.tmp.json");
  ASSERT_TRUE(record) << record.error();
  EXPECT_GE(record->frames.size(), 1u);
  EXPECT_EQ(summary->frames, record->frames.size());
  for (const auto& f : record->frames) EXPECT_TRUE(f.landmarks) << f.t_ms;
  real->eye_take_discard();
  EXPECT_FALSE(fs::exists(dir.path() / "eyes" / "take.tmp.json"));
}

TEST_F(RealBackendEyes, TheModelChoiceReachesTheRunningEngineAndAFailureIsLogged) {
  auto real = backend();
  ::testing::internal::CaptureStderr();
  real->refresh_eye_model();  // no engine: nothing happens
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  real->start_engine();
  ASSERT_TRUE(real->engine()) << real->engine().error();
  touch(dir.path() / "eyes" / "eye_contact_personal.onnx", "not a model");
  ::testing::internal::CaptureStderr();
  real->refresh_eye_model();
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("Vesmor: the eye model didn't load: "), std::string::npos) << log;
  EXPECT_NE(log.find("eye_contact_personal.onnx"), std::string::npos) << log;
}

// The personal model goes (the user deleted it) and this build has no stock model: the engine
// drops the personal one, without a word.
TEST_F(RealBackendEyes, ARemovedPersonalModelWithNoStockOneLeavesNoEyeModel) {
  auto real = backend();
  real->start_engine();
  ASSERT_TRUE(real->engine()) << real->engine().error();
  fs::create_directories(dir.path() / "eyes");
  fs::copy_file(engine::test::kModels / "eye_t_flow.onnx", dir.path() / "eyes" / "eye_contact_personal.onnx");
  real->refresh_eye_model();
  EXPECT_TRUE((*real->engine())->eye_model.lock().value()->has_value());
  fs::remove(dir.path() / "eyes" / "eye_contact_personal.onnx");
  ::testing::internal::CaptureStderr();
  real->refresh_eye_model();
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE((*real->engine())->eye_model.lock().value()->has_value());
  EXPECT_EQ(log.find("eye model"), std::string::npos) << log;
}

}  // namespace
}  // namespace vz::backend
