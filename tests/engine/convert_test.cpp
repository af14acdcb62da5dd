// Channel conversion and area resampling of whole frames.
#include "vz/engine/convert.h"

#include <gtest/gtest.h>

#include <oneapi/tbb/global_control.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <tuple>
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

TEST(ResizeFrame, EachBoxTakesWholeSourcePixels) {
  // 3 pixels to 2: columns [0, 1) and [1, 3); the middle pixel is not shared between the two
  // (shared half and half it would give 30 and 150).
  Frame source({0, 90, 180}, 3, 1, 1);
  EXPECT_EQ(resize_frame(source, 2, 1).pixels, (std::vector<uint8_t>{0, 135}));
}

// The box filter written out from its definition, one pixel at a time.
Frame box_reference(const Frame& f, uint64_t w, uint64_t h) {
  Frame out(std::vector<uint8_t>(w * h * f.channels), w, h, f.channels);
  auto span = [](uint64_t i, uint64_t source, uint64_t target) {
    const uint64_t a = i * source / target;
    return std::pair<uint64_t, uint64_t>{a, std::min(std::max((i + 1) * source / target, a + 1), source)};
  };
  for (uint64_t y = 0; y < h; ++y) {
    for (uint64_t x = 0; x < w; ++x) {
      const auto [x0, x1] = span(x, f.width, w);
      const auto [y0, y1] = span(y, f.height, h);
      const uint32_t area = static_cast<uint32_t>((x1 - x0) * (y1 - y0));
      for (uint64_t ch = 0; ch < f.channels; ++ch) {
        uint32_t sum = 0;
        for (uint64_t sy = y0; sy < y1; ++sy) {
          for (uint64_t sx = x0; sx < x1; ++sx) sum += f.pixels[(sy * f.width + sx) * f.channels + ch];
        }
        out.pixels[(y * w + x) * f.channels + ch] = static_cast<uint8_t>((sum + area / 2) / area);
      }
    }
  }
  return out;
}

// The bilinear filter written out from its definition.
Frame bilinear_reference(const Frame& f, uint64_t w, uint64_t h) {
  Frame out(std::vector<uint8_t>(w * h * f.channels), w, h, f.channels);
  auto tap = [](uint64_t i, uint64_t source, uint64_t target) {
    const double c = std::max((static_cast<double>(source) / static_cast<double>(target)) * (i + 0.5) - 0.5, 0.0);
    const uint64_t i0 = std::min(static_cast<uint64_t>(std::floor(c)), source - 1);
    return std::tuple<uint64_t, uint64_t, float>{i0, std::min(i0 + 1, source - 1), static_cast<float>(c - i0)};
  };
  for (uint64_t y = 0; y < h; ++y) {
    const auto [j0, j1, fy] = tap(y, f.height, h);
    for (uint64_t x = 0; x < w; ++x) {
      const auto [i0, i1, fx] = tap(x, f.width, w);
      for (uint64_t ch = 0; ch < f.channels; ++ch) {
        auto p = [&](uint64_t i, uint64_t j) {
          return static_cast<float>(f.pixels[(j * f.width + i) * f.channels + ch]);
        };
        const float v = (1 - fy) * ((1 - fx) * p(i0, j0) + fx * p(i1, j0)) +
                        fy * ((1 - fx) * p(i0, j1) + fx * p(i1, j1)) + 0.5f;
        out.pixels[(y * w + x) * f.channels + ch] = v <= 0 ? 0 : static_cast<uint8_t>(std::min(v, 255.0f));
      }
    }
  }
  return out;
}

Frame noise(uint64_t w, uint64_t h, uint64_t c) {
  Frame f(std::vector<uint8_t>(w * h * c), w, h, c);
  uint32_t state = 12345;
  for (uint8_t& b : f.pixels) {
    state = state * 1664525u + 1013904223u;
    b = static_cast<uint8_t>(state >> 24);
  }
  return f;
}

TEST(Filters, MatchTheirDefinitionsAndDoNotDependOnTheThreads) {
  struct Case {
    uint64_t sw, sh, c, tw, th;
  };
  const Case cases[] = {{1920, 1080, 3, 640, 360}, {1280, 1024, 4, 640, 360}, {37, 23, 3, 16, 9},
                        {7, 5, 1, 13, 11},         {1, 1, 3, 3, 2},           {640, 360, 3, 1920, 1080},
                        {1280, 720, 4, 1920, 1080}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.sw) + "x" + std::to_string(c.sh) + "x" + std::to_string(c.c) + " -> " +
                 std::to_string(c.tw) + "x" + std::to_string(c.th));
    const Frame source = noise(c.sw, c.sh, c.c);
    const Frame box = resize_frame(source, c.tw, c.th);
    const Frame bilinear = bilinear_frame(source, c.tw, c.th);
    EXPECT_EQ(box.pixels, box_reference(source, c.tw, c.th).pixels);
    EXPECT_EQ(bilinear.pixels, bilinear_reference(source, c.tw, c.th).pixels);
    EXPECT_EQ(bilinear.channels, c.c);
    tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
    EXPECT_EQ(resize_frame(source, c.tw, c.th).pixels, box.pixels);
    EXPECT_EQ(bilinear_frame(source, c.tw, c.th).pixels, bilinear.pixels);
  }
}

TEST(BilinearFrame, EdgesAndEmptyFrames) {
  // 2 -> 4 columns: c = 0 (clamped), 0.25, 0.75, 1.25 -> the right column clamps to itself.
  Frame row({0, 100}, 2, 1, 1);
  EXPECT_EQ(bilinear_frame(row, 4, 1).pixels, (std::vector<uint8_t>{0, 25, 75, 100}));
  // A stretched picture's first column is the source's first column exactly.
  const Frame source = noise(1280, 720, 3);
  const Frame out = bilinear_frame(source, 1920, 1080);
  for (int ch = 0; ch < 3; ++ch) EXPECT_EQ(out.pixels[ch], source.pixels[ch]);
  // Nothing to read gives black of the wanted size.
  EXPECT_EQ(bilinear_frame(Frame({1, 2}, 2, 2, 3), 2, 1).pixels, std::vector<uint8_t>(6, 0));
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
