#include "vz/graph/occ.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace {

using namespace vz::graph;

struct MaskBytes {
  std::vector<uint8_t> bytes;
  OccluderMask mask;
  MaskBytes(uint32_t side, uint8_t value, float x0, float y0, float x1, float y1)
      : bytes(std::size_t(side) * side, value), mask{nullptr, 0, x0, y0, x1, y1, side} {
    sync();
  }
  void sync() {
    mask.bytes = bytes.data();
    mask.length = bytes.size();
  }
};

TEST(Occluder, ReleasesWithA180msTimeConstant) {
  OccluderHistory h;
  MaskBytes full(8, 255, 0, 0, 80, 80);
  update_occluder(h, &full.mask, true, 33);
  ASSERT_TRUE(h.set);
  EXPECT_EQ(h.grid[0], 1.0f);
  MaskBytes clear(8, 0, 0, 0, 80, 80);
  update_occluder(h, &clear.mask, true, 180);
  EXPECT_NEAR(h.grid[27], std::exp(-1.0f), 1e-6);
  Uniforms u;
  EXPECT_TRUE(pack_occluder(h, false, 0, u));
  int frames = 0;
  while (pack_occluder(h, false, 0, u)) {
    update_occluder(h, &clear.mask, true, 100);
    ++frames;
    ASSERT_LT(frames, 100);
  }
  for (float v : h.grid) EXPECT_LE(v, 1.0f / 255.0f);
  EXPECT_EQ(frames, 9);  // 180 ln 255 ms is just under a second
  // A growing occluder is followed at once.
  update_occluder(h, &full.mask, true, 10);
  EXPECT_EQ(h.grid[5], 1.0f);
}

TEST(Occluder, ResamplesAMovedSquare) {
  OccluderHistory h;
  MaskBytes old(4, 0, 0, 0, 100, 100);
  for (uint32_t y = 0; y < 4; ++y) {
    old.bytes[y * 4 + 2] = 255;
    old.bytes[y * 4 + 3] = 255;
  }
  update_occluder(h, &old.mask, true, 33);
  MaskBytes moved(4, 0, 50, 0, 150, 100);  // half a square to the right, now clear
  update_occluder(h, &moved.mask, true, 180);
  const float d = std::exp(-1.0f);
  // New column 0 lies over old column 2 (covered); new column 2 over old column 4 (outside).
  EXPECT_NEAR(h.grid[4 + 0], d, 1e-6);
  EXPECT_NEAR(h.grid[4 + 1], d, 1e-6);
  EXPECT_NEAR(h.grid[4 + 2], 0.0f, 1e-6);
  EXPECT_NEAR(h.grid[4 + 3], 0.0f, 1e-6);
  EXPECT_EQ(h.x0, 50.0f);
}

TEST(Occluder, KeepsOrDropsTheHistory) {
  MaskBytes full(4, 255, 0, 0, 40, 40);
  OccluderHistory h;
  update_occluder(h, &full.mask, true, 33);
  update_occluder(h, nullptr, false, 33);  // face lost: keep
  EXPECT_TRUE(h.set);
  update_occluder(h, nullptr, true, 33);  // face without a mask: drop
  EXPECT_FALSE(h.set);
  update_occluder(h, &full.mask, true, 33);
  MaskBytes wrong = full;
  wrong.bytes.pop_back();
  wrong.sync();
  update_occluder(h, &wrong.mask, false, 33);  // wrong length: drop
  EXPECT_FALSE(h.set);
  update_occluder(h, &full.mask, true, 33);
  MaskBytes empty(0, 0, 0, 0, 40, 40);
  update_occluder(h, &empty.mask, false, 33);
  EXPECT_FALSE(h.set);
  Uniforms u;
  EXPECT_FALSE(pack_occluder(h, true, 10, u));
}

TEST(Occluder, DegenerateOldSquareGivesNoNaN) {
  OccluderHistory h;
  MaskBytes flat(4, 200, 10, 10, 10, 10);
  update_occluder(h, &flat.mask, true, 33);
  MaskBytes next(4, 100, 0, 0, 40, 40);
  update_occluder(h, &next.mask, true, 33);
  for (float v : h.grid) EXPECT_TRUE(std::isfinite(v));
  Uniforms u;
  ASSERT_TRUE(pack_occluder(h, true, 5, u));
  EXPECT_TRUE(std::isfinite(u.occ.z) && std::isfinite(u.occ.w));
}

