#include "vz/collect/media/writer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "media.h"
#include "vz/collect/media/video_reader.h"
#include "vz/test/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using vz::collect::Writer;
using vz::collect::WriterConfig;
using vz::collect::test::barcode_frame;
using vz::collect::test::ffprobe;
using vz::collect::test::read_barcodes;
using vz::test::TempDir;

const WriterConfig kPartConfig{640 * 480 * 30 * 3 / 20, 60, true};
// The recorder's encoder settings for a test that needs every frame in the file: a live writer drops
// a frame after 0.2 s without room, which a loaded or instrumented run's encoder can lag behind.
const WriterConfig kPartEncoderConfig{kPartConfig.bitrate, kPartConfig.keyframe_interval, false};

std::vector<std::string> lines(const std::string& text) { return vz::collect::test::lines_of(text); }

class WriterTest : public testing::Test {
 protected:
  // Writes `count` barcode frames at the given times and finishes the file.
  void write_file(const fs::path& file, std::uint32_t w, std::uint32_t h, const std::vector<std::int64_t>& times_ms,
                  const WriterConfig& config) {
    auto writer = Writer::create(file, w, h, 30, config);
    ASSERT_TRUE(writer) << writer.error();
    for (std::size_t k = 0; k < times_ms.size(); ++k) {
      auto appended = writer->append(barcode_frame(w, h, static_cast<std::uint32_t>(k)), times_ms[k]);
      ASSERT_TRUE(appended) << appended.error();
      ASSERT_TRUE(*appended);
    }
    auto finished = std::move(*writer).finish();
    ASSERT_TRUE(finished) << finished.error();
  }

  TempDir dir_;
};

TEST(AvErrorText, NamesTheCodeAndWhatLayUnderneath) {
  using vz::collect::av_error_text;
  EXPECT_EQ(av_error_text(0), "unknown error");
  const std::string io = av_error_text(-5);  // AVERROR(EIO)
  EXPECT_TRUE(io.ends_with(" (libav -5)")) << io;
  EXPECT_EQ(io.find("underneath"), std::string::npos);
  EXPECT_EQ(av_error_text(-22, -5), av_error_text(-22) + "; underneath: " + io);
  EXPECT_EQ(av_error_text(-22, 0), av_error_text(-22));
}

TEST_F(WriterTest, FileIsHighProfileWithoutBFramesAndWithColourTags) {
  const fs::path file = dir_.path() / "recording.mp4";
  std::vector<std::int64_t> times;
  for (int k = 0; k < 150; ++k) times.push_back(k * 33);
  write_file(file, 640, 480, times, kPartEncoderConfig);
  EXPECT_EQ(ffprobe({"-select_streams", "v", "-show_entries",
                     "stream=codec_name,profile,has_b_frames,width,height,color_range,color_space,"
                     "color_transfer,color_primaries,time_base",
                     "-of", "default=nw=1"},
                    file),
            "codec_name=h264\nprofile=High\nwidth=640\nheight=480\nhas_b_frames=0\n"
            "color_range=tv\ncolor_space=smpte170m\ncolor_transfer=bt709\n"
            "color_primaries=smpte170m\ntime_base=1/1000\n");
  // Key frames at most 60 frames apart.
  const auto keys =
      lines(ffprobe({"-select_streams", "v", "-show_entries", "frame=key_frame", "-of", "default=nw=1:nk=1"}, file));
  ASSERT_EQ(keys.size(), 150u);
  int since_key = 0;
  for (const std::string& key : keys) {
    since_key = key == "1" ? 0 : since_key + 1;
    ASSERT_LT(since_key, 60);
  }
  EXPECT_EQ(keys.front(), "1");
}

