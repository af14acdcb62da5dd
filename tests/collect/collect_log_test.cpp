#include "vz/collect/upload/collect_log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "vz/core/json.h"

#include "vz/test/temp_dir.h"

namespace {

using vz::collect::Log;
using vz::collect::LogEntry;
using vz::collect::LogState;
using vz::collect::read_collect_log;
using vz::test::read_text;
using vz::test::TempDir;
using vz::test::write_text;

LogEntry entry(std::string chunk, std::string started, std::uint64_t picked = 0) {
  LogEntry e;
  e.chunk = std::move(chunk);
  e.run = e.chunk;
  e.started = std::move(started);
  e.picked = picked;
  return e;
}

std::vector<std::string> chunks(const std::vector<LogEntry>& entries) {
  std::vector<std::string> out;
  for (const LogEntry& e : entries) out.push_back(e.chunk);
  return out;
}

constexpr const char* kTwoEntries = R"({"version":1,"chunks":[
  {"chunk":"20250301-101500_auto","run":"r1","started":"2025-03-01T10:15:00","seconds":600.0,"tracked_s":512.5,
   "picked":3,"cells":["front","left"],"light":"even","place":"p1","rejected":{"dark":4.5,"blur":1.0},
   "state":"sent","from":"call","extra":{"kept":[1,2]}},
  ["20250302-090000_auto","r2","",12.0,0.0,0,[],null,null,{},"kept_none"]
]})";

TEST(CollectLog, ReadsBothRecordFormsAndSkipsUnknownKeys) {
  std::string error;
  auto entries = read_collect_log(kTwoEntries, error);
  ASSERT_TRUE(entries) << error;
  ASSERT_EQ(entries->size(), 2u);
  const LogEntry& a = (*entries)[0];
  EXPECT_EQ(a.chunk, "20250301-101500_auto");
  EXPECT_EQ(a.picked, 3u);
  EXPECT_EQ(a.cells, (std::vector<std::string>{"front", "left"}));
  EXPECT_EQ(a.place, "p1");
  EXPECT_EQ(a.rejected.begin()->first, "blur");  // by name
  EXPECT_EQ(a.state, LogState::kSent);
  EXPECT_EQ(a.from, "call");
  EXPECT_FALSE(a.why);
  const LogEntry& b = (*entries)[1];
  EXPECT_EQ(b.chunk, "20250302-090000_auto");
  EXPECT_EQ(b.state, LogState::kKeptNone);
  EXPECT_FALSE(b.light);
  EXPECT_FALSE(b.from);
}

TEST(CollectLog, BrokenFilesAreRefused) {
  const std::string entry_head =
      R"({"chunk":"c","run":"r","started":"","seconds":1,"tracked_s":0,"picked":0,"cells":[],)";
  struct Case {
    const char* what;
    std::string text;
    const char* error_part;
  };
  const std::vector<Case> cases = {
      {"no version", R"({"chunks":[]})", "missing field `version`"},
      {"unknown state", R"({"version":1,"chunks":[)" + entry_head + R"("state":"lost"}]})", "unknown variant `lost`"},
      {"missing state", R"({"version":1,"chunks":[)" + entry_head + R"("light":null}]})", "missing field `state`"},
      {"key twice", R"({"version":1,"version":1})", "duplicate field `version`"},
      {"wrong type", R"({"version":1,"chunks":[)" + entry_head + R"("state":"sent","why":3}]})", "invalid type"},
      {"short array entry", R"({"version":1,"chunks":[["c","r","",1,0,0,[],null,null,{}]]})", "invalid length"},
      {"text after it", R"({"version":1} x)", "trailing"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(read_collect_log(c.text, error)) << c.what;
    EXPECT_NE(error.find(c.error_part), std::string::npos) << c.what << ": " << error;
  }
}

TEST(CollectLog, LoadGivesNothingForMissingOrBrokenFiles) {
  TempDir root;
  EXPECT_TRUE(Log::load(root.path()).empty());

  write_text(root.path() / "collect_log.json", R"({"chunks":[]})");
  testing::internal::CaptureStderr();
  EXPECT_TRUE(Log::load(root.path()).empty());
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "vz-collect: " + (root.path() / "collect_log.json").string() +
                     ": missing field `version` at line 1 column 13; starting over\n");

  write_text(root.path() / "collect_log.json", kTwoEntries);
  EXPECT_EQ(Log::load(root.path()).size(), 2u);
}

