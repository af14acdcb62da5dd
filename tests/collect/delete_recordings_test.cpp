#include "vz/collect/recorder/delete_recordings.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "vz/collect/recorder/recorder.h"
#include "vz/core/json.h"
#include "vz/test/error_text.h"
#include "vz/test/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using vz::collect::AppPort;
using vz::collect::AppRecordingFields;
using vz::collect::ChatRecordings;
using vz::collect::RecordingsBackend;
using vz::core::Json;
using vz::core::parse_json;
using vz::test::error_text;
using vz::test::read_text;
using vz::test::TempDir;
using vz::test::write_text;

class FakeApp final : public AppPort {
 public:
  explicit FakeApp(fs::path data) : data_(std::move(data)) {}
  fs::path data_dir() const override { return data_; }
  std::expected<void, vz::core::Error> push_state(const std::function<void(AppRecordingFields&)>& change) override {
    change(fields);
    ++pushes;
    return {};
  }
  AppRecordingFields fields;
  int pushes = 0;

 private:
  fs::path data_;
};

// The backend's deletion with the cloud off: stop the recorder, then wipe. Records the order.
class FakeBackend final : public RecordingsBackend {
 public:
  explicit FakeBackend(vz::collect::Recorder* recorder) : recorder_(recorder) {}
  std::expected<vz::collect::CloudCopies, vz::core::Error> delete_recordings() override {
    if (failure) {
      calls.push_back("delete request failed");
      return vz::core::fail(*failure);
    }
    calls.push_back("stop");
    if (recorder_) recorder_->stop();
    calls.push_back("delete_all");
    if (recorder_) recorder_->delete_all();
    return copies;
  }
  std::optional<std::string> failure;
  vz::collect::CloudCopies copies = vz::collect::CloudCopies::kNone;
  std::vector<std::string> calls;

 private:
  vz::collect::Recorder* recorder_;
};

// The chat side: records that it ran and after which backend step.
class FakeChats final : public ChatRecordings {
 public:
  explicit FakeChats(const AppRecordingFields& fields) : fields_(fields) {}
  std::expected<void, vz::core::Error> reset_chat_rounds() override {
    ++resets;
    shape_jobs_left_at_reset = fields_.shape_jobs.size();
    if (failure) return vz::core::fail(*failure);
    return {};
  }
  int resets = 0;
  std::size_t shape_jobs_left_at_reset = 99;
  std::optional<std::string> failure;

 private:
  const AppRecordingFields& fields_;
};

class DeleteRecordingsTest : public testing::Test {
 protected:
  DeleteRecordingsTest() {
    for (const char* name : {"look_target.png", "look_model_target.png", "describe.jsonl", "look_target_1.png",
                             "look_target_.png", "look_targets.png"}) {
      write_text(data_.path() / name, "");
    }
    app_.fields.hair_step = "nextCall";
    app_.fields.hair_recorded_s = 12;
    app_.fields.hair_now = true;
    app_.fields.onboard_recorded = true;
    app_.fields.shape_jobs = {Json::object({{"job", "j1"}})};
  }

  TempDir data_;
  FakeApp app_{data_.path()};
  FakeChats chats_{app_.fields};
};