TEST_F(WriterTest, DecodedTimesAndBarcodesAreTheAppendedOnes) {
  const fs::path file = dir_.path() / "times.mp4";
  // Irregular times, as a camera delivers them, over more than one 10 s fragment.
  std::vector<std::int64_t> times;
  std::int64_t t = 0;
  for (int k = 0; k < 80; ++k) {
    times.push_back(t);
    t += k % 7 == 3 ? 250 : 17 + k % 5;
  }
  times.back() = 12500;
  write_file(file, 320, 240, times, WriterConfig{320 * 240 * 30, 1, false});
  const auto pts = lines(
      ffprobe({"-select_streams", "v", "-show_entries", "frame=key_frame,pts", "-of", "default=nw=1:nk=1"}, file));
  ASSERT_EQ(pts.size(), 2 * times.size());
  for (std::size_t k = 0; k < times.size(); ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(pts[2 * k], "1");  // every frame a key frame at interval 1
    EXPECT_EQ(pts[2 * k + 1], std::to_string(times[k]));
  }
  const auto codes = read_barcodes(file, 320, 240);
  ASSERT_EQ(codes.size(), times.size());
  for (std::uint32_t k = 0; k < codes.size(); ++k) EXPECT_EQ(codes[k], k);
}

TEST_F(WriterTest, DecodedPicturesGoBackInUnchanged) {
  const fs::path source = dir_.path() / "source.mp4";
  std::vector<std::int64_t> times;
  for (int k = 0; k < 12; ++k) times.push_back(k * 33);
  write_file(source, 320, 240, times, WriterConfig{320 * 240 * 30, 1, false});

  auto reader = vz::collect::VideoReader::open(source);
  ASSERT_TRUE(reader) << reader.error();
  const fs::path copy = dir_.path() / "copy.mp4";
  auto writer = Writer::create(copy, 320, 240, 30, WriterConfig{320 * 240 * 30, 1, false});
  ASSERT_TRUE(writer) << writer.error();
  std::vector<std::uint8_t> first_luma;
  for (;;) {
    auto t = reader->next();
    ASSERT_TRUE(t) << t.error();
    if (!*t) break;
    auto picture = reader->yuv();
    ASSERT_TRUE(picture) << picture.error();
    if (first_luma.empty()) first_luma.assign(picture->planes[0], picture->planes[0] + 320);
    auto appended = writer->append_yuv(*picture, static_cast<std::int64_t>(**t));
    ASSERT_TRUE(appended) << appended.error();
    EXPECT_TRUE(*appended);
  }
  vz::collect::YuvView small{vz::collect::YuvView::Layout::kPlanar, 160, 120, {}, {}};
  EXPECT_EQ(writer->append_yuv(small, 999).error(), "frame of 160x120 for 320x240");
  ASSERT_TRUE(std::move(*writer).finish());

  const auto codes = read_barcodes(copy, 320, 240);
  ASSERT_EQ(codes.size(), times.size());
  for (std::uint32_t k = 0; k < codes.size(); ++k) EXPECT_EQ(codes[k], k);
  EXPECT_EQ(
      lines(ffprobe({"-select_streams", "v", "-show_entries", "frame=pts", "-of", "default=nw=1:nk=1"}, copy)).back(),
      "363");
}

