#include "vz/collect/collect_log.h"

#include <gtest/gtest.h>

#include <string>

#include "vz/test/temp_dir.h"

namespace {

using vz::collect::Log;
using vz::collect::LogEntry;
using vz::collect::LogState;
using vz::collect::read_collect_log;
using vz::test::TempDir;
using vz::test::write_text;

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
  const std::string entry_head = R"({"chunk":"c","run":"r","started":"","seconds":1,"tracked_s":0,"picked":0,"cells":[],)";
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

}  // namespace
