#include "vz/collect/recorder/seal.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "media.h"
#include "vz/collect/media/writer.h"
#include "vz/collect/recorder/recording_folder.h"
#include "vz/collect/recorder/recover.h"
#include "vz/core/json.h"
#include "vz/test/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using vz::collect::Checkpoint;
using vz::collect::seal_part;
using vz::collect::Writer;
using vz::collect::WriterConfig;
using vz::collect::test::barcode_frame;
using vz::core::Json;
using vz::core::parse_json;
using vz::test::read_text;
using vz::test::TempDir;
using vz::test::write_text;

ino_t inode(const fs::path& path) {
  struct stat info {};
  ::stat(path.c_str(), &info);
  return info.st_ino;
}

class SealTest : public testing::Test {
 protected:
  fs::path open_folder(const std::string& name, const Json& meta) {
    const fs::path folder = dir_.path() / name;
    fs::create_directories(folder);
    write_text(folder / "recording.mp4", "video bytes");
    Checkpoint checkpoint;
    checkpoint.meta = meta;
    checkpoint.frames = 300;
    checkpoint.last_ms = 12345;
    checkpoint.at = "2026-03-17T10:25:00";
    write_text(folder / "recording.json", checkpoint.serialize());
    write_text(folder / "recording.track.jsonl", "[0.0,null]\n");
    return folder;
  }
  static Json auto_meta() {
    return parse_json(R"({"camera":"cam","size":"320x240","fps":30,"tag":"auto","raw":"raw.mp4",)"
                      R"("started":"2026-03-17T10:15:00","source":"desktop/collect","segments":[],)"
                      R"("run":"2026-03-17T10:14:58","chunk":0,"from":"call","look":{"id":"a"}})")
        .value();
  }
  static Json guided_meta() {
    return parse_json(R"({"camera":"cam","size":"320x240","fps":30,"tag":"guided","raw":"raw.mp4",)"
                      R"("started":"s","source":"desktop/collect","segments":[)"
                      R"({"name":"a","start":2,"end":3,"instruction":"","cues":[]},)"
                      R"({"name":"b","start":9.5,"end":12,"instruction":"","cues":[]},)"
                      R"({"name":"c","start":10,"end":11},{"name":"d","start":"1"},{"name":"e"}],)"
                      R"("recording":"20260317-101500_guided","part":0,"last":false})")
        .value();
  }
  TempDir dir_;
};

TEST_F(SealTest, AutoPartGolden) {
  const fs::path folder = open_folder("20260317-101500_auto", auto_meta());
  fs::create_directories(folder / "audio");
  for (const char* name : {"01.wav", "00.wav", "00.json", "x.wav"}) write_text(folder / "audio" / name, "");
  auto sealed = seal_part(folder, auto_meta(), 300, 12345, "2026-03-17T10:25:00", false, true);
  ASSERT_TRUE(sealed) << sealed.error().text;
  EXPECT_EQ(read_text(folder / "segments.json"),
            "{\n \"camera\": \"cam\",\n \"size\": \"320x240\",\n \"fps\": 24.3,\n \"tag\": \"auto\",\n"
            " \"raw\": \"raw.mp4\",\n \"started\": \"2026-03-17T10:15:00\",\n"
            " \"source\": \"desktop/collect\",\n \"segments\": [\n  {\n   \"name\": \"call\",\n"
            "   \"start\": 0.0,\n   \"end\": 12.345\n  }\n ],\n \"run\": \"2026-03-17T10:14:58\",\n"
            " \"chunk\": 0,\n \"from\": \"call\",\n \"fps_nominal\": 30,\n"
            " \"ended\": \"2026-03-17T10:25:00\",\n \"audio\": [\n  0,\n  1\n ],\n"
            " \"look\": {\n  \"id\": \"a\"\n }\n}");
  EXPECT_FALSE(fs::exists(folder / "recording.mp4"));
  EXPECT_FALSE(fs::exists(folder / "recording.json"));
  EXPECT_FALSE(fs::exists(folder / "recording.track.jsonl"));
  EXPECT_EQ(inode(folder / "clips" / "01_call.mp4"), inode(folder / "raw.mp4"));
}