TEST(Occluder, WideningRadii) {
  struct Row {
    float margin_px;
    int blur;
    int64_t reach;
  };
  const Row rows[] = {{1, 3, 8}, {6, 3, 13}, {20, 10, 41}, {20.5f, 11, 44}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.margin_px);
    const Widening w = widening_for(row.margin_px, 64, 64.0f);  // a cell per pixel
    EXPECT_EQ(w.blur, row.blur);
    EXPECT_EQ(w.reach, row.reach);
  }
  EXPECT_EQ(widening_for(10, 64, 128.0f).cells, 5);
  EXPECT_LE(widening_for(INFINITY, 64, 64).cells, 4 * 64 + 4);
}

TEST(Occluder, PacksMaskAndWidenedMask) {
  const uint32_t side = 48;
  MaskBytes m(side, 0, 100, 200, 148, 248);
  m.bytes[16 * side + 16] = 255;
  OccluderHistory h;
  update_occluder(h, &m.mask, true, 33);
  Uniforms u;
  ASSERT_TRUE(pack_occluder(h, false, 6, u));  // warp off: no G
  ASSERT_EQ(h.packed.size(), std::size_t(side) * side * 4);
  for (std::size_t i = 0; i < h.packed.size(); i += 4) {
    EXPECT_EQ(h.packed[i + 1], 0);
    EXPECT_EQ(h.packed[i + 2], 0);
    EXPECT_EQ(h.packed[i + 3], 255);
  }
  EXPECT_EQ(h.packed[(16 * side + 16) * 4], 255);
  EXPECT_EQ(u.occ, (Vec4{100, 200, 1 / 48.0f, 1 / 48.0f}));
  EXPECT_EQ(u.occ2, (Vec4{1, 0, 0, 0}));

  ASSERT_TRUE(pack_occluder(h, true, 2, u));  // 2 cells: reach 2 + 1 + 6 = 9, blur 3
  EXPECT_GT(h.packed[(16 * side + 16) * 4 + 1], 200);
  EXPECT_GT(h.packed[(16 * side + 25) * 4 + 1], 0);  // inside the reach, blurred down
  EXPECT_GT(h.packed[(16 * side + 31) * 4 + 1], 0);  // reach 9 plus two blurs of 3
  EXPECT_EQ(h.packed[(16 * side + 32) * 4 + 1], 0);  // beyond that
  EXPECT_EQ(h.packed[(0 * side + 0) * 4 + 1], 0);
}

TEST(Occluder, DilationAndBlurMatchBruteForce) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> val(0, 1);
  const uint32_t side = 23;
  std::vector<float> grid(side * side);
  for (float& v : grid) v = val(rng) < 0.1f ? val(rng) : 0.0f;
  auto at = [&](const std::vector<float>& g, int x, int y) {
    return x < 0 || y < 0 || x >= int(side) || y >= int(side) ? 0.0f : g[y * side + x];
  };
  // Blur against the direct sum.
  std::vector<float> blurred = grid, scratch;
  box_blur(blurred, side, 2, scratch);
  for (int y = 0; y < int(side); ++y) {
    for (int x = 0; x < int(side); ++x) {
      double want = 0;
      for (int dy = -2; dy <= 2; ++dy)
        for (int dx = -2; dx <= 2; ++dx) want += at(grid, x + dx, y + dy);
      ASSERT_NEAR(blurred[y * side + x], want / 25, 1e-5) << x << "," << y;
    }
  }
  // Dilation through the packed G channel with a margin that makes reach 9 and blur 3.
  OccluderHistory h;
  std::vector<uint8_t> bytes(side * side);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(std::lround(grid[i] * 255));
  const OccluderMask mask{bytes.data(), bytes.size(), 0, 0, float(side), float(side), side};
  update_occluder(h, &mask, true, 33);
  Uniforms u;
  ASSERT_TRUE(pack_occluder(h, true, 2, u));
  std::vector<float> dil(side * side);
  for (int y = 0; y < int(side); ++y)
    for (int x = 0; x < int(side); ++x) {
      float m = 0;
      for (int dy = -9; dy <= 9; ++dy)
        for (int dx = -9; dx <= 9; ++dx) m = std::max(m, at(h.grid, x + dx, y + dy));
      dil[y * side + x] = m;
    }
  box_blur(dil, side, 3, scratch);
  box_blur(dil, side, 3, scratch);
  for (std::size_t i = 0; i < dil.size(); ++i) {
    // The blur passes may run in another order: the sums agree to rounding, the bytes within 1.
    const int want = int(std::min(std::trunc(0.5f + 255 * std::clamp(dil[i], 0.0f, 1.0f)), 255.0f));
    ASSERT_NEAR(int(h.packed[4 * i + 1]), want, 1) << i;
  }
}

}  // namespace
