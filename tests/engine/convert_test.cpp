// Channel conversion and area resampling of whole frames.
#include "vz/engine/convert.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "engine_fixtures.h"

namespace vz::engine {
namespace {

TEST(ConvertChannels, Table) {
  struct Case {
    const char* name;
    Frame source;
    uint64_t channels;
    std::vector<uint8_t> expected;
  };
  Case cases[] = {
      {"rgb to rgba adds opaque alpha", Frame({1, 2, 3, 4, 5, 6}, 2, 1, 3), 4, {1, 2, 3, 255, 4, 5, 6, 255}},
      {"rgba to rgb drops the fourth byte", Frame({1, 2, 3, 9, 4, 5, 6, 9}, 2, 1, 4), 3, {1, 2, 3, 4, 5, 6}},
      {"same count copies", Frame({1, 2, 3, 4, 5, 6}, 1, 2, 3), 3, {1, 2, 3, 4, 5, 6}},
      {"one channel widens with 255", Frame({7, 8}, 2, 1, 1), 3, {7, 255, 255, 8, 255, 255}},
      {"rows the source lacks stay 255", Frame({1, 2, 3}, 1, 2, 3), 4, {1, 2, 3, 255, 255, 255, 255, 255}},
      {"zero width", Frame({}, 0, 3, 3), 4, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Frame out = convert_channels(c.source, c.channels);
    EXPECT_EQ(out.pixels, c.expected);
    EXPECT_EQ(out.width, c.source.width);
    EXPECT_EQ(out.height, c.source.height);
    EXPECT_EQ(out.channels, c.channels);
  }
}

TEST(ConvertChannels, EveryRowEndMatchesPerPixel) {
  // Widths that end rows at every step of the wide copy, and a large frame.
  std::vector<std::pair<uint64_t, uint64_t>> sizes = {{641, 359}};
  for (uint64_t w = 1; w <= 13; ++w) sizes.push_back({w, 3});
  for (auto [width, height] : sizes) {
    SCOPED_TRACE(width);
    Frame rgb(std::vector<uint8_t>(3 * width * height), width, height, 3);
    for (std::size_t i = 0; i < rgb.pixels.size(); ++i) rgb.pixels[i] = static_cast<uint8_t>(i * 31 + 7);
    Frame rgba = convert_channels(rgb, 4);
    ASSERT_EQ(rgba.pixels.size(), 4 * width * height);
    for (std::size_t p = 0; p < width * height; ++p) {
      ASSERT_EQ(rgba.pixels[4 * p], rgb.pixels[3 * p]);
      ASSERT_EQ(rgba.pixels[4 * p + 1], rgb.pixels[3 * p + 1]);
      ASSERT_EQ(rgba.pixels[4 * p + 2], rgb.pixels[3 * p + 2]);
      ASSERT_EQ(rgba.pixels[4 * p + 3], 255);
    }
  }
}

TEST(ResizeFrame, AveragesTheCoveredArea) {
  // 4 x 2 grey ramp halved: each output pixel is the mean of a 2 x 2 block.
  Frame source({0, 10, 20, 30, 40, 50, 60, 70}, 4, 2, 1);
  Frame half = resize_frame(source, 2, 1);
  EXPECT_EQ(half.pixels, (std::vector<uint8_t>{25, 45}));

  // 3 x 2 to 1 x 1: the mean of all six.
  Frame small({0, 60, 120, 60, 120, 240}, 3, 2, 1);
  EXPECT_EQ(resize_frame(small, 1, 1).pixels, (std::vector<uint8_t>{100}));

  // A uniform frame stays uniform at any size, all channels kept.
  Frame blue = test::uniform_frame(1920, 1080, 4, {10, 20, 200});
  Frame out = resize_frame(blue, 640, 360);
  ASSERT_EQ(out.pixels.size(), 640u * 360u * 4u);
  EXPECT_EQ(out.channels, 4u);
  for (std::size_t p = 0; p < 640 * 360; p += 997) {
    ASSERT_EQ(out.pixels[4 * p], 10);
    ASSERT_EQ(out.pixels[4 * p + 2], 200);
  }
}

TEST(ResizeFrame, FractionalCoverageWeighsPartialPixels) {
  // 3 pixels to 2: the middle source pixel is shared half and half.
  Frame source({0, 90, 180}, 3, 1, 1);
  EXPECT_EQ(resize_frame(source, 2, 1).pixels, (std::vector<uint8_t>{30, 150}));
}

TEST(ResizeFrame, HalvesRoundAwayFromZero) {
  struct Case {
    uint8_t a, b, want;
  };
  const Case cases[] = {{0, 1, 1}, {1, 2, 2}, {254, 255, 255}, {0, 0, 0}, {255, 255, 255}, {100, 103, 102}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.a) + " " + std::to_string(c.b));
    EXPECT_EQ(resize_frame(Frame({c.a, c.b}, 2, 1, 1), 1, 1).pixels, std::vector<uint8_t>{c.want});
    Frame rgba({c.a, c.a, c.a, c.a, c.b, c.b, c.b, c.b}, 2, 1, 4);
    EXPECT_EQ(resize_frame(rgba, 1, 1).pixels, (std::vector<uint8_t>(4, c.want)));
  }
}

TEST(ResizeFrame, FourChannelsMatchEachChannelAlone) {
  // Sizes with fractional spans both ways; every RGBA channel equals that channel resized alone.
  const uint64_t w = 37, h = 23;
  Frame rgba(std::vector<uint8_t>(4 * w * h), w, h, 4);
  for (std::size_t i = 0; i < rgba.pixels.size(); ++i) rgba.pixels[i] = static_cast<uint8_t>((i * 57) ^ (i >> 3));
  for (auto [tw, th] : {std::pair<uint64_t, uint64_t>{16, 9}, {11, 7}, {37, 23}, {50, 30}}) {
    SCOPED_TRACE(std::to_string(tw) + "x" + std::to_string(th));
    const Frame out = resize_frame(rgba, tw, th);
    for (uint64_t ch = 0; ch < 4; ++ch) {
      Frame plane(std::vector<uint8_t>(w * h), w, h, 1);
      for (uint64_t p = 0; p < w * h; ++p) plane.pixels[p] = rgba.pixels[4 * p + ch];
      const Frame alone = resize_frame(plane, tw, th);
      for (uint64_t p = 0; p < tw * th; ++p) ASSERT_EQ(out.pixels[4 * p + ch], alone.pixels[p]) << "channel " << ch;
    }
  }
}

}  // namespace
}  // namespace vz::engine
