// Decoding frames at given times out of recordings the writer made, each frame carrying its index
// as a barcode, and the area-average rule that sizes the pictures.
#include "vz/collect/media/frame_reader.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "media.h"
#include "vz/collect/media/writer.h"
#include "vz/test/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using vz::collect::area_average;
using vz::collect::frames_at;
using vz::collect::resize_320x180;
using vz::collect::Writer;
using vz::collect::WriterConfig;
using vz::collect::test::barcode_frame;

// The index a 320 x 180 RGB picture's barcode shows (band centres, brighter than mid grey = 1).
std::uint32_t barcode_of(const std::vector<std::uint8_t>& rgb) {
  std::uint32_t index = 0;
  for (std::uint32_t band = 0; band < 16; ++band) {
    const std::size_t x = band * 20 + 10, y = 90;
    index = (index << 1) | (rgb[(y * 320 + x) * 3 + 1] > 128 ? 1u : 0u);
  }
  return index;
}

class FrameReader : public testing::Test {
 protected:
  // Frame k is shown at times[k].
  fs::path write(const std::vector<std::int64_t>& times, std::uint32_t w = 640, std::uint32_t h = 360) {
    const fs::path file = dir.path() / "raw.mp4";
    auto writer = Writer::create(file, w, h, 30, WriterConfig{w * h * 30 * 3 / 20, 30, false});
    EXPECT_TRUE(writer) << writer.error();
    for (std::size_t k = 0; k < times.size(); ++k) {
      auto appended = writer->append(barcode_frame(w, h, static_cast<std::uint32_t>(k)), times[k]);
      EXPECT_TRUE(appended && *appended);
    }
    EXPECT_TRUE(std::move(*writer).finish());
    return file;
  }
  vz::test::TempDir dir;
};

TEST_F(FrameReader, TheFramesShownAtTheTimesComeBackInOrder) {
  std::vector<std::int64_t> times;
  for (int k = 0; k < 90; ++k) times.push_back(k * 40 + (k % 3));  // uneven steps
  const fs::path file = write(times);
  // Out of order, one between two frames, one 0.5 ms off, one 0.4 ms off, one past the end.
  const std::vector<double> asked{static_cast<double>(times[50]),
                                  20.0,
                                  static_cast<double>(times[0]),
                                  static_cast<double>(times[89]),
                                  times[30] + 0.5,
                                  times[31] + 0.4,
                                  99999.0,
                                  static_cast<double>(times[7])};
  auto pictures = frames_at(file, asked, 320, 180);
  ASSERT_TRUE(pictures) << pictures.error();
  ASSERT_EQ(pictures->size(), asked.size());
  const std::vector<std::optional<std::uint32_t>> want{50, std::nullopt, 0, 89, std::nullopt, 31, std::nullopt, 7};
  for (std::size_t i = 0; i < asked.size(); ++i) {
    SCOPED_TRACE(asked[i]);
    ASSERT_EQ((*pictures)[i].has_value(), want[i].has_value());
    if (!want[i]) continue;
    ASSERT_EQ((*pictures)[i]->size(), 320u * 180u * 3u);
    EXPECT_EQ(barcode_of(*(*pictures)[i]), *want[i]);
  }
}

TEST_F(FrameReader, AFrameAt20MsIsFoundFromTheStart) {
  // The file's times start at its first frame.
  const fs::path file = write({0, 20, 65});
  auto pictures = frames_at(file, std::vector<double>{20.0, 65.0, 0.0}, 320, 180);
  ASSERT_TRUE(pictures) << pictures.error();
  ASSERT_TRUE((*pictures)[0] && (*pictures)[1] && (*pictures)[2]);
  EXPECT_EQ(barcode_of(*(*pictures)[0]), 1u);
  EXPECT_EQ(barcode_of(*(*pictures)[1]), 2u);
  EXPECT_EQ(barcode_of(*(*pictures)[2]), 0u);
}

TEST_F(FrameReader, FilesWithoutReadableVideoFailTheWholeCall) {
  const fs::path audio = dir.path() / "audio.m4a";
  const std::string make = "ffmpeg -v error -f lavfi -i anullsrc=r=48000:cl=mono -t 0.5 -c:a aac -y '" +
                           audio.string() + "'";
  ASSERT_EQ(std::system(make.c_str()), 0);
  const std::vector<double> times{0.0};
  EXPECT_EQ(frames_at(audio, times, 320, 180).error(), audio.string() + ": no video");

  const fs::path missing = dir.path() / "missing.mp4";
  auto none = frames_at(missing, times, 320, 180);
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().starts_with(missing.string() + ": ")) << none.error();
}

