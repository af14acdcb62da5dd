// Reading a take's video back frame by frame: the times it was written at, the colours, an early
// stop and a file without video.
#include "vz/eyetrain/video_frames.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "vz/collect/media/writer.h"
#include "vz/test/temp_dir.h"

namespace vz::eyetrain {
namespace {

namespace fs = std::filesystem;

// A 2 s video at uneven whole-ms times, written as the eye take writes it.
std::vector<double> write_take(const fs::path& path, uint32_t w, uint32_t h) {
  auto writer = collect::Writer::create(path, w, h, 30, collect::WriterConfig{16'000'000, 60, false});
  EXPECT_TRUE(writer) << writer.error();
  std::vector<uint8_t> rgba(std::size_t{w} * h * 4);
  for (std::size_t i = 0; i < rgba.size(); i += 4) rgba[i] = 200, rgba[i + 1] = 100, rgba[i + 2] = 50;
  std::vector<double> times;
  for (double t = 0; t < 2000; t += (static_cast<int>(t) % 2 == 0 ? 33 : 34)) {
    auto appended = writer->append(rgba, static_cast<int64_t>(t));
    EXPECT_TRUE(appended && *appended);
    times.push_back(t);
  }
  EXPECT_TRUE(std::move(*writer).finish());
  return times;
}

TEST(DecodeVideoFrames, GivesEveryFrameAtItsTimeAsRgb) {
  vz::test::TempDir dir;
  const fs::path take = dir.path() / "take.mp4";
  const std::vector<double> written = write_take(take, 64, 48);
  std::vector<double> read;
  const uint8_t* buffer = nullptr;
  bool one_buffer = true;
  auto count = decode_video_frames(take, [&](double t, uint32_t w, uint32_t h, std::span<const uint8_t> rgb) {
    EXPECT_EQ(w, 64u);
    EXPECT_EQ(h, 48u);
    EXPECT_EQ(rgb.size(), 64u * 48u * 3u);
    if (buffer && buffer != rgb.data()) one_buffer = false;
    buffer = rgb.data();
    if (read.empty()) {
      EXPECT_NEAR(rgb[0], 200, 4);
      EXPECT_NEAR(rgb[1], 100, 4);
      EXPECT_NEAR(rgb[2], 50, 4);
    }
    read.push_back(t);
    return true;
  });
  ASSERT_TRUE(count) << count.error();
  EXPECT_EQ(*count, written.size());
  EXPECT_EQ(read, written);
  EXPECT_TRUE(one_buffer);

  auto first_only =
      decode_video_frames(take, [](double, uint32_t, uint32_t, std::span<const uint8_t>) { return false; });
  ASSERT_TRUE(first_only);
  EXPECT_EQ(*first_only, 1u);
}

TEST(DecodeVideoFrames, FilesWithoutVideoOrNotMediaAreErrors) {
  vz::test::TempDir dir;
  const fs::path audio = dir.path() / "audio.mp4";
  const std::string command = "ffmpeg -loglevel error -f lavfi -i sine=frequency=440:duration=0.5 -c:a aac '" +
                              audio.string() + "' >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) GTEST_SKIP() << "ffmpeg can't make an audio file here";
  auto none = decode_video_frames(audio, [](double, uint32_t, uint32_t, std::span<const uint8_t>) { return true; });
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), audio.string() + ": no video");

  const fs::path junk = dir.path() / "junk.mp4";
  vz::test::write_text(junk, "not a video at all");
  EXPECT_FALSE(decode_video_frames(junk, [](double, uint32_t, uint32_t, std::span<const uint8_t>) { return true; }));
}

}  // namespace
}  // namespace vz::eyetrain
