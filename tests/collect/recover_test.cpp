#include "vz/collect/recorder/recover.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "media.h"
#include "vz/collect/media/writer.h"
#include "vz/collect/recorder/audio_thread.h"
#include "vz/collect/recorder/recording_folder.h"
#include "vz/collect/recorder/seal.h"
#include "vz/collect/recorder/track.h"
#include "vz/collect/recorder/wav.h"
#include "vz/core/json.h"
#include "vz/test/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using vz::collect::Checkpoint;
using vz::collect::Track;
using vz::collect::TrackRow;
using vz::collect::WavReader;
using vz::collect::Writer;
using vz::collect::WriterConfig;
using vz::collect::test::barcode_frame;
using vz::collect::test::read_barcodes;
using vz::core::Json;
using vz::core::parse_json;
using vz::test::read_text;
using vz::test::TempDir;
using vz::test::write_text;

constexpr int kFrames = 400;
constexpr std::int64_t kStepMs = 33;
constexpr std::size_t kAudioSamples = 48000 * 13;

// The checkpoint of an auto part of kFrames frames kStepMs apart.
std::string auto_checkpoint() {
  Checkpoint checkpoint;
  checkpoint.meta = parse_json(R"({"camera":"cam","size":"320x240","fps":30,"tag":"auto","raw":"raw.mp4",)"
                               R"("started":"s","source":"desktop/collect","segments":[],"run":"r","chunk":0,)"
                               R"("from":"call","look":{}})")
                        .value();
  checkpoint.frames = kFrames;
  checkpoint.last_ms = (kFrames - 1) * kStepMs;
  checkpoint.at = "2026-03-17T10:25:00";
  return checkpoint.serialize();
}

// Runs in the forked child: records an auto part the way the recorder does, then dies without
// finishing anything.
[[noreturn]] void record_and_die(const fs::path& folder) {
  fs::create_directories(folder);
  auto writer = Writer::create(folder / "recording.mp4", 320, 240, 30, WriterConfig{320 * 240 * 30, 30, false});
  if (!writer) _exit(3);
  vz::collect::AudioRecorder audio;
  audio.handle(vz::collect::AudioDevices{vz::collect::DeviceInfo{"mic", "USB", "out", "HDMI"}});
  audio.handle(vz::collect::AudioBegin{std::nullopt, folder, 5000});
  std::ofstream lines(folder / "recording.track.jsonl");
  for (int k = 0; k < kFrames; ++k) {
    if (writer->append(barcode_frame(320, 240, k), k * kStepMs) != true) _exit(4);
    TrackRow row;
    row.t_ms = 5000 + k * kStepMs;
    row.face = true;
    row.head = std::array<float, 4>{0.4f, 0.3f, 0.6f, 0.7f};
    row.bg_luma = 0.5f;
    lines << TrackRow::line(static_cast<double>(k * kStepMs), row);
  }
  lines.flush();
  for (std::size_t at = 0; at < kAudioSamples; at += 480) {
    audio.handle(vz::collect::AudioChunk{std::vector<float>(480, 0.125f), 5000 + at / 48.0, 48000});
  }
  write_text(folder / "recording.json", auto_checkpoint());
  ::kill(::getpid(), SIGKILL);
  _exit(5);
}

