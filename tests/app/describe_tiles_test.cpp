#include <gtest/gtest.h>

#include <filesystem>

#include "vz/app/pictures/describer.h"
#include "vz/app/devices/frame_scheme.h"
#include "vz/test/temp_dir.h"

namespace vz::app {
namespace {

namespace fs = std::filesystem;

// A picture whose left half is dark and right half light, so a crop shows in the result.
RgbPicture halves(std::uint32_t w, std::uint32_t h) {
  RgbPicture p{w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 3)};
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* px = &p.rgb[(std::size_t{y} * w + x) * 3];
      px[0] = px[1] = px[2] = x < w / 2 ? 20 : 230;
    }
  }
  return p;
}

std::vector<std::uint8_t> jpeg_of(std::uint32_t w, std::uint32_t h) { return *encode_look_jpeg(halves(w, h), 90); }

RgbPicture decoded(const std::expected<std::vector<std::uint8_t>, std::string>& bytes) {
  EXPECT_TRUE(bytes.has_value()) << bytes.error();
  return *decode_picture(*bytes);
}

TEST(DescribeTiles, TileAndFrameSizes) {
  struct Case {
    std::uint32_t w, h, frame_w, frame_h;
  } cases[] = {{1000, 1000, 1000, 1000}, {600, 1000, 600, 1000}, {4096, 3072, 2048, 1536}, {100, 5000, 40, 2048}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    const auto source = jpeg_of(c.w, c.h);
    RgbPicture tile = decoded(reencode_jpeg(source));
    EXPECT_EQ(tile.width, 240u);
    EXPECT_EQ(tile.height, 300u);
    RgbPicture frame = decoded(picture_to_jpeg(source));
    EXPECT_EQ(frame.width, c.frame_w);
    EXPECT_EQ(frame.height, c.frame_h);
  }
}

TEST(DescribeTiles, TheTileIsTheCentrePortrait) {
  // 1000 x 1000: columns 100..899 are kept, so the dark/light edge stays in the tile's middle.
  RgbPicture tile = decoded(reencode_jpeg(jpeg_of(1000, 1000)));
  auto at = [&](std::uint32_t x) { return tile.rgb[(150 * 240 + x) * 3]; };
  EXPECT_LT(at(20), 60);
  EXPECT_GT(at(220), 190);
  EXPECT_LT(at(110), 60);
  EXPECT_GT(at(130), 190);
}

TEST(DescribeTiles, NotAPictureIsTheDecodeError) {
  const std::vector<std::uint8_t> junk{'n', 'o', 'p', 'e'};
  EXPECT_FALSE(reencode_jpeg(junk).has_value());
  EXPECT_FALSE(picture_to_jpeg(junk).has_value());
}

TEST(DescribeCache, NamesCountUpAndTheOldestGoFirst) {
  DescribeCache cache;
  EXPECT_EQ(cache.save_describe_picture({1, 2, 3}), "describe/0.jpg");
  EXPECT_EQ(cache.save_describe_picture({4}), "describe/1.jpg");
  ASSERT_TRUE(cache.describe_cache_get("0.jpg"));
  EXPECT_EQ(*cache.describe_cache_get("0.jpg"), (std::vector<std::uint8_t>{1, 2, 3}));
  EXPECT_FALSE(cache.describe_cache_get("describe/0.jpg"));
  EXPECT_FALSE(cache.describe_cache_get("9.jpg"));

  // A picture over the whole budget stays while it is the newest; a reader keeps its bytes.
  EXPECT_EQ(cache.save_describe_picture(std::vector<std::uint8_t>(DescribeCache::kBudget + 1)), "describe/2.jpg");
  EXPECT_FALSE(cache.describe_cache_get("0.jpg"));
  EXPECT_FALSE(cache.describe_cache_get("1.jpg"));
  TileBytes big = cache.describe_cache_get("2.jpg");
  ASSERT_TRUE(big);
  EXPECT_EQ(cache.save_describe_picture({5}), "describe/3.jpg");
  EXPECT_FALSE(cache.describe_cache_get("2.jpg"));
  EXPECT_EQ(big->size(), DescribeCache::kBudget + 1);
  EXPECT_TRUE(cache.describe_cache_get("3.jpg"));
}

TEST(PictureTiles, OneFileOnePairWhileCachedAndTheSchemeServesThem) {
  vz::test::TempDir dir;
  const fs::path file = dir.path() / "r1_1.png";
  const auto bytes = jpeg_of(320, 400);
  vz::test::write_text(file, std::string(bytes.begin(), bytes.end()));
  auto cache = std::make_shared<DescribeCache>();
  PictureTiles tiles(cache);

  auto first = tiles.describe_pictures(file);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->tile, "describe/0.jpg");
  EXPECT_EQ(first->frame, "describe/1.jpg");
  auto again = tiles.describe_pictures(dir.path() / "." / "r1_1.png");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->tile, first->tile);
  EXPECT_EQ(again->frame, first->frame);

  // The page loads them through the vzframe scheme.
  DescribeLookup lookup = [&](const std::string& key) { return cache->describe_cache_get(key); };
  FrameResponse served = describe_response(lookup, route_frame_path("/describe/1.jpg").key);
  EXPECT_EQ(served.status, 200);
  EXPECT_EQ(decode_picture(served.body)->width, 320u);
  EXPECT_EQ(describe_response(lookup, route_frame_path("/describe/7.jpg").key).status, 404);

  // Once one copy is evicted the file gets a new pair.
  (void)cache->save_describe_picture(std::vector<std::uint8_t>(DescribeCache::kBudget));
  auto fresh = tiles.describe_pictures(file);
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->tile, "describe/3.jpg");
  EXPECT_EQ(fresh->frame, "describe/4.jpg");

  EXPECT_FALSE(tiles.describe_pictures(dir.path() / "missing.png"));
  vz::test::write_text(dir.path() / "junk.png", "junk");
  EXPECT_FALSE(tiles.describe_pictures(dir.path() / "junk.png"));
}

}  // namespace
}  // namespace vz::app
