// The training job end to end on a small take: a video of a face with level eyes, its take.json, the
// shipped stand-in starting pack and template, and the stand-in face models. Three steps instead of a
// thousand; the busy test is the job's window into its progress.
#include "vz/eyetrain/eye_training.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <future>
#include <fstream>
#include <thread>

#include "take_fixture.h"
#include "vz/eyetrain/checkpoint.h"
#include "vz/eyetrain/starting_pack.h"

namespace vz::eyetrain {
namespace {

namespace fs = std::filesystem;

struct Outcome {
  std::string log;
  std::vector<std::int32_t> progress_seen;  // at every busy test
  bool paused_seen = false;
  int nice = 0;
  int policy = -1;
};

class EyeTraining : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("vz_eye_training_" + std::to_string(::getpid()) + "_" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    eyes_ = root_ / "eyes";
    models_ = root_ / "models";
    fs::remove_all(root_);
    fs::create_directories(eyes_);
    fs::create_directories(models_);
    testing::copy_eye_models(models_);
    ASSERT_EQ(testing::write_eye_take(eyes_), "");
  }
  void TearDown() override { fs::remove_all(root_); }

  void use_pack(const char* name) { testing::copy_eye_models(models_, name); }

  // Runs the job on this thread; `busy` sees the outcome record on every test.
  Outcome run(std::function<bool(Outcome&, int call)> busy = {}) {
    Outcome out;
    int calls = 0;
    EyeTrainingArgs args;
    args.eye_dir = eyes_;
    args.models_dir = models_;
    args.shared = {&generation_, &progress_, &eta_, &paused_, &file_lock_, nullptr};
    args.generation = generation_.load();
    args.config.steps = 3;
    args.config.passes = 1;
    args.busy_sleep = std::chrono::milliseconds(1);
    args.now_s = now_s_;
    args.busy = [&] {
      out.progress_seen.push_back(progress_.load());
      out.paused_seen = out.paused_seen || paused_.load();
      if (calls == 0) {
        out.nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)));
        out.policy = ::sched_getscheduler(0);
      }
      return busy ? busy(out, calls++) : (++calls, false);
    };
    ::testing::internal::CaptureStderr();
    std::thread job([&] { run_eye_training(args); });  // its own thread: the job lowers its priority
    job.join();
    out.log = ::testing::internal::GetCapturedStderr();
    return out;
  }

  std::string read(const fs::path& p) {
    std::ifstream in(p);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  fs::path root_;
  fs::path eyes_;
  fs::path models_;
  std::atomic<std::uint64_t> generation_{4};
  std::atomic<std::int32_t> progress_{0};
  std::atomic<std::int32_t> eta_{-1};
  std::atomic<bool> paused_{false};
  std::mutex file_lock_;
  std::function<double()> now_s_;  // the job's clock; the steady clock when empty
};

