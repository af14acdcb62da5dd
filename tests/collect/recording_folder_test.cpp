#include "vz/collect/recorder/recording_folder.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "vz/collect/recorder/track.h"
#include "vz/test/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using vz::collect::Checkpoint;
using vz::collect::dir_size;
using vz::collect::FileIdentities;
using vz::collect::is_recording_dir;
using vz::collect::load_parts;
using vz::collect::part_folder_name;
using vz::collect::recording_key;
using vz::collect::recording_seconds;
using vz::collect::RecordingMode;
using vz::collect::segments_json_text;
using vz::core::Json;
using vz::core::parse_json;
using vz::test::TempDir;
using vz::test::write_text;

constexpr const char* kStamp = "20260317-101500";

TEST(RecordingFolder, NamesAndKeys) {
  EXPECT_EQ(part_folder_name(kStamp, 0, RecordingMode::kAuto), "20260317-101500_auto");
  EXPECT_EQ(part_folder_name(kStamp, 1, RecordingMode::kGuided), "20260317-101500-1_guided");
  struct Case {
    std::string name;
    bool is_dir;
    std::string stamp;
    std::uint64_t n;
  };
  const Case cases[] = {
      {"20260317-101500_auto", true, kStamp, 0},
      {"20260317-101500-3_guided", true, kStamp, 3},
      {"20260317-101500-x_auto", true, kStamp, 0},
      {"20260317-101500-+7_onboard", true, kStamp, 7},
      {"20260317-101500_a", true, kStamp, 0},
      {"20260317-101500_", false, kStamp, 0},    // 16 bytes
      {"20260317-101500-1a", false, kStamp, 0},  // no "_"
      {"20260317-101500", false, kStamp, 0},     // exactly 15 bytes
      {"2026031x-101500_auto", false, "2026031x-101500", 0},
      {"20260317_101500_auto", false, "20260317_101500", 0},
      {"stills", false, "stills", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_recording_dir(c.name), c.is_dir);
    EXPECT_EQ(recording_key(c.name), (std::pair{c.stamp, c.n}));
  }
}

TEST(RecordingFolder, DirSizeCountsBlocksAndHardLinksOnce) {
  TempDir dir;
  fs::create_directories(dir.path() / "a" / "clips");
  write_text(dir.path() / "a" / "raw.mp4", std::string(10000, 'x'));
  fs::create_hard_link(dir.path() / "a" / "raw.mp4", dir.path() / "a" / "clips" / "01_call.mp4");
  fs::create_symlink(dir.path() / "a" / "raw.mp4", dir.path() / "a" / "link.mp4");
  {
    // A sparse file: a large length but almost no blocks.
    std::ofstream sparse(dir.path() / "a" / "sparse.bin");
    sparse.seekp(50'000'000);
    sparse.put('x');
  }
  struct stat raw {
  }, sparse{};
  ::stat((dir.path() / "a" / "raw.mp4").c_str(), &raw);
  ::stat((dir.path() / "a" / "sparse.bin").c_str(), &sparse);
  FileIdentities seen;
  std::uint64_t total = 0;
  dir_size(dir.path(), seen, total);
  EXPECT_EQ(total, std::uint64_t(raw.st_blocks + sparse.st_blocks) * 512);
  EXPECT_LT(total, 1'000'000u);
  // The same set counts nothing twice.
  dir_size(dir.path() / "a", seen, total);
  EXPECT_EQ(total, std::uint64_t(raw.st_blocks + sparse.st_blocks) * 512);
  std::uint64_t untouched = 0;
  dir_size(dir.path() / "missing", seen, untouched);
  EXPECT_EQ(untouched, 0u);
}

TEST(RecordingFolder, CheckpointRoundTripAndStrictness) {
  Checkpoint checkpoint;
  checkpoint.meta = Json::object({{"camera", "cam"}, {"segments", Json::array()}});
  checkpoint.frames = 42;
  checkpoint.last_ms = 1400;
  checkpoint.at = "2026-03-17T10:15:02";
  const std::string text = checkpoint.serialize();
  EXPECT_EQ(text, R"({"meta":{"camera":"cam","segments":[]},"frames":42,"last_ms":1400,"at":"2026-03-17T10:15:02"})");
  auto back = Checkpoint::deserialize(text);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->meta, checkpoint.meta);
  EXPECT_EQ(back->frames, 42u);
  EXPECT_EQ(back->last_ms, 1400);
  EXPECT_EQ(back->at, checkpoint.at);

  struct Case {
    const char* text;
    bool ok;
  };
  const Case cases[] = {
      {R"({"meta":{},"frames":0,"last_ms":-1,"at":"x","extra":1})", true},
      {R"([{},3,-1,"x"])", true},
      {R"({"meta":{},"frames":0,"last_ms":-1})", false},            // no "at"
      {R"({"meta":{},"frames":-1,"last_ms":-1,"at":"x"})", false},  // negative frames
      {R"({"meta":{},"frames":0,"last_ms":1.5,"at":"x"})", false},
      {R"({"meta":{},"frames":0,"frames":1,"last_ms":-1,"at":"x"})", false},
      {R"({"meta":[],"frames":0,"last_ms":-1,"at":"x"})", false},
      {R"({"meta":{},"frames":0,"last_ms":-1,"at":"x"} x)", false},
      {R"([{},3,-1])", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Checkpoint::deserialize(c.text).has_value(), c.ok);
  }
  EXPECT_EQ(Checkpoint::deserialize(R"({"meta":{},"frames":0,"last_ms":-1})").error(), "missing field `at`");
}