TEST(CopyYuvToNv12, InterleavesPlanarChromaAndCopiesNv12AsItIs) {
  using vz::collect::YuvView;
  // 4 x 3: chroma 2 x 2; source rows padded to strides 6 and 3.
  const std::vector<std::uint8_t> y = {1, 2, 3, 4, 0, 0, 5, 6, 7, 8, 0, 0, 9, 10, 11, 12, 0, 0};
  const std::vector<std::uint8_t> cb = {20, 21, 0, 22, 23, 0};
  const std::vector<std::uint8_t> cr = {30, 31, 0, 32, 33, 0};
  std::vector<std::uint8_t> out_y(3 * 4), out_uv(2 * 4);
  const YuvView planar{YuvView::Layout::kPlanar, 4, 3, {y.data(), cb.data(), cr.data()}, {6, 3, 3}};
  ASSERT_TRUE(vz::collect::copy_yuv_to_nv12(planar, out_y, 4, out_uv, 4));
  EXPECT_EQ(out_y, (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
  EXPECT_EQ(out_uv, (std::vector<std::uint8_t>{20, 30, 21, 31, 22, 32, 23, 33}));

  std::vector<std::uint8_t> again_y(12), again_uv(8);
  const YuvView nv12{YuvView::Layout::kNv12, 4, 3, {out_y.data(), out_uv.data(), nullptr}, {4, 4, 0}};
  ASSERT_TRUE(vz::collect::copy_yuv_to_nv12(nv12, again_y, 4, again_uv, 4));
  EXPECT_EQ(again_y, out_y);
  EXPECT_EQ(again_uv, out_uv);

  // Too narrow a destination or source stride: refused, nothing written.
  std::vector<std::uint8_t> untouched(12, 7);
  EXPECT_FALSE(vz::collect::copy_yuv_to_nv12(planar, untouched, 3, out_uv, 4));
  EXPECT_EQ(untouched, std::vector<std::uint8_t>(12, 7));
  YuvView short_rows = planar;
  short_rows.strides[1] = 1;
  EXPECT_FALSE(vz::collect::copy_yuv_to_nv12(short_rows, out_y, 4, out_uv, 4));
}

TEST_F(WriterTest, RefusesOddOrEmptySides) {
  struct Case {
    std::uint32_t w, h;
    const char* text;
  };
  const Case cases[] = {
      {640, 479, "frame size 640x479: needs even, non-zero sides"},
      {0, 480, "frame size 0x480: needs even, non-zero sides"},
      {641, 480, "frame size 641x480: needs even, non-zero sides"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const fs::path file = dir_.path() / "odd.mp4";
    auto writer = Writer::create(file, c.w, c.h, 30, kPartConfig);
    ASSERT_FALSE(writer);
    EXPECT_EQ(writer.error(), c.text);
    EXPECT_FALSE(fs::exists(file));
  }
}

TEST_F(WriterTest, ShortFrameFailsAndLongerOneIsTaken) {
  auto writer = Writer::create(dir_.path() / "short.mp4", 64, 48, 30, kPartConfig);
  ASSERT_TRUE(writer) << writer.error();
  std::vector<std::uint8_t> frame(64 * 48 * 4 - 1);
  auto result = writer->append(frame, 0);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "frame of 12287 bytes for 64x48");
  frame.resize(64 * 48 * 4 + 10);
  EXPECT_EQ(writer->append(frame, 0), true);
  EXPECT_TRUE(std::move(*writer).finish());
}

TEST_F(WriterTest, StalledEncoderMakesALiveAppendReturnFalseThenRecovers) {
  auto writer = Writer::create(dir_.path() / "stall.mp4", 64, 48, 30, kPartConfig);
  ASSERT_TRUE(writer) << writer.error();
  writer->hold_encoder_for_test(true);
  const auto frame = barcode_frame(64, 48, 1);
  std::int64_t t = 0;
  // The pool fills up; then the wait for room runs out.
  std::expected<bool, std::string> result = true;
  for (int k = 0; k < 20 && result == true; ++k) result = writer->append(frame, t += 33);
  EXPECT_EQ(result, false);
  writer->hold_encoder_for_test(false);
  EXPECT_EQ(writer->append(frame, t += 33), true);
  EXPECT_TRUE(std::move(*writer).finish());
}

TEST_F(WriterTest, TryAppendNeverWaitsForAFullPool) {
  auto writer = Writer::create(dir_.path() / "try.mp4", 64, 48, 30, kPartConfig);
  ASSERT_TRUE(writer) << writer.error();
  writer->hold_encoder_for_test(true);
  const auto frame = barcode_frame(64, 48, 1);
  std::int64_t t = 0;
  std::expected<bool, std::string> result = true;
  int queued = 0;
  for (; queued < 40 && result == true; ++queued) result = writer->try_append(frame, t += 33);
  EXPECT_EQ(result, false);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(writer->try_append(frame, t += 33), false);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));  // append would wait 30 s
  writer->hold_encoder_for_test(false);
  EXPECT_TRUE(writer->wait_ready().value_or(false));
  EXPECT_EQ(writer->try_append(frame, t += 33), true);
  EXPECT_TRUE(std::move(*writer).finish());
}