TEST(AreaAverage, BlocksAreAveragedDownOrRepeated) {
  // 1920 x 1080 -> 320 x 180: each output pixel is the truncated mean of a 6 x 6 block.
  std::vector<std::uint8_t> big(1920 * 1080 * 3);
  for (std::size_t y = 0; y < 1080; ++y) {
    for (std::size_t x = 0; x < 1920; ++x) {
      big[(y * 1920 + x) * 3] = static_cast<std::uint8_t>(x % 6 == 5 ? 255 : 0);  // mean 42.5 -> 42
      big[(y * 1920 + x) * 3 + 1] = static_cast<std::uint8_t>(y);                 // rows 6r..6r+5
      big[(y * 1920 + x) * 3 + 2] = 7;
    }
  }
  const auto small = resize_320x180(big, 1920, 1080);
  ASSERT_EQ(small.size(), 320u * 180u * 3u);
  EXPECT_EQ(small[0], 42);
  EXPECT_EQ(small[1], static_cast<std::uint8_t>((0 + 1 + 2 + 3 + 4 + 5) / 6));
  const std::size_t r = 20;  // rows 120..125
  EXPECT_EQ(small[(r * 320 + 3) * 3 + 1], static_cast<std::uint8_t>((120 + 121 + 122 + 123 + 124 + 125) / 6));
  EXPECT_EQ(small[(179 * 320 + 319) * 3 + 2], 7);

  // 160 x 90 -> 320 x 180: every pixel fills a 2 x 2 block.
  std::vector<std::uint8_t> tiny(160 * 90 * 3);
  for (std::size_t i = 0; i < tiny.size(); ++i) tiny[i] = static_cast<std::uint8_t>(i * 31);
  const auto grown = resize_320x180(tiny, 160, 90);
  for (std::size_t y = 0; y < 180; y += 37) {
    for (std::size_t x = 0; x < 320; x += 13) {
      for (int k = 0; k < 3; ++k) EXPECT_EQ(grown[(y * 320 + x) * 3 + k], tiny[((y / 2) * 160 + x / 2) * 3 + k]);
    }
  }

  // The same size is the same bytes; a short buffer gives nothing.
  EXPECT_EQ(resize_320x180(grown, 320, 180), grown);
  EXPECT_TRUE(resize_320x180(std::span(grown).first(100), 320, 180).empty());

  // Four bytes a pixel with a padded stride: the fourth byte and the padding are not read.
  const std::vector<std::uint8_t> rgba{10, 20, 30, 99, 50, 60, 70, 99, 0, 0};
  EXPECT_EQ(area_average(rgba.data(), 2, 1, 10, 4, 1, 1), (std::vector<std::uint8_t>{30, 40, 50}));
}

// Every size takes one of several inner paths (blocks of equal or unequal width, sums of 16 or 32
// bits, tails shorter than a vector register): each must give the plain block mean.
TEST(AreaAverage, EverySizeGivesThePlainBlockMean) {
  struct Case {
    std::uint32_t width, height, bytes_per_pixel, padding, out_width, out_height;
  };
  const Case cases[] = {
      {1920, 1080, 3, 0, 320, 180}, {1921, 1079, 3, 0, 320, 180}, {1280, 720, 4, 12, 320, 180}, {7, 5, 3, 0, 3, 11},
      {3, 600, 3, 5, 2, 2},         {50, 3, 4, 0, 320, 180},      {1, 1, 3, 0, 4, 4},           {641, 3000, 3, 0, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " -> " << c.out_width << "x" << c.out_height);
    const std::size_t stride = std::size_t{c.width} * c.bytes_per_pixel + c.padding;
    std::vector<std::uint8_t> pixels(stride * c.height);
    std::uint32_t seed = 12345;
    for (auto& b : pixels) b = static_cast<std::uint8_t>((seed = seed * 1103515245 + 12345) >> 23);
    const auto got =
        area_average(pixels.data(), c.width, c.height, stride, c.bytes_per_pixel, c.out_width, c.out_height);
    ASSERT_EQ(got.size(), std::size_t{c.out_width} * c.out_height * 3);
    auto span = [](std::uint32_t source, std::uint32_t target, std::uint32_t i) {
      const std::uint64_t from = std::uint64_t{source} * i / target, end = std::uint64_t{source} * (i + 1) / target;
      return std::pair{from, std::min(std::max(from + 1, end), std::uint64_t{source})};
    };
    std::size_t wrong = 0;
    for (std::uint32_t r = 0; r < c.out_height; ++r) {
      const auto [y0, y1] = span(c.height, c.out_height, r);
      for (std::uint32_t col = 0; col < c.out_width; ++col) {
        const auto [x0, x1] = span(c.width, c.out_width, col);
        for (std::uint32_t k = 0; k < 3; ++k) {
          std::uint64_t sum = 0;
          for (auto y = y0; y < y1; ++y)
            for (auto x = x0; x < x1; ++x) sum += pixels[y * stride + x * c.bytes_per_pixel + k];
          wrong += got[(std::size_t{r} * c.out_width + col) * 3 + k] != sum / ((y1 - y0) * (x1 - x0));
        }
      }
    }
    EXPECT_EQ(wrong, 0u);
  }
}

}  // namespace
