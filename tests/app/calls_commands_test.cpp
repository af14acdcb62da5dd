// The place, recent-calls and recordings commands through the dispatcher on FakeBackend.
#include <gtest/gtest.h>

#include "fakes/cmd_fakes.h"
#include "vz/app/state/call_services.h"

namespace vz::app {
namespace {

using test::CmdFixture;

struct CallsCommands : CmdFixture {};

TEST_F(CallsCommands, CurrentPlaceAnswersEveryOutcomeWithTheLightWord) {
  struct Case {
    const char* name;
    std::expected<vz::backend::PlaceRecord, std::string> place;
    const char* body;
    const char* log;
  };
  const Case cases[] = {
      {"model not loaded", std::unexpected(std::string("the place model isn't here yet")),
       R"({"id":null,"sure":false,"light":"dark_room"})", "Vesmor: current place: the place model isn't here yet\n"},
      {"no decision", vz::backend::PlaceRecord{}, R"({"id":null,"sure":false,"light":"dark_room"})", ""},
      {"a new room", vz::backend::PlaceRecord{std::nullopt, true}, R"({"id":null,"sure":true,"light":"dark_room"})",
       ""},
      {"a known place", vz::backend::PlaceRecord{"p7", true}, R"({"id":"p7","sure":true,"light":"dark_room"})", ""},
  };
  const CallServices saved = call_services();
  call_services().face_status = [](App&) {
    FaceReading reading;
    reading.face_seen = true;
    reading.face_brightness = 100;
    reading.background_brightness = 50;
    return std::optional<FaceReading>(reading);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard lock(backend->mutex);
      backend->current_place_answer = c.place;
    }
    testing::internal::CaptureStderr();
    const Answer answer = run("current_place");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.log);
    EXPECT_TRUE(answer.ok);
    EXPECT_EQ(answer.body, c.body);
  }
  call_services() = saved;
}

TEST_F(CallsCommands, RecentCallsFoldTheBackendsLog) {
  vz::collect::LogEntry chunk;
  chunk.run = "r1";
  chunk.started = "2026-01-01";
  chunk.seconds = 30;
  chunk.picked = 2;
  chunk.state = vz::collect::LogState::kSent;
  {
    std::lock_guard lock(backend->mutex);
    backend->collect_log_answer = {chunk};
    backend->upload_status_answer.state = "recording";
    backend->upload_status_answer.seconds = 125;
    backend->waiting_reason_answer = "battery";
  }
  edit([](AppState& s) { s.settings.improve = s.settings.improve_voice = true; });
  const Answer answer = run("get_recent_calls");
  ASSERT_TRUE(answer.ok) << answer.body;
  EXPECT_EQ(answer.body,
            R"({"now":{"state":"recording","minutes":2.1},"calls":[{"run":"r1","started":"2026-01-01","seconds":30.0,)"
            R"("tracked_s":0.0,"kept":2,"place":null,"light":null,"cells":[],"rejected":{},"state":"sent","why":null,)"
            R"("from":"call"}],"waiting":true})");
}

}  // namespace
}  // namespace vz::app
