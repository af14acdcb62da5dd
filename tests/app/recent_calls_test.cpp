// The recent-calls reply: the "now" record under the saving rules, and the collection log's chunks
// folded into runs (state precedence, place and light ties, cells, sums, the newest eight).
#include "vz/app/calls/recent_calls.h"

#include <gtest/gtest.h>

#include <limits>

#include "fakes/fakes.h"
#include "vz/app/commands/command.h"
#include "vz/core/json.h"
#include "vz/app/calls/face_reading.h"

namespace vz::app {
namespace {

using vz::collect::LogEntry;
using vz::collect::LogState;
using vz::collect::UploadStatus;
using vz::core::Json;

LogState state_named(const std::string& name) {
  for (int i = 0; i < 6; ++i) {
    if (vz::collect::log_state_name(LogState(i)) == name) return LogState(i);
  }
  ADD_FAILURE() << name;
  return LogState::kFailed;
}

LogEntry entry(std::string run, std::string state, std::uint64_t picked = 0, double seconds = 10) {
  LogEntry e;
  e.run = std::move(run);
  e.started = "2026-01-01T00:00:0" + e.run.substr(e.run.size() - 1) + "Z";
  e.state = state_named(state);
  e.picked = picked;
  e.seconds = seconds;
  return e;
}

Json reply(bool saving, const UploadStatus& status, const std::vector<LogEntry>& entries = {}) {
  return *vz::core::parse_json(recent_calls_json(saving, status, list_recent_calls(entries), false));
}

TEST(RecentCalls, NowFollowsTheSavingRules) {
  struct Case {
    const char* name;
    bool saving;
    UploadStatus status;
    const char* now;
  };
  // state, seconds, clips, why, from
  const auto status = [](std::string state, std::optional<double> seconds, std::optional<std::uint64_t> clips,
                         std::optional<std::string> why, std::optional<std::string> from) {
    UploadStatus s;
    s.state = std::move(state);
    s.seconds = seconds;
    s.clips = clips;
    s.why = std::move(why);
    s.from = std::move(from);
    return s;
  };
  const Case cases[] = {
      {"saving off, idle", false, status("idle", std::nullopt, std::nullopt, std::nullopt, std::nullopt),
       R"({"state":"off"})"},
      {"saving off, paused with why", false, status("paused", std::nullopt, std::nullopt, "battery", std::nullopt),
       R"({"state":"off"})"},
      {"saving off, recording", false, status("recording", 125, std::nullopt, std::nullopt, "app"),
       R"({"state":"off"})"},
      {"saving off, sending", false, status("sending", std::nullopt, 4, std::nullopt, std::nullopt),
       R"({"state":"sending","clips":4})"},
      {"125 s recorded", true, status("recording", 125, std::nullopt, "x", "call"),
       R"({"state":"recording","minutes":2.1,"from":"call"})"},
      {"3 s recorded", true, status("recording", 3, std::nullopt, std::nullopt, std::nullopt),
       R"({"state":"recording","minutes":0.1})"},
      {"sending without a count", true, status("sending", std::nullopt, std::nullopt, std::nullopt, std::nullopt),
       R"({"state":"sending"})"},
      {"waiting", true, status("waiting", std::nullopt, std::nullopt, "retry", "app"),
       R"({"state":"waiting","why":"retry"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Json got = reply(c.saving, c.status);
    EXPECT_EQ(vz::core::to_compact_json(got["now"]), c.now);
    EXPECT_EQ(got["calls"], Json::array()) << "an empty log";
  }
}

TEST(RecentCalls, RunsFoldTheirChunks) {
  auto failed = entry("r1", "failed", 5);
  auto sent = entry("r1", "sent", 2);
  sent.cells = {"temple", "left"};
  failed.cells = {"front"};
  sent.rejected = {{"blur", 1.5}};
  failed.rejected = {{"blur", 1}, {"dark", std::numeric_limits<double>::infinity()}};
  failed.why = "upload failed";
  failed.from = "app";
  auto none = entry("r2", "sent", 0);
  none.from = "app";
  const auto calls = list_recent_calls({sent, failed, none});
  ASSERT_EQ(calls.size(), 2u);
  const RecentCall& r1 = calls[1];
  EXPECT_EQ(r1.state, "failed");
  EXPECT_EQ(r1.kept, 2u);
  EXPECT_EQ(r1.cells, std::vector<std::string>{"left"}) << "only kept chunks and known cells";
  EXPECT_EQ(r1.why, "upload failed");
  EXPECT_EQ(r1.from, "call") << "one chunk without a source";
  EXPECT_EQ(calls[0].state, "kept_none");
  EXPECT_EQ(calls[0].from, "app");
  const Json got = reply(true, {}, {sent, failed});
  EXPECT_EQ(vz::core::to_compact_json(got["calls"][0]["rejected"]), R"({"blur":2.5,"dark":null})");
  EXPECT_EQ(got["calls"][0].size(), 12u);

  // State precedence: choosing, sending, refused, failed.
  const std::vector<std::pair<std::vector<std::string>, std::string>> precedence = {
      {{"failed", "refused"}, "refused"}, {{"refused", "sending"}, "sending"}, {{"sending", "choosing"}, "choosing"}};
  for (const auto& [states, want] : precedence) {
    std::vector<LogEntry> run;
    for (const auto& state : states) run.push_back(entry("r1", state, 1));
    EXPECT_EQ(list_recent_calls(run)[0].state, want);
  }
}

TEST(RecentCalls, PlaceTiesGoToSecondsThenTheLastName) {
  auto place = [](std::string name, std::uint64_t picked, double seconds) {
    auto e = entry("r1", "sent", picked, seconds);
    e.place = name;
    e.light = name;
    return e;
  };
  EXPECT_EQ(list_recent_calls({place("b", 2, 10), place("a", 3, 1)})[0].place, "a");
  EXPECT_EQ(list_recent_calls({place("a", 2, 20), place("b", 2, 10)})[0].place, "a");
  EXPECT_EQ(list_recent_calls({place("b", 2, 10), place("a", 2, 10)})[0].light, "b");
  EXPECT_FALSE(list_recent_calls({entry("r1", "sent")})[0].place);
}

TEST(RecentCalls, TheEightLatestRunsLatestFirst) {
  std::vector<LogEntry> entries;
  for (int i = 0; i < 12; ++i) {
    auto e = entry("run" + std::to_string(i), "sent", 1);
    e.started = "2026-01-" + std::to_string(10 + i);
    entries.push_back(e);
  }
  const auto calls = list_recent_calls(entries);
  ASSERT_EQ(calls.size(), 8u);
  EXPECT_EQ(calls.front().run, "run11");
  EXPECT_EQ(calls.back().run, "run4");
}

TEST(CurrentPlace, LightWordFromTheFaceReading) {
  struct Case {
    std::optional<float> face;  // none: no reading
    float background;
    bool seen;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {100, 50, true, "dark_room"},
      {100, 200, true, "behind"},
      {100, 80, true, "even"},
      {0.4f, 0.9f, true, "behind"},
      {0.4f, 0.2f, true, "dark_room"},
      {0.4f, 0.4f, true, "even"},
      {0, 50, true, std::nullopt},
      {100, 50, false, std::nullopt},
      {std::nullopt, 0, true, std::nullopt},
      {100, std::numeric_limits<float>::quiet_NaN(), true, "even"},
  };
  for (const Case& c : cases) {
    std::optional<FaceReading> reading;
    if (c.face) {
      reading = FaceReading{};
      reading->face_brightness = *c.face;
      reading->background_brightness = c.background;
      reading->face_seen = c.seen;
    }
    EXPECT_EQ(light_word(reading), c.want) << (c.face ? *c.face : -1) << " " << c.background;
  }
}

}  // namespace
}  // namespace vz::app
