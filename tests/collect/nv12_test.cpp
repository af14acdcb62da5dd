#include "vz/collect/media/nv12.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

namespace {

using vz::collect::rgba_to_nv12;
using vz::collect::rgba_to_nv12_scalar;

struct Planes {
  Planes(std::uint32_t width, std::uint32_t height, std::size_t y_pad = 0, std::size_t uv_pad = 0)
      : y_stride(width + y_pad),
        uv_stride(2 * ((width + 1) / 2) + uv_pad),
        y(height * y_stride, 0xEE),
        uv((height + 1) / 2 * uv_stride, 0xEE) {}
  std::size_t y_stride, uv_stride;
  std::vector<std::uint8_t> y, uv;
};

std::vector<std::uint8_t> solid(std::uint32_t width, std::uint32_t height, std::uint8_t r, std::uint8_t g,
                                std::uint8_t b, std::uint8_t a = 255) {
  std::vector<std::uint8_t> rgba;
  for (std::uint32_t i = 0; i < width * height; ++i) rgba.insert(rgba.end(), {r, g, b, a});
  return rgba;
}

TEST(Nv12, ColourTable) {
  struct Case {
    const char* name;
    std::uint8_t r, g, b;
    std::uint8_t y, cb, cr;
  };
  const Case cases[] = {
      {"black", 0, 0, 0, 16, 128, 128},  {"white", 255, 255, 255, 235, 128, 128}, {"red", 255, 0, 0, 82, 90, 240},
      {"green", 0, 255, 0, 144, 54, 34}, {"blue", 0, 0, 255, 41, 240, 110},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // 40 x 4 reaches the 16-, 8- and 1-pixel luma paths and the vector and scalar chroma paths.
    const std::uint32_t w = 40, h = 4;
    Planes p(w, h);
    ASSERT_TRUE(rgba_to_nv12(solid(w, h, c.r, c.g, c.b), w, h, p.y, p.y_stride, p.uv, p.uv_stride));
    for (std::uint8_t v : p.y) ASSERT_EQ(v, c.y);
    for (std::size_t k = 0; k < p.uv.size(); k += 2) {
      ASSERT_EQ(p.uv[k], c.cb);
      ASSERT_EQ(p.uv[k + 1], c.cr);
    }
  }
}

TEST(Nv12, ThreeByThreeRepeatsTheLastRowAndColumn) {
  // Column 2 is red, row 2 is blue (blue wins at their crossing), the rest black.
  std::vector<std::uint8_t> rgba = solid(3, 3, 0, 0, 0);
  auto set = [&](int x, int y, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    std::uint8_t* p = &rgba[4 * (y * 3 + x)];
    p[0] = r, p[1] = g, p[2] = b;
  };
  for (int y = 0; y < 3; ++y) set(2, y, 255, 0, 0);
  for (int x = 0; x < 3; ++x) set(x, 2, 0, 0, 255);
  Planes p(3, 3);
  ASSERT_TRUE(rgba_to_nv12(rgba, 3, 3, p.y, p.y_stride, p.uv, p.uv_stride));
  EXPECT_EQ(p.y, (std::vector<std::uint8_t>{16, 16, 82, 16, 16, 82, 41, 41, 41}));
  ASSERT_EQ(p.uv.size(), 8u);
  // Top left block: all black. Top right: column 2 with itself, rows 0 and 1: red.
  EXPECT_EQ(p.uv[0], 128);
  EXPECT_EQ(p.uv[1], 128);
  EXPECT_EQ(p.uv[2], 90);
  EXPECT_EQ(p.uv[3], 240);
  // Bottom row: row 2 with itself: blue in both blocks.
  EXPECT_EQ(p.uv[4], 240);
  EXPECT_EQ(p.uv[5], 110);
  EXPECT_EQ(p.uv[6], 240);
  EXPECT_EQ(p.uv[7], 110);
}

TEST(Nv12, BlockMeanRoundsHalfUpAndShiftsTowardMinusInfinity) {
  // One 2x2 block with R values 0, 1, 0, 1: mean (2 + 2) >> 2 = 1.
  std::vector<std::uint8_t> rgba = {0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0};
  Planes p(2, 2);
  ASSERT_TRUE(rgba_to_nv12(rgba, 2, 2, p.y, p.y_stride, p.uv, p.uv_stride));
  // Cb = ((-38 + 128) >> 8) + 128 = 128; Cr = ((112 + 128) >> 8) + 128 = 128.
  EXPECT_EQ(p.uv[0], 128);
  EXPECT_EQ(p.uv[1], 128);
  // G = 255 in the block: Cb = ((-18870 + 128) >> 8) + 128 = -74 + 128 (floor of -73.2).
  rgba = solid(2, 2, 0, 255, 0);
  ASSERT_TRUE(rgba_to_nv12(rgba, 2, 2, p.y, p.y_stride, p.uv, p.uv_stride));
  EXPECT_EQ(p.uv[0], 54);
}

TEST(Nv12, WideStridesKeepTheirPaddingAndAlphaIsIgnored) {
  const std::uint32_t w = 37, h = 5;
  std::mt19937 random(7);
  std::vector<std::uint8_t> rgba(4 * w * h);
  for (auto& v : rgba) v = static_cast<std::uint8_t>(random());
  Planes wide(w, h, 11, 6);
  ASSERT_TRUE(rgba_to_nv12(rgba, w, h, wide.y, wide.y_stride, wide.uv, wide.uv_stride));
  for (std::uint32_t row = 0; row < h; ++row) {
    for (std::size_t x = w; x < wide.y_stride; ++x) ASSERT_EQ(wide.y[row * wide.y_stride + x], 0xEE);
  }
  for (std::uint32_t row = 0; row < (h + 1) / 2; ++row) {
    for (std::size_t x = 2 * ((w + 1) / 2); x < wide.uv_stride; ++x) {
      ASSERT_EQ(wide.uv[row * wide.uv_stride + x], 0xEE);
    }
  }
  std::vector<std::uint8_t> other_alpha = rgba;
  for (std::size_t k = 3; k < other_alpha.size(); k += 4) other_alpha[k] ^= 0x5A;
  Planes again(w, h, 11, 6);
  ASSERT_TRUE(rgba_to_nv12(other_alpha, w, h, again.y, again.y_stride, again.uv, again.uv_stride));
  EXPECT_EQ(again.y, wide.y);
  EXPECT_EQ(again.uv, wide.uv);
}

TEST(Nv12, EmptySidesWriteNothing) {
  std::vector<std::uint8_t> y(64, 0xEE), uv(64, 0xEE);
  ASSERT_TRUE(rgba_to_nv12({}, 8, 0, y, 8, uv, 8));
  ASSERT_TRUE(rgba_to_nv12({}, 0, 8, y, 0, uv, 0));
  for (std::uint8_t v : y) EXPECT_EQ(v, 0xEE);
  for (std::uint8_t v : uv) EXPECT_EQ(v, 0xEE);
}

TEST(Nv12, ShortSpansAndNarrowStridesWriteNothing) {
  const std::uint32_t w = 6, h = 4;
  const auto rgba = solid(w, h, 10, 20, 30);
  struct Case {
    const char* name;
    std::size_t rgba_size, y_size, y_stride, uv_size, uv_stride;
  };
  const Case cases[] = {
      {"source one byte short", 4 * w * h - 1, 24, 6, 12, 6}, {"luma one byte short", 4 * w * h, 23, 6, 12, 6},
      {"luma stride below width", 4 * w * h, 24, 5, 12, 6},   {"chroma one byte short", 4 * w * h, 24, 6, 11, 6},
      {"chroma stride below pairs", 4 * w * h, 24, 6, 12, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint8_t> y(64, 0xEE), uv(64, 0xEE);
    EXPECT_FALSE(rgba_to_nv12(std::span(rgba).first(c.rgba_size), w, h, std::span(y).first(c.y_size), c.y_stride,
                              std::span(uv).first(c.uv_size), c.uv_stride));
    for (std::uint8_t v : y) ASSERT_EQ(v, 0xEE);
    for (std::uint8_t v : uv) ASSERT_EQ(v, 0xEE);
  }
}

TEST(Nv12, VectorPathEqualsScalarOnRandomSizes) {
  std::mt19937 random(42);
  for (int round = 0; round < 200; ++round) {
    const std::uint32_t w = random() % 70, h = random() % 9;
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    std::vector<std::uint8_t> rgba(4 * w * h);
    for (auto& v : rgba) v = static_cast<std::uint8_t>(random());
    const std::size_t y_pad = random() % 5, uv_pad = random() % 5;
    Planes fast(w, h, y_pad, uv_pad), slow(w, h, y_pad, uv_pad);
    ASSERT_TRUE(rgba_to_nv12(rgba, w, h, fast.y, fast.y_stride, fast.uv, fast.uv_stride));
    ASSERT_TRUE(rgba_to_nv12_scalar(rgba, w, h, slow.y, slow.y_stride, slow.uv, slow.uv_stride));
    ASSERT_EQ(fast.y, slow.y);
    ASSERT_EQ(fast.uv, slow.uv);
  }
}

}  // namespace