TEST_F(WriterTest, EncoderFailureStopsTheWriterAtOnce) {
  auto writer = Writer::create(dir_.path() / "fail.mp4", 64, 48, 30, WriterConfig{100000, 60, false});
  ASSERT_TRUE(writer) << writer.error();
  writer->fail_encoder_for_test();
  const auto frame = barcode_frame(64, 48, 1);
  EXPECT_EQ(writer->append(frame, 0), true);  // taken; fails inside the encoder
  // Further appends see the failure (once the encoder has met it) without waiting 30 s.
  std::expected<bool, std::string> result = true;
  for (std::int64_t t = 1; result && t < 1000; ++t) result = writer->append(frame, t);
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with("writer stopped: Input/output error (libav -5)")) << result.error();
  auto finished = std::move(*writer).finish();
  ASSERT_FALSE(finished);
  EXPECT_TRUE(finished.error().starts_with("finishing the file: ")) << finished.error();
}

TEST_F(WriterTest, FinishThatNeverCompletesTimesOut) {
  auto writer = Writer::create(dir_.path() / "late.mp4", 64, 48, 30, kPartConfig);
  ASSERT_TRUE(writer) << writer.error();
  ASSERT_EQ(writer->append(barcode_frame(64, 48, 0), 0), true);
  writer->hold_encoder_for_test(true);
  auto finished = std::move(*writer).finish(std::chrono::milliseconds(50));
  ASSERT_FALSE(finished);
  EXPECT_EQ(finished.error(), "finishing the file timed out");
}

TEST_F(WriterTest, CancelRemovesTheFile) {
  const fs::path file = dir_.path() / "cancel.mp4";
  auto writer = Writer::create(file, 64, 48, 30, kPartConfig);
  ASSERT_TRUE(writer) << writer.error();
  ASSERT_EQ(writer->append(barcode_frame(64, 48, 0), 0), true);
  std::move(*writer).cancel();
  EXPECT_FALSE(fs::exists(file));
}

TEST_F(WriterTest, PathBytesAreKept) {
  // Neither a protocol prefix nor bytes that are not UTF-8 change the file that is written.
  const fs::path file = dir_.path() / "rtmp:x\xff.mp4";
  auto writer = Writer::create(file, 64, 48, 30, kPartConfig);
  ASSERT_TRUE(writer) << writer.error();
  ASSERT_EQ(writer->append(barcode_frame(64, 48, 0), 0), true);
  ASSERT_TRUE(std::move(*writer).finish());
  EXPECT_TRUE(fs::is_regular_file(file));
  EXPECT_GT(fs::file_size(file), 0u);
}

TEST_F(WriterTest, DroppedWriterLeavesTheWrittenFragmentsReadable) {
  const fs::path file = dir_.path() / "crash.mp4";
  {
    auto writer = Writer::create(file, 160, 120, 30, WriterConfig{160 * 120 * 30, 30, false});
    ASSERT_TRUE(writer) << writer.error();
    for (std::uint32_t k = 0; k < 400; ++k) {
      ASSERT_EQ(writer->append(barcode_frame(160, 120, k), k * 33), true);
    }
  }  // neither finished nor cancelled, as after a crash
  const auto codes = read_barcodes(file, 160, 120);
  // The fragment that began at 10 s was never closed; the one before it is whole.
  ASSERT_GE(codes.size(), 300u);
  for (std::uint32_t k = 0; k < codes.size(); ++k) ASSERT_EQ(codes[k], k);
}

}  // namespace