TEST_F(EyeTraining, ARunTrainsExportsScoresAndRecordsItsVerdict) {
  std::ofstream(eyes_ / "eye_contact_personal.onnx") << "an earlier personal model";
  const Outcome out = run();
  // Two eyes of the camera part's training frames and of every second turn frame; the screen frames'
  // offsets, two a frame.
  EXPECT_NE(out.log.find("Vesmor: eye training: 106 at the camera, 60 at the screen ("), std::string::npos) << out.log;
  EXPECT_NE(out.log.find("Vesmor: eye training done in "), std::string::npos) << out.log;
  EXPECT_EQ(out.log.find("failed"), std::string::npos) << out.log;
  // After the sample pass, then before each of the three steps, then before the scoring.
  EXPECT_EQ(out.progress_seen, (std::vector<std::int32_t>{60, 80, 366, 653, 940})) << out.log;
  EXPECT_EQ(out.nice, 10);
  EXPECT_EQ(out.policy, SCHED_BATCH);

  const std::string result = read(eyes_ / "result.json");
  EXPECT_TRUE(result.starts_with(R"({"kept":)")) << result;
  EXPECT_NE(result.find(R"(,"why":")"), std::string::npos) << result;
  EXPECT_NE(result.find(R"(,"seconds":)"), std::string::npos) << result;
  // The stand-in models score alike, so the stock model stays and the earlier personal one is kept.
  EXPECT_TRUE(result.starts_with(R"({"kept":false,"why":"kept c2: )")) << result;
  EXPECT_EQ(read(eyes_ / "eye_contact_personal.onnx"), "an earlier personal model");
  EXPECT_FALSE(fs::exists(eyes_ / "candidate.onnx"));
  EXPECT_FALSE(fs::exists(eyes_ / "train.ckpt"));
  EXPECT_EQ(progress_.load(), -1);
  EXPECT_EQ(eta_.load(), -1);
}

TEST_F(EyeTraining, AGarbledCheckpointIsReportedAndTrainingStartsOver) {
  std::ofstream(eyes_ / "train.ckpt") << "garbage";
  const Outcome out = run();
  EXPECT_NE(out.log.find("Vesmor: the eye training checkpoint didn't load (malformed safetensors: "), std::string::npos)
      << out.log;
  EXPECT_NE(out.log.find("); from the start"), std::string::npos) << out.log;
  EXPECT_TRUE(fs::exists(eyes_ / "result.json"));
}

TEST_F(EyeTraining, ACheckpointIsPickedUpWhereItStopped) {
  // A checkpoint at step 2 of this starting pack, as an interrupted run would have left it.
  auto pack = read_starting_pack(models_ / "eye_personal.safetensors");
  ASSERT_TRUE(pack.has_value());
  EyeSamples samples;
  samples.crops.assign(kCropBytes, 90);
  samples.target_points = {{0.5f, 0.5f}};
  samples.iris_points = {{0.5f, 0.5f}};
  samples.screen_offsets = {{0.1f, 0.0f}};
  TrainConfig config;
  config.passes = 1;
  auto trainer = build_eye_trainer(pack->weights, std::move(samples), std::nullopt, config);
  ASSERT_TRUE(trainer.has_value());
  ASSERT_TRUE(train_step(*trainer).has_value());
  trainer->step = 2;
  ASSERT_TRUE(save_checkpoint(*trainer, eyes_ / "train.ckpt").has_value());

  const Outcome out = run();
  EXPECT_NE(out.log.find("Vesmor: eye training picks up at step 2\n"), std::string::npos) << out.log;
  EXPECT_EQ(out.progress_seen, (std::vector<std::int32_t>{60, 80, 940})) << out.log;  // one step left
  EXPECT_FALSE(fs::exists(eyes_ / "train.ckpt"));
  EXPECT_TRUE(fs::exists(eyes_ / "result.json"));
}

TEST_F(EyeTraining, ADeletionWhileTheVerdictIsWrittenLeavesNothing) {
  std::thread deletion;
  const Outcome out = run([&](Outcome&, int call) {
    if (call == 4) {  // before the scoring: the deletion takes the file lock and keeps it a while
      std::promise<void> locked;
      deletion = std::thread([&, &lock = file_lock_] {
        std::unique_lock held(lock);
        locked.set_value();
        std::this_thread::sleep_for(std::chrono::seconds(4));
        generation_.fetch_add(1);
        fs::remove_all(eyes_);
      });
      locked.get_future().wait();
    }
    return false;
  });
  deletion.join();
  // Usually the job waits at the lock with its verdict and then finds the deletion; on a slow machine
  // the deletion can come first and take the take from under the scoring. Either way nothing is left.
  EXPECT_TRUE(out.log.find("Vesmor: eye training stopped (a new take, or deleted)") != std::string::npos ||
              out.log.find("Vesmor: eye training failed: ") != std::string::npos)
      << out.log;
  for (const char* f : {"result.json", "candidate.onnx", "eye_contact_personal.onnx"}) {
    EXPECT_FALSE(fs::exists(eyes_ / f)) << f;
  }
}

TEST_F(EyeTraining, ADeletionAfterTheLastStepLeavesNoCandidate) {
  // The job reads the clock once more after its last step's check (progress 940): a deletion lands
  // there, on the job's thread, just before the export.
  bool deleted = false;
  now_s_ = [&] {
    if (!deleted && progress_.load() == 940) {
      deleted = true;
      std::lock_guard held(file_lock_);
      generation_.fetch_add(1);
      fs::remove_all(eyes_);
    }
    return 0.0;
  };
  const Outcome out = run();
  ASSERT_TRUE(deleted);
  EXPECT_NE(out.log.find("Vesmor: eye training stopped (a new take, or deleted)"), std::string::npos) << out.log;
  EXPECT_FALSE(fs::exists(eyes_)) << "the export brought the eye folder back";
}

TEST_F(EyeTraining, ANewGenerationStopsTheJobAndLeavesTheStatusAlone) {
  const Outcome out = run([&](Outcome&, int call) {
    if (call == 2) generation_.fetch_add(1);  // a new take while the second step waits
    return false;
  });
  EXPECT_NE(out.log.find("Vesmor: eye training stopped (a new take, or deleted)"), std::string::npos) << out.log;
  EXPECT_EQ(progress_.load(), 366);  // the successor owns the fields now
  EXPECT_FALSE(fs::exists(eyes_ / "result.json"));
}

TEST_F(EyeTraining, ABusyMachinePausesTheTraining) {
  const Outcome out = run([&](Outcome&, int call) { return call >= 1 && call <= 4; });  // busy four tests
  EXPECT_TRUE(out.paused_seen);
  EXPECT_FALSE(paused_.load());
  EXPECT_TRUE(fs::exists(eyes_ / "result.json")) << out.log;
}

TEST_F(EyeTraining, ABrokenStartingPackFailsTheJob) {
  struct Case {
    const char* pack;
    std::string line;
  };
  for (const Case& c :
       {Case{"eye_personal_no_refl.safetensors", "Vesmor: eye training failed: no tensor a.refl"},
        Case{"eye_personal_10_10_9.safetensors", "Vesmor: eye training failed: anchor: x 10 y 10 tx 9"}}) {
    use_pack(c.pack);
    const Outcome out = run();
    EXPECT_NE(out.log.find(c.line), std::string::npos) << c.pack << ": " << out.log;
    EXPECT_EQ(progress_.load(), -1) << c.pack;
    EXPECT_FALSE(fs::exists(eyes_ / "result.json")) << c.pack;
  }
}

// Without the starting pack nothing of the take is read: no sample pass, no progress.
TEST_F(EyeTraining, WithoutTheStartingPackNoWorkIsDone) {
  fs::remove(models_ / "eye_personal.safetensors");
  const Outcome out = run();
  EXPECT_EQ(out.log, "Vesmor: eye training failed: reading " + (models_ / "eye_personal.safetensors").string() +
                         ": No such file or directory\n");
  EXPECT_TRUE(out.progress_seen.empty());
  EXPECT_EQ(progress_.load(), -1);
  EXPECT_FALSE(fs::exists(eyes_ / "result.json"));
}

TEST(EyeResult, TheFileHoldsTheVerdictAndBothScores) {
  EXPECT_EQ(eye_result_json(true, "own model better", engine::EyeScore{12, 0.25f, 0.1f},
                            engine::EyeScore{11, 0.125f, 0.05f}, 12.5),
            R"({"kept":true,"why":"own model better","c2":{"screen":0.25,"cam_moved":0.1,"frames":12},)"
            R"("own":{"screen":0.125,"cam_moved":0.05,"frames":11},"seconds":12.5})");
  EXPECT_EQ(eye_result_json(false, "kept c2: too few held-out frames to score", std::nullopt, std::nullopt, NAN),
            R"({"kept":false,"why":"kept c2: too few held-out frames to score","c2":null,"own":null,"seconds":null})");
}

}  // namespace
}  // namespace vz::eyetrain