TEST_F(SealTest, GuidedSegmentsAreClippedToTheLength) {
  const fs::path folder = open_folder("20260317-101500_guided", guided_meta());
  ASSERT_TRUE(seal_part(folder, guided_meta(), 300, 10000, "e", true, false));
  const Json meta = parse_json(read_text(folder / "segments.json")).value();
  ASSERT_EQ(meta["segments"].size(), 2u);
  EXPECT_EQ(meta["segments"][0]["end"], 3.0);
  EXPECT_EQ(meta["segments"][1]["end"], 10.0);
  EXPECT_EQ(meta["segments"][1]["instruction"], "");
  EXPECT_EQ(meta["last"], false);
  EXPECT_EQ(meta["duration_s"], 10.0);
  EXPECT_EQ(meta["fps"], 30.0);
  EXPECT_EQ(meta["recovered"], true);
  EXPECT_EQ(meta.back(), Json::object());  // "look" added last
  EXPECT_FALSE(meta.contains("audio"));
  EXPECT_FALSE(fs::exists(folder / "clips"));
}

TEST_F(SealTest, ZeroLengthGivesTheShortestLength) {
  const fs::path folder = open_folder("20260317-101500_guided", guided_meta());
  ASSERT_TRUE(seal_part(folder, guided_meta(), 100, 0, "e", false, true));
  const Json meta = parse_json(read_text(folder / "segments.json")).value();
  EXPECT_EQ(meta["fps"], 100000.0);
  EXPECT_TRUE(meta["segments"].empty());
}

TEST_F(SealTest, FailedLinkLeavesACopiedClip) {
  const fs::path folder = open_folder("20260317-101500_auto", auto_meta());
  vz::collect::fail_clip_links_for_test(true);
  auto sealed = seal_part(folder, auto_meta(), 300, 12345, "e", false, true);
  vz::collect::fail_clip_links_for_test(false);
  ASSERT_TRUE(sealed) << sealed.error().text;
  EXPECT_NE(inode(folder / "clips" / "01_call.mp4"), inode(folder / "raw.mp4"));
  EXPECT_EQ(read_text(folder / "clips" / "01_call.mp4"), "video bytes");
}

TEST_F(SealTest, FailedSegmentsWriteLeavesAnUnsealedFolderThatTheNextStartSeals) {
  const fs::path folder = open_folder("20260317-101500_guided", guided_meta());
  fs::create_directory(folder / "segments.json");  // the write fails
  auto sealed = seal_part(folder, guided_meta(), 300, 12345, "e", false, true);
  ASSERT_FALSE(sealed);
  EXPECT_TRUE(sealed.error().text.starts_with("segments.json: ")) << sealed.error().text;
  EXPECT_TRUE(fs::exists(folder / "recording.json"));
  EXPECT_TRUE(fs::exists(folder / "raw.mp4"));
  fs::remove(folder / "segments.json");
  {
    // The next start rebuilds from what the video holds, so here it holds real frames.
    auto writer = Writer::create(folder / "raw.mp4", 64, 48, 30, WriterConfig{100000, 30, false});
    ASSERT_TRUE(writer);
    for (int k = 0; k < 5; ++k) ASSERT_EQ(writer->append(barcode_frame(64, 48, k), k * 33), true);
    ASSERT_TRUE(std::move(*writer).finish());
  }
  vz::collect::recover_unfinished_parts(dir_.path());
  ASSERT_TRUE(fs::is_regular_file(folder / "segments.json"));
  const Json meta = parse_json(read_text(folder / "segments.json")).value();
  EXPECT_EQ(meta["recovered"], true);
  EXPECT_EQ(meta["last"], true);
  EXPECT_EQ(meta["ended"], "2026-03-17T10:25:00");
  EXPECT_FALSE(fs::exists(folder / "recording.json"));
}

}  // namespace