TEST(CollectLog, PutCreatesReplacesInPlaceAndTheSortPlacesIt) {
  TempDir root;
  ASSERT_TRUE(Log::put(root.path(), entry("b", "2025-01-02")));
  EXPECT_EQ(chunks(Log::load(root.path())), std::vector<std::string>{"b"});
  ASSERT_TRUE(Log::put(root.path(), entry("a", "2025-01-03")));
  ASSERT_TRUE(Log::put(root.path(), entry("c", "2025-01-01")));
  EXPECT_EQ(chunks(Log::load(root.path())), (std::vector<std::string>{"c", "b", "a"}));

  LogEntry later = entry("c", "2025-01-09", 4);
  ASSERT_TRUE(Log::put(root.path(), later));
  const auto entries = Log::load(root.path());
  EXPECT_EQ(chunks(entries), (std::vector<std::string>{"b", "a", "c"}));
  EXPECT_EQ(entries.back().picked, 4u);
}

TEST(CollectLog, SaveSortsByStartedThenChunkStablyAndKeepsTheLastHundred) {
  TempDir root;
  std::vector<LogEntry> entries;
  for (int i = 0; i < 100; ++i)
    entries.push_back(entry("n" + std::to_string(1000 + i), "2025-02-" + std::to_string(10 + i % 10)));
  // Equal started: ordered by chunk in byte order ("Z" < "a" < "\xc3"), equal chunks keep their order.
  LogEntry first_twin = entry("a", "2025-03-01", 1);
  LogEntry second_twin = entry("a", "2025-03-01", 2);
  entries.push_back(entry("\xc3\xa9", "2025-03-01"));
  entries.push_back(first_twin);
  entries.push_back(entry("Z", "2025-03-01"));
  entries.push_back(second_twin);
  // 105 entries: "old" and four of the ten oldest February ones go.
  entries.push_back(entry("old", "2025-01-01"));
  ASSERT_TRUE(Log::save(root.path(), entries));
  const auto saved = Log::load(root.path());
  ASSERT_EQ(saved.size(), 100u);
  EXPECT_EQ(saved.front().started, "2025-02-10");
  EXPECT_TRUE(std::ranges::none_of(saved, [](const LogEntry& e) { return e.chunk == "old"; }));
  const std::vector<std::string> all = chunks(saved);
  const std::vector<std::string> tail(all.end() - 4, all.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"Z", "a", "a", "\xc3\xa9"}));
  EXPECT_EQ(saved[97].picked, 1u);
  EXPECT_EQ(saved[98].picked, 2u);
}

TEST(CollectLog, MarkSentAndSetStateChangeOnlyAKnownEntry) {
  TempDir root;
  LogEntry none = entry("none", "1");
  none.why = "earlier";
  LogEntry some = entry("some", "2", 3);
  some.why = "earlier";
  ASSERT_TRUE(Log::save(root.path(), {none, some}));

  EXPECT_EQ(Log::mark_sent(root.path(), "none"), true);
  EXPECT_EQ(Log::mark_sent(root.path(), "some"), true);
  auto entries = Log::load(root.path());
  EXPECT_EQ(entries[0].state, LogState::kKeptNone);
  EXPECT_EQ(entries[1].state, LogState::kSent);
  EXPECT_FALSE(entries[0].why);
  EXPECT_FALSE(entries[1].why);

  EXPECT_EQ(Log::set_state(root.path(), "some", LogState::kFailed, "The check failed."), true);
  entries = Log::load(root.path());
  EXPECT_EQ(entries[1].state, LogState::kFailed);
  EXPECT_EQ(entries[1].why, "The check failed.");

  // An unknown chunk writes nothing: not even the file's bytes change.
  write_text(root.path() / "collect_log.json", read_text(root.path() / "collect_log.json") + "\n");
  const std::string before = read_text(root.path() / "collect_log.json");
  EXPECT_EQ(Log::mark_sent(root.path(), "other"), false);
  EXPECT_EQ(Log::set_state(root.path(), "other", LogState::kRefused, "x"), false);
  EXPECT_EQ(read_text(root.path() / "collect_log.json"), before);
}