TEST(Recovery, CrashedAutoPartIsRebuilt) {
  TempDir root;
  const fs::path folder = root.path() / "20260317-101500_auto";
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) record_and_die(folder);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "child ended with " << status;
  ASSERT_TRUE(fs::exists(folder / "recording.mp4"));
  // A folder named like a part but without its checkpoint goes.
  fs::create_directories(root.path() / "20260317-102000_auto");

  vz::collect::recover_unfinished_parts(root.path());

  EXPECT_FALSE(fs::exists(root.path() / "20260317-102000_auto"));
  ASSERT_TRUE(fs::exists(folder / "segments.json"));
  EXPECT_FALSE(fs::exists(folder / "recording.mp4"));
  EXPECT_FALSE(fs::exists(folder / "remux.mp4"));
  // The video holds the whole fragments written before the crash (the 10 s one, not the tail).
  const auto codes = read_barcodes(folder / "raw.mp4", 320, 240);
  const std::size_t kept = codes.size();
  ASSERT_GE(kept, 300u);
  ASSERT_LT(kept, static_cast<std::size_t>(kFrames));
  for (std::uint32_t k = 0; k < kept; ++k) ASSERT_EQ(codes[k], k);

  // Rows past the remuxed video are dropped; the part is as long as its video.
  auto track = Track::load(folder / "track.json");
  ASSERT_TRUE(track) << track.error();
  EXPECT_EQ(track->n, kept);
  const std::int64_t last_ms = static_cast<std::int64_t>(kept - 1) * kStepMs;
  const double frames = static_cast<double>(kept);
  const Json meta = parse_json(read_text(folder / "segments.json")).value();
  EXPECT_EQ(meta["recovered"], true);
  EXPECT_EQ(meta["ended"], "2026-03-17T10:25:00");
  EXPECT_EQ(meta["segments"][0]["end"], vz::collect::round_to(last_ms / 1000.0, 3));
  EXPECT_EQ(meta["fps"], vz::collect::round_to(frames / (last_ms / 1000.0), 2));
  EXPECT_EQ(meta["audio"], Json::array({0}));

  // The audio header was stale (no refresh ran); it now holds every sample.
  auto wav = WavReader::open(folder / "audio" / "00.wav");
  ASSERT_TRUE(wav) << wav.error().text;
  EXPECT_EQ(wav->frames, kAudioSamples);
  const Json side = parse_json(read_text(folder / "audio" / "00.json")).value();
  EXPECT_EQ(side["ended"], "2026-03-17T10:25:00");
  EXPECT_EQ(side["recovered"], true);
  EXPECT_EQ(side["seconds"], 13.0);
}

TEST(Recovery, InterruptedRecordingGetsItsLastPart) {
  TempDir root;
  auto guided_meta = [](int part) {
    Json meta = parse_json(R"({"camera":"cam","size":"64x48","fps":30,"tag":"guided","raw":"raw.mp4",)"
                           R"("started":"s","source":"desktop/collect","segments":[]})")
                    .value();
    meta["recording"] = "20260317-101500_guided";
    meta["part"] = part;
    meta["last"] = false;
    meta["look"] = Json::object();
    return meta;
  };
  // Part 0 was sealed as not last; part 1 was being recorded (its video already finished).
  const fs::path first = root.path() / "20260317-101500_guided";
  const fs::path second = root.path() / "20260317-101600_guided";
  fs::create_directories(first);
  write_text(first / "raw.mp4", "video");
  ASSERT_TRUE(vz::collect::write_segments_json(first, guided_meta(0)));
  fs::create_directories(second);
  {
    auto writer = Writer::create(second / "raw.mp4", 64, 48, 30, WriterConfig{100000, 30, false});
    ASSERT_TRUE(writer);
    for (int k = 0; k < 5; ++k) ASSERT_EQ(writer->append(barcode_frame(64, 48, k), k * 33), true);
    ASSERT_TRUE(std::move(*writer).finish());
  }
  Checkpoint checkpoint;
  checkpoint.meta = guided_meta(1);
  checkpoint.frames = 5;
  checkpoint.last_ms = 132;
  checkpoint.at = "t";
  write_text(second / "recording.json", checkpoint.serialize());

  vz::collect::recover_unfinished_parts(root.path());

  EXPECT_EQ(parse_json(read_text(second / "segments.json")).value()["last"], true);
  EXPECT_EQ(parse_json(read_text(first / "segments.json")).value()["last"], false);

  // A sealed highest part with last false is marked at the next start, unless its upload began.
  Json meta = parse_json(read_text(second / "segments.json")).value();
  meta["last"] = false;
  ASSERT_TRUE(vz::collect::write_segments_json(second, meta));
  write_text(second / "upload.json", "{}");
  vz::collect::recover_unfinished_parts(root.path());
  EXPECT_EQ(parse_json(read_text(second / "segments.json")).value()["last"], false);
  fs::remove(second / "upload.json");
  vz::collect::recover_unfinished_parts(root.path());
  EXPECT_EQ(parse_json(read_text(second / "segments.json")).value()["last"], true);
}

