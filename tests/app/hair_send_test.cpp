// The hair send thread on FakeBackend: the upload's progress in the hair record, the job the
// service starts, the failure; and the product road from hair_done through send_call_recording.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "look_jobs_fixture.h"
#include "vz/app/hair/hair_jobs.h"
#include "vz/app/calls/hair_startup.h"
#include "vz/app/voice/voice_completion.h"

namespace vz::app::test {
namespace {

using HairAnswer = std::expected<std::string, std::string>;

struct HairSend : LookJobsFixture {
  void uploading() {
    edit([](AppState& s) {
      s.hair.step = HairStep::kUploading;
      s.hair.upload = 0.0f;
      s.hair.sending = 3.0f;
    });
  }
  void answer(std::function<HairAnswer(const vz::collect::HairProgress&)> script) {
    std::lock_guard lock(backend->mutex);
    backend->hair_scripts.hair_current = std::move(script);
  }
  // Waits up to 5 s for the hair step.
  bool reaches(HairStep step) {
    for (int i = 0; i < 500; ++i) {
      if (state().hair.step == step) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
};

TEST_F(HairSend, ANewJobIdStartsAQueuedJobAndTheSameIdKeepsTheOneHeld) {
  Job held;
  held.job_id = "h1";
  held.state = "reference";
  held.references = {"r1", "r2"};
  held.round = 2;
  struct Case {
    const char* id;
    Job expected;
  };
  const std::vector<Case> cases = {{"h1", held}, {"h2", queued_hair_job("h2")}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    edit([&](AppState& s) {
      s.hair.job = held;
      s.hair.error = "earlier";
    });
    uploading();
    answer([&c](const vz::collect::HairProgress&) -> HairAnswer { return c.id; });
    hair_send_thread(app());
    const Hair hair = state().hair;
    EXPECT_EQ(hair.step, HairStep::kJob);
    EXPECT_FALSE(hair.upload);
    EXPECT_FALSE(hair.error);
    EXPECT_FALSE(hair.sending);
    ASSERT_TRUE(hair.job);
    EXPECT_EQ(*hair.job, c.expected);
  }
  EXPECT_TRUE(queued_hair_job("h2").can_more);
}

TEST_F(HairSend, ProgressMirrorsTheUploadAndAFailureNamesItsCause) {
  uploading();
  std::vector<Hair> seen;
  answer([&](const vz::collect::HairProgress& progress) -> HairAnswer {
    progress(std::string("paused by the app"), 0.25f);
    seen.push_back(state().hair);
    progress(std::nullopt, 0.5f);
    seen.push_back(state().hair);
    return std::unexpected(std::string("the line dropped"));
  });
  const std::size_t before = events();
  hair_send_thread(app());
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].upload, 0.25f);
  EXPECT_EQ(seen[0].error, "paused by the app");
  EXPECT_EQ(seen[1].upload, 0.5f);
  EXPECT_FALSE(seen[1].error) << "a progress call without text clears the error";
  const Hair hair = state().hair;
  EXPECT_EQ(hair.step, HairStep::kFailed);
  EXPECT_EQ(hair.error, "Your recording didn't send. the line dropped");
  EXPECT_EQ(events(), before + 3) << "each progress call and the failure push";
}

TEST_F(HairSend, AThrowingUploadIsLoggedAndLeavesTheRecord) {
  uploading();
  answer([](const vz::collect::HairProgress&) -> HairAnswer { throw std::runtime_error("broken pipe"); });
  ::testing::internal::CaptureStderr();
  hair_send_thread(app());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Vesmor: broken pipe\n");
  EXPECT_EQ(state().hair.step, HairStep::kUploading);
}

// hair_done hands the recording to send_call_recording, whose thread runs the real send body.
TEST_F(HairSend, HairDoneSendsThreeMinutesOfRecordingAndTheJobArrives) {
  answer([](const vz::collect::HairProgress& progress) -> HairAnswer {
    progress(std::nullopt, 1.0f);
    return "hair-job-7";
  });
  struct Case {
    HairStep step;
    double recorded;
    bool sent;
  };
  const std::vector<Case> cases = {
      {HairStep::kRecording, 179.9, false}, {HairStep::kNextCall, 400, false}, {HairStep::kRecording, 180.0, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.recorded);
    edit([&](AppState& s) {
      s.hair.step = c.step;
      s.hair.recorded_s = c.recorded;
    });
    const Answer done = run("hair_done");
    if (!c.sent) {
      EXPECT_EQ(done, (Answer{false, "not enough recorded yet"}));
      EXPECT_EQ(state().hair.step, c.step);
      continue;
    }
    EXPECT_EQ(done, (Answer{true, "null"}));
    ASSERT_TRUE(reaches(HairStep::kJob));
    ASSERT_TRUE(state().hair.job);
    EXPECT_EQ(state().hair.job->job_id, "hair-job-7");
  }
  EXPECT_TRUE(hair_send_ended()) << "the send thread's flag is clear once it ended";
}

// ---- local voice jobs ------------------------------------------------------------------------

struct VoiceCompletion : LookJobsFixture {
  static Voice voice(std::string id, VoiceStatus status) {
    Voice v;
    v.id = std::move(id);
    v.status = status;
    return v;
  }
  void voices(std::vector<Voice> list) {
    edit([&](AppState& s) {
      s.voices.list = std::move(list);
      s.voices.chosen = "own";
    });
  }
};

TEST_F(VoiceCompletion, TheFirstVoiceStillMakingIsMarkedAndChosenAfterTheWait) {
  voices({voice("own", VoiceStatus::kReady), voice("v1", VoiceStatus::kReady), voice("v1", VoiceStatus::kMaking)});
  delayed_state_update(app(), "v1", 0);
  // The ready first one alone would leave the choice alone; the push step then keeps one voice
  // per id.
  const AppState s = state();
  EXPECT_EQ(s.voices.chosen, "v1");
  ASSERT_EQ(s.voices.list.size(), 2u);
  EXPECT_EQ(s.voices.list[1].status, VoiceStatus::kReady);
  EXPECT_EQ(sleeps(), 0u) << "no wait for 0 s";

  voices({voice("own", VoiceStatus::kReady), voice("v2", VoiceStatus::kMaking)});
  delayed_state_update(app(), "v2", 45);
  EXPECT_EQ(waits.back(), std::chrono::seconds(45));
  EXPECT_EQ(state().voices.chosen, "v2");
}

TEST_F(VoiceCompletion, AVoiceGoneDuringTheWaitOnlyPushes) {
  voices({voice("own", VoiceStatus::kReady)});
  const AppState before = state();
  const std::size_t pushed = events();
  delayed_state_update(app(), "gone", 3);
  EXPECT_EQ(state().voices, before.voices);
  EXPECT_EQ(events(), pushed + 1);
}

}  // namespace
}  // namespace vz::app::test