TEST(CollectLog, ABrokenFileIsKeptAsideAndTheNextSaveStartsOver) {
  TempDir root;
  const auto file = root.path() / "collect_log.json";
  write_text(file, R"({"chunks":[]})");
  testing::internal::CaptureStderr();
  ASSERT_TRUE(Log::put(root.path(), entry("new", "2025")));
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("missing field `version`"), std::string::npos) << err;
  EXPECT_NE(err.find("; starting over"), std::string::npos) << err;
  EXPECT_EQ(read_text(root.path() / "collect_log.json.rejected"), R"({"chunks":[]})");
  EXPECT_EQ(chunks(Log::load(root.path())), std::vector<std::string>{"new"});
}

TEST(CollectLog, GoldenBytes) {
  LogEntry a = entry("20250301-101500_call", "2025-03-01T10:15:00", 2);
  a.run = "r1";
  a.seconds = 12;
  a.tracked_s = 8.25;
  a.cells = {"front", "hands"};
  a.light = "even";
  a.rejected = {{"untracked", 1.5}, {"edit_frame", 0}};
  a.state = LogState::kSending;
  a.from = "app";
  LogEntry b = entry("b", "2025-03-02");
  b.state = LogState::kRefused;
  b.why = "No.";
  EXPECT_EQ(vz::collect::collect_log_text({a, b}), R"({
  "version": 1,
  "chunks": [
    {
      "chunk": "20250301-101500_call",
      "run": "r1",
      "started": "2025-03-01T10:15:00",
      "seconds": 12.0,
      "tracked_s": 8.25,
      "picked": 2,
      "cells": [
        "front",
        "hands"
      ],
      "light": "even",
      "place": null,
      "rejected": {
        "edit_frame": 0.0,
        "untracked": 1.5
      },
      "state": "sending",
      "from": "app"
    },
    {
      "chunk": "b",
      "run": "b",
      "started": "2025-03-02",
      "seconds": 0.0,
      "tracked_s": 0.0,
      "picked": 0,
      "cells": [],
      "light": null,
      "place": null,
      "rejected": {},
      "state": "refused",
      "why": "No."
    }
  ]
})");
  std::string error;
  auto back = read_collect_log(vz::collect::collect_log_text({a, b}), error);
  ASSERT_TRUE(back) << error;
  EXPECT_EQ(*back, (std::vector<LogEntry>{a, b}));
}

TEST(CollectLog, EntryForRecordingTakesWhatTheSegmentsGive) {
  struct Case {
    const char* segments;
    const char* run;
    const char* started;
    double seconds;
    std::optional<std::string> from;
  };
  const std::vector<Case> cases = {
      {R"({"run":"r","started":"2025-01-01T10:00:00","from":"app","segments":[{"end":42.5},{"end":60}]})", "r",
       "2025-01-01T10:00:00", 42.5, "app"},
      {R"({"segments":[{"end":7}]})", "chunk", "", 7.0, std::nullopt},
      {R"({"run":3,"started":null,"from":1,"segments":[{"end":"9"}]})", "chunk", "", 0.0, std::nullopt},
      {R"({"segments":[]})", "chunk", "", 0.0, std::nullopt},
      {R"([1,2])", "chunk", "", 0.0, std::nullopt},
  };
  for (const Case& c : cases) {
    const LogEntry e = LogEntry::for_recording("chunk", *vz::core::parse_json(c.segments));
    EXPECT_EQ(e.chunk, "chunk") << c.segments;
    EXPECT_EQ(e.run, c.run) << c.segments;
    EXPECT_EQ(e.started, c.started) << c.segments;
    EXPECT_EQ(e.seconds, c.seconds) << c.segments;
    EXPECT_EQ(e.from, c.from) << c.segments;
    EXPECT_EQ(e.state, LogState::kChoosing);
    EXPECT_FALSE(e.light);
  }
}

}  // namespace