// The top-level boxes of an MP4 file: where each begins and its type.
std::vector<std::pair<std::uint64_t, std::string>> top_level_boxes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::vector<std::pair<std::uint64_t, std::string>> boxes;
  const std::uint64_t size = fs::file_size(file);
  for (std::uint64_t at = 0; at + 8 <= size;) {
    unsigned char header[8];
    in.seekg(static_cast<std::streamoff>(at));
    in.read(reinterpret_cast<char*>(header), 8);
    const std::uint64_t length = std::uint64_t(header[0]) << 24 | header[1] << 16 | header[2] << 8 | header[3];
    boxes.emplace_back(at, std::string(reinterpret_cast<char*>(header) + 4, 4));
    if (length < 8) break;
    at += length;
  }
  return boxes;
}

// A full disk (or a crash) cuts the file inside the header of a fragment, which no reader
// accepts; the whole fragment before it is still kept.
TEST(Recovery, AFragmentHeaderCutOffLeavesTheFragmentsBefore) {
  TempDir dir;
  const fs::path whole = dir.path() / "whole.mp4";
  {
    auto writer = Writer::create(whole, 320, 240, 30, WriterConfig{320 * 240 * 30, 30, false});
    ASSERT_TRUE(writer);
    for (int k = 0; k < kFrames; ++k) ASSERT_EQ(writer->append(barcode_frame(320, 240, k), k * kStepMs), true);
    ASSERT_TRUE(std::move(*writer).finish());
  }
  std::vector<std::uint64_t> moofs, mdats;
  for (const auto& [at, type] : top_level_boxes(whole)) {
    if (type == "moof") moofs.push_back(at);
    if (type == "mdat") mdats.push_back(at);
  }
  ASSERT_GE(moofs.size(), 2u);
  ASSERT_GE(mdats.size(), 2u);
  const std::uint64_t second = moofs[1];
  // Cut where the second fragment begins, the file holds the first one alone.
  const fs::path clean = dir.path() / "clean.mp4";
  fs::copy_file(whole, clean);
  fs::resize_file(clean, second);
  const std::size_t first_fragment = read_barcodes(clean, 320, 240).size();
  ASSERT_GE(first_fragment, 300u);
  ASSERT_LT(first_fragment, static_cast<std::size_t>(kFrames));

  const struct {
    const char* where;
    std::uint64_t at;
  } cuts[] = {
      {"inside the box header", second + 5},
      {"inside the fragment header", second + (mdats[1] - second) / 2},
      {"one byte short of its end", mdats[1] - 1},
      {"inside the media box header", mdats[1] + 4},
  };
  for (const auto& cut : cuts) {
    SCOPED_TRACE(cut.where);
    const fs::path folder = dir.path() / ("20260317-10150" + std::to_string(&cut - cuts) + "_auto");
    fs::create_directories(folder);
    fs::copy_file(whole, folder / "recording.mp4");
    fs::resize_file(folder / "recording.mp4", cut.at);
    write_text(folder / "recording.json", auto_checkpoint());

    auto sealed = vz::collect::finish_part(folder, true);
    ASSERT_TRUE(sealed);
    const auto codes = read_barcodes(folder / "raw.mp4", 320, 240);
    ASSERT_EQ(codes.size(), first_fragment);
    for (std::uint32_t k = 0; k < codes.size(); ++k) ASSERT_EQ(codes[k], k);
  }
}

TEST(Recovery, RemuxWithoutVideoOrInTimeFails) {
  TempDir dir;
  write_text(dir.path() / "not.mp4", "not a video at all");
  auto result = vz::collect::remux_video(dir.path() / "not.mp4", dir.path() / "out.mp4");
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with("remux: ")) << result.error();
  {
    auto writer = Writer::create(dir.path() / "in.mp4", 64, 48, 30, WriterConfig{100000, 30, false});
    ASSERT_TRUE(writer);
    for (int k = 0; k < 5; ++k) ASSERT_EQ(writer->append(barcode_frame(64, 48, k), k * 33), true);
    ASSERT_TRUE(std::move(*writer).finish());
  }
  std::atomic<bool> cancel{true};
  result = vz::collect::remux_video(dir.path() / "in.mp4", dir.path() / "out.mp4", vz::collect::kRemuxLimit, &cancel);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "remux timed out");
  cancel = false;
  result = vz::collect::remux_video(dir.path() / "in.mp4", dir.path() / "out.mp4", vz::collect::kRemuxLimit, &cancel);
  ASSERT_TRUE(result) << result.error();
  EXPECT_NEAR(*result, 0.165, 0.002);
}

}  // namespace
