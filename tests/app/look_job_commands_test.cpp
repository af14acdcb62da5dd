// The look-job commands through the dispatcher: look_record, look_retry, look_cancel and needs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "look_jobs_fixture.h"
#include "vz/app/state/chat_store.h"

namespace vz::app::test {
namespace {

using vz::collect::NeedsSummary;
using NeedsAnswer = std::expected<NeedsSummary, std::string>;

struct LookJobCommands : LookJobsFixture {
  fs::path picture = dir.path() / "targets" / "t.png";

  void SetUp() override {
    LookJobsFixture::SetUp();
    add_look("L");
    show_look("L");
  }
  void allow_recording() {
    edit([](AppState& s) {
      s.settings.improve = true;
      s.settings.improve_voice = true;
    });
  }
  fs::path chat_file(const std::string& look) { return dir.path() / "chats" / look / "chat.json"; }
};

// ---- look_record / look_retry --------------------------------------------------------------

TEST_F(LookJobCommands, LookRecordRecordsTheCurrentLooksJobAndARefusalAnswersWithoutAPush) {
  allow_recording();
  ShapeJob mine = record("mine", JobStep::kRecording, "L");
  mine.short_bins = {"yaw_left"};
  ShapeJob other = record("other", JobStep::kRecording, "B");
  other.short_bins = {"pitch_up"};
  add(mine);
  add(other);
  Answer answer = run("look_record");
  ASSERT_TRUE(answer.ok) << answer.body;
  EXPECT_EQ(state().onboard.pane, OnboardPane::kCapture);
  EXPECT_EQ(state().onboard.shots, shots_for_run(state(), {"yaw_left"}));

  // A second run is refused: the answer names it, and nothing is pushed.
  const std::size_t before = events();
  ::testing::internal::CaptureStderr();
  answer = run("look_record", Json{{"id", "other"}});
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(answer, (Answer{false, "A recording is already running."}));
  EXPECT_TRUE(log.starts_with("Vesmor: recording what's short: ")) << log;
  EXPECT_EQ(events(), before);
}

TEST_F(LookJobCommands, LookRetryResumesTheDownloadResendsOrForgetsAFailedJob) {
  ShapeJob ready = record("ready", JobStep::kFailed, "L", "j1");
  ready.job->state = "ready";
  ready.upload_id = "up-1";
  ready.error = "failed";
  ShapeJob resend = record("resend", JobStep::kFailed, "L", "j2");
  resend.target = Target{};
  resend.upload_id = "up-2";
  ShapeJob lost = record("lost", JobStep::kFailed, "L", "j3");
  add(ready);
  add(resend);
  add(lost);
  for (const char* id : {"ready", "resend", "lost"}) ASSERT_TRUE(run("look_retry", Json{{"id", id}}).ok);
  const AppState s = state();
  ASSERT_EQ(s.shape.jobs.size(), 2u);
  EXPECT_EQ(s.shape.jobs[0].step, JobStep::kJob);
  EXPECT_EQ(s.shape.jobs[0].upload_id, "up-1");
  EXPECT_FALSE(s.shape.jobs[0].error);
  EXPECT_EQ(s.shape.jobs[1].step, JobStep::kSending);
  EXPECT_FALSE(s.shape.jobs[1].upload_id);
  EXPECT_FALSE(s.shape.jobs[1].job);
}

TEST_F(LookJobCommands, LookRetryWithoutIdTakesTheLastFailedJobWhenTheCurrentLookHasNone) {
  ShapeJob a = record("a", JobStep::kFailed, "B");
  a.target = Target{};
  ShapeJob b = record("b", JobStep::kFailed, "C");
  b.target = Target{};
  add(a);
  add(b);
  ASSERT_TRUE(run("look_retry").ok);
  EXPECT_EQ(state().shape.jobs[0].step, JobStep::kFailed);
  EXPECT_EQ(state().shape.jobs[1].step, JobStep::kSending);
}

// ---- look_cancel -----------------------------------------------------------------------------

TEST_F(LookJobCommands, LookCancelStopsTheJobAndForgetsItsRecordPictureAndChatMark) {
  vz::test::write_text(picture, "png");
  ShapeJob job = record("r", JobStep::kJob, "L", "j1");
  job.target = Target{};
  job.target->png_path = picture.string();
  add(job);
  handle->app->chats->edit_chat("L", [](Chat& c) {
    c.making = true;
    c.making_for = RoundIndex{1, 2};
  });
  Answer answer = run("look_cancel", Json{{"id", "r"}});
  ASSERT_TRUE(answer.ok) << answer.body;
  EXPECT_EQ(backend->look_calls_now(), (std::vector<std::string>{"cancel_job j1"}));
  EXPECT_TRUE(state().shape.jobs.empty());
  EXPECT_FALSE(fs::exists(picture));
  const Json saved = Json::parse(vz::test::read_text(chat_file("L")));
  EXPECT_EQ(saved["making"], false) << saved.dump();
  EXPECT_TRUE(saved["making_for"].is_null()) << saved.dump();
}

TEST_F(LookJobCommands, OnlyTheServices409CountsAsCancelled) {
  struct Case {
    std::string error;
    bool cancelled;
  };
  const std::vector<Case> cases = {
      {"server said 409: already finished", true},
      {"server said 500: job 409 failed", false},
      {"can't reach the server: 127.0.0.1:4090 refused", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    edit([](AppState& s) { s.shape.jobs = {record("r", JobStep::kJob, "L", "j1")}; });
    backend->look_scripts.cancel_job = [&](const std::string&) {
      return vz::backend::TextResult(std::unexpected(c.error));
    };
    ::testing::internal::CaptureStderr();
    Answer answer = run("look_cancel", Json{{"id", "r"}});
    (void)::testing::internal::GetCapturedStderr();
    EXPECT_EQ(answer.ok, c.cancelled) << answer.body;
    if (!c.cancelled) {
      EXPECT_EQ(answer.body, "Vesmor couldn't stop it just now.");
    }
    EXPECT_EQ(state().shape.jobs.empty(), c.cancelled);
  }
}

TEST_F(LookJobCommands, LookCancelFindsTheCurrentLooksLaterRecordAndAsksNothingWithoutAMatch) {
  add(record("first", JobStep::kFailed, "L"));
  add(record("second", JobStep::kFailed, "L"));
  ASSERT_TRUE(run("look_cancel", Json{{"id", "nobody"}}).ok);
  EXPECT_EQ(state().shape.jobs.size(), 2u);
  ASSERT_TRUE(run("look_cancel").ok);
  ASSERT_EQ(state().shape.jobs.size(), 1u);
  EXPECT_EQ(state().shape.jobs[0].id, "first");
  EXPECT_TRUE(backend->look_calls_now().empty()) << "no job id, no request";
}

TEST_F(LookJobCommands, AnotherJobUnderWayKeepsTheChatMarkAndAnUnchangedChatIsNotRewritten) {
  handle->app->chats->edit_chat("L", [](Chat& c) {
    c.making = true;
    c.making_for = RoundIndex{1, 2};
  });
  add(record("r", JobStep::kJob, "L", "j1"));
  add(record("busy", JobStep::kDownloading, "L"));
  ASSERT_TRUE(run("look_cancel", Json{{"id", "r"}}).ok);
  EXPECT_TRUE(handle->app->chats->copy_chat("L").making);

  // Now nothing else is under way, but the chat holds no mark: chat.json stays as it is.
  handle->app->chats->edit_chat("L", [](Chat& c) {
    c.making = false;
    c.making_for.reset();
  });
  const std::string bytes = vz::test::read_text(chat_file("L"));
  const auto written = fs::last_write_time(chat_file("L"));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(run("look_cancel", Json{{"id", "busy"}}).ok);
  EXPECT_EQ(vz::test::read_text(chat_file("L")), bytes);
  EXPECT_EQ(fs::last_write_time(chat_file("L")), written);
}

// ---- needs -----------------------------------------------------------------------------------

TEST_F(LookJobCommands, NeedsSendsAbsentArgumentsEmptyAndAnswersOnlyTheKeysItHas) {
  std::vector<std::string> regions{"x"};
  std::string words = "x";
  NeedsSummary summary;
  summary.ready = true;
  backend->look_scripts.needs = [&](const std::string&, const std::vector<std::string>& r, const std::string& w) {
    regions = r;
    words = w;
    return NeedsAnswer(summary);
  };
  Answer answer = run("needs", Json{{"kind", "look"}});
  EXPECT_EQ(answer, (Answer{true, R"({"ready":true,"short":[],"variety":false})"}));
  EXPECT_TRUE(regions.empty());
  EXPECT_EQ(words, "");

  summary = NeedsSummary{2.5, {"yaw_left"}, 40, false, false, true};
  answer = run("needs", Json{{"kind", "hair"}, {"regions", {"eyes"}}, {"words", "w"}});
  EXPECT_EQ(answer, (Answer{true, R"({"ready":false,"short":["yaw_left"],"variety":true,"rowsWant":40,"etaS":2.5})"}));
  EXPECT_EQ(regions, (std::vector<std::string>{"eyes"}));
  EXPECT_EQ(backend->look_calls_now(), (std::vector<std::string>{"needs look", "needs hair"}));
}

TEST_F(LookJobCommands, NeedsRaisesTheRecordedFlagOnceAndAFailureChangesNothing) {
  NeedsSummary summary;
  summary.has_recordings = true;
  backend->look_scripts.needs = [&](const std::string&, const std::vector<std::string>&, const std::string&) {
    return NeedsAnswer(summary);
  };
  const std::size_t before = events();
  ASSERT_TRUE(run("needs", Json{{"kind", "look"}}).ok);
  ASSERT_TRUE(run("needs", Json{{"kind", "look"}}).ok);
  EXPECT_TRUE(state().onboard.recorded);
  EXPECT_EQ(events(), before + 1);

  edit([](AppState& s) { s.onboard.recorded = false; });
  backend->look_scripts.needs = [](const std::string&, const std::vector<std::string>&, const std::string&) {
    return NeedsAnswer(std::unexpected(std::string("not signed in")));
  };
  EXPECT_EQ(run("needs", Json{{"kind", "look"}}), (Answer{false, "not signed in"}));
  EXPECT_FALSE(state().onboard.recorded);

  // A poisoned lock costs only the flag.
  backend->look_scripts.needs = [&](const std::string&, const std::vector<std::string>&, const std::string&) {
    return NeedsAnswer(summary);
  };
  poison(handle->app->state);
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(run("needs", Json{{"kind", "look"}}).ok);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Vesmor: poisoned lock: another task failed inside\n");
}

}  // namespace
}  // namespace vz::app::test