TEST(RecordingFolder, SegmentsJsonKeepsOrderWithOneSpaceIndent) {
  Json meta = Json::object();
  meta["camera"] = "cam";
  meta["segments"] = Json::array({Json::object({{"name", "call"}, {"start", 0.0}, {"end", 12.345}})});
  meta["look"] = Json::object();
  meta["camera"] = "other";  // replacing keeps the position
  EXPECT_EQ(segments_json_text(meta),
            "{\n \"camera\": \"other\",\n \"segments\": [\n  {\n   \"name\": \"call\",\n"
            "   \"start\": 0.0,\n   \"end\": 12.345\n  }\n ],\n \"look\": {}\n}");
}

class LoadPartsTest : public testing::Test {
 protected:
  fs::path part(const std::string& name) {
    fs::create_directories(dir_.path() / name);
    return dir_.path() / name;
  }
  static std::string meta_text(const char* tag, int part) {
    Json meta = Json::object({{"camera", "c"}, {"tag", tag}});
    if (part >= 0) {
      meta["recording"] = "20260317-101500_guided";
      meta["part"] = part;
    }
    return vz::core::to_compact_json(meta);
  }
  TempDir dir_;
};

TEST_F(LoadPartsTest, ListsOnlyPartsOfMultiPartRecordings) {
  write_text(part("20260317-101500_guided") / "segments.json", meta_text("guided", 0));
  Checkpoint open;
  open.meta = parse_json(meta_text("guided", 1)).value();
  open.at = "t";
  write_text(part("20260317-102000_guided") / "recording.json", open.serialize());
  write_text(part("20260317-103000_auto") / "segments.json", meta_text("auto", -1));
  // A damaged segments.json is not passed over to a good recording.json.
  write_text(part("20260317-104000_guided") / "segments.json", "{");
  write_text(part("20260317-104000_guided") / "recording.json", open.serialize());
  // A checkpoint without "at" is not read.
  write_text(part("20260317-105000_guided") / "recording.json",
             R"({"meta":)" + meta_text("guided", 2) + R"(,"frames":1,"last_ms":0})");
  // Not a recording folder name.
  write_text(part("20260317-106000") / "segments.json", meta_text("guided", 3));
  auto parts = load_parts(dir_.path());
  std::sort(parts.begin(), parts.end(), [](auto& a, auto& b) { return a.part < b.part; });
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_TRUE(parts[0].finished);
  EXPECT_EQ(parts[0].path, dir_.path() / "20260317-101500_guided");
  EXPECT_EQ(parts[0].recording, "20260317-101500_guided");
  EXPECT_FALSE(parts[1].finished);
  EXPECT_EQ(parts[1].part, 1u);
  EXPECT_TRUE(load_parts(dir_.path() / "missing").empty());
}

TEST(RecordingFolder, RecordingSecondsFallsBackInOrder) {
  vz::collect::Track track;
  track.n = 300;
  track.fps = 30;
  Json meta = Json::object({{"duration_s", 12.5}, {"segments", Json::array({Json::object({{"end", 7}})})}});
  EXPECT_DOUBLE_EQ(recording_seconds(meta, &track), 10.0);
  track.fps = 0;
  EXPECT_DOUBLE_EQ(recording_seconds(meta, &track), 12.5);
  meta.erase("duration_s");
  EXPECT_DOUBLE_EQ(recording_seconds(meta, &track), 7.0);
  meta["segments"] = Json::array();
  EXPECT_DOUBLE_EQ(recording_seconds(meta, nullptr), 0.0);
  EXPECT_DOUBLE_EQ(recording_seconds(Json::object(), nullptr), 0.0);
}

TEST(RecordingFolder, RemoveStillsIgnoresAMissingFolder) {
  TempDir dir;
  vz::collect::remove_stills(dir.path());
  fs::create_directories(dir.path() / "stills");
  write_text(dir.path() / "stills" / "a.jpg", "x");
  write_text(dir.path() / "other.json", "{}");
  vz::collect::remove_stills(dir.path());
  EXPECT_FALSE(fs::exists(dir.path() / "stills"));
  EXPECT_TRUE(fs::exists(dir.path() / "other.json"));
}

TEST(RecordingFolder, RemovingAPartOverARemovalACrashCutShortRemovesBoth) {
  TempDir dir;
  const std::string name = std::string(kStamp) + "_auto";
  write_text(dir.path() / (".removing-" + name) / "raw.mp4", "left by a crash");
  write_text(dir.path() / name / "segments.json", "[]");
  auto removed = vz::collect::remove_part_folder(dir.path() / name);
  ASSERT_TRUE(removed) << removed.error().message();
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

}  // namespace