TEST_F(DeleteRecordingsTest, WipesRecordingsAndResetsAppTargetsAndChats) {
  TempDir root;
  auto recorder = vz::collect::Recorder::start(root.path());
  fs::create_directories(root.path() / "20260317-101500_auto");
  fs::create_directories(root.path() / "tracks");
  write_text(root.path() / "calltime.json", "{}");
  write_text(root.path() / "coverage.json", "{}");
  FakeBackend backend(recorder.get());

  EXPECT_EQ(error_text(vz::collect::delete_recordings(app_, backend, chats_)), std::nullopt);

  EXPECT_EQ(backend.calls, (std::vector<std::string>{"stop", "delete_all"}));
  EXPECT_FALSE(fs::exists(root.path() / "20260317-101500_auto"));
  EXPECT_FALSE(fs::exists(root.path() / "tracks"));
  EXPECT_FALSE(fs::exists(root.path() / "calltime.json"));
  EXPECT_TRUE(fs::exists(root.path() / "coverage.json"));

  EXPECT_EQ(app_.fields.hair_step, "idle");
  EXPECT_EQ(app_.fields.hair_recorded_s, 0);
  EXPECT_FALSE(app_.fields.hair_now);
  EXPECT_FALSE(app_.fields.onboard_recorded);
  EXPECT_TRUE(app_.fields.shape_jobs.empty());

  for (const char* name :
       {"look_target.png", "look_model_target.png", "describe.jsonl", "look_target_1.png", "look_target_.png"}) {
    EXPECT_FALSE(fs::exists(data_.path() / name)) << name;
  }
  EXPECT_TRUE(fs::exists(data_.path() / "look_targets.png"));

  // The chats come last, after the look targets' jobs are gone.
  EXPECT_EQ(chats_.resets, 1);
  EXPECT_EQ(chats_.shape_jobs_left_at_reset, 0u);
}

TEST_F(DeleteRecordingsTest, TheChatSidesFailureIsTheAnswer) {
  FakeBackend backend(nullptr);
  chats_.failure = "poisoned lock: another task failed inside";
  EXPECT_EQ(error_text(vz::collect::delete_recordings(app_, backend, chats_)), chats_.failure);
  EXPECT_FALSE(app_.fields.onboard_recorded);
}

TEST_F(DeleteRecordingsTest, FailedBackendLeavesAppTargetsAndChatsAlone) {
  FakeBackend backend(nullptr);
  backend.failure = "The service couldn't delete your recordings.";
  EXPECT_EQ(error_text(vz::collect::delete_recordings(app_, backend, chats_)), backend.failure);
  EXPECT_EQ(app_.pushes, 0);
  EXPECT_EQ(app_.fields.hair_step, "nextCall");
  EXPECT_TRUE(fs::exists(data_.path() / "look_target_1.png"));
  EXPECT_EQ(chats_.resets, 0);
}

// Signed out, the service's copies wait for a sign-in; everything on this computer goes as when
// the service deleted them, and the answer says which it was.
TEST_F(DeleteRecordingsTest, EveryLocalStepRunsWhateverBecameOfTheServicesCopies) {
  for (auto copies :
       {vz::collect::CloudCopies::kAfterSignIn, vz::collect::CloudCopies::kLater, vz::collect::CloudCopies::kDeleted}) {
    SCOPED_TRACE(std::string(vz::collect::cloud_copies_word(copies)));
    write_text(data_.path() / "describe.jsonl", "");
    app_.fields.onboard_recorded = true;
    app_.fields.shape_jobs = {Json::object({{"job", "j1"}})};
    FakeBackend backend(nullptr);
    backend.copies = copies;
    auto deleted = vz::collect::delete_recordings(app_, backend, chats_);
    ASSERT_TRUE(deleted);
    EXPECT_EQ(*deleted, copies);
    EXPECT_FALSE(app_.fields.onboard_recorded);
    EXPECT_TRUE(app_.fields.shape_jobs.empty());
    EXPECT_FALSE(fs::exists(data_.path() / "describe.jsonl"));
  }
  EXPECT_EQ(chats_.resets, 3);
}

TEST_F(DeleteRecordingsTest, OtherHairStepsStay) {
  for (const char* step : {"downloading", "job", "idle"}) {
    SCOPED_TRACE(step);
    app_.fields.hair_step = step;
    app_.fields.hair_recorded_s = 5;
    FakeBackend backend(nullptr);
    EXPECT_EQ(error_text(vz::collect::delete_recordings(app_, backend, chats_)), std::nullopt);
    EXPECT_EQ(app_.fields.hair_step, step);
    EXPECT_EQ(app_.fields.hair_recorded_s, 5);
    EXPECT_FALSE(app_.fields.onboard_recorded);
  }
}

}  // namespace
