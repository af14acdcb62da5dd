// The face crop, the JPEG encoder and the turn test of the still pictures.
#include "vz/backend/still.h"

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <cmath>
#include <limits>

namespace vz::backend {
namespace {

struct Decoded {
  int width = 0, height = 0, subsampling = -1;
};

Decoded jpeg_header(const std::vector<uint8_t>& jpeg) {
  Decoded d;
  tjhandle handle = tjInitDecompress();
  int colorspace = 0;
  EXPECT_EQ(tjDecompressHeader3(handle, jpeg.data(), jpeg.size(), &d.width, &d.height, &d.subsampling, &colorspace), 0);
  tjDestroy(handle);
  return d;
}

std::vector<uint8_t> gray_picture(uint32_t w, uint32_t h) { return std::vector<uint8_t>(std::size_t{w} * h * 4, 128); }

// 478 points spread over the box, its four corners among them.
std::vector<std::array<float, 2>> box_landmarks(float left, float top, float right, float bottom) {
  std::vector<std::array<float, 2>> points(478);
  for (std::size_t i = 0; i < points.size(); ++i) {
    const float fx = static_cast<float>(i % 22) / 21.0f, fy = static_cast<float>(i / 22) / 21.0f;
    points[i] = {left + (right - left) * fx, top + (bottom - top) * std::min(fy, 1.0f)};
  }
  points[0] = {left, top};
  points[1] = {right, bottom};
  return points;
}

TEST(FaceCrop, SizesPositionsAndTheFaceBox) {
  struct Case {
    const char* name;
    uint32_t w, h;
    float left, top, right, bottom;
    double side, x;
    uint32_t n;
  };
  const Case cases[] = {
      {"400 high: the lower clamp", 1280, 720, 440, 160, 840, 560, 720, 280, 1024},
      {"1500 high: the upper clamp", 1920, 1080, 200, -300, 1700, 1200, 2700, -400, 2048},
      {"at the left edge", 640, 480, 0, 100, 200, 300, 360, -80, 1024},
      {"between the clamps", 1920, 1080, 300, 100, 1000, 800, 1260, 20, 1260},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto picture = gray_picture(c.w, c.h);
    auto crop = face_crop(picture, c.w, c.h, box_landmarks(c.left, c.top, c.right, c.bottom));
    ASSERT_TRUE(crop) << crop.error();
    std::vector<std::string> keys;
    for (const auto& [key, value] : crop->meta.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"frame_w", "frame_h", "x", "y", "side", "size", "face"}));
    EXPECT_EQ(crop->meta["frame_w"], c.w);
    EXPECT_EQ(crop->meta["frame_h"], c.h);
    EXPECT_EQ(crop->meta["side"].get<double>(), c.side);
    EXPECT_EQ(crop->meta["x"].get<double>(), c.x);
    EXPECT_EQ(crop->meta["size"], c.n);
    const Decoded jpeg = jpeg_header(crop->jpeg);
    EXPECT_EQ(jpeg.width, static_cast<int>(c.n));
    EXPECT_EQ(jpeg.height, static_cast<int>(c.n));
    EXPECT_EQ(jpeg.subsampling, TJSAMP_420);
  }
}

TEST(FaceCrop, ASquareFaceSitsAtTheSamePlaceWhateverItsSize) {
  for (float size : {50.0f, 300.0f, 900.0f}) {
    const auto picture = gray_picture(1920, 1080);
    auto crop = face_crop(picture, 1920, 1080, box_landmarks(100, 100, 100 + size, 100 + size));
    ASSERT_TRUE(crop) << crop.error();
    EXPECT_EQ(crop->meta["face"], core::Json::parse("[0.2222, 0.3056, 0.7778, 0.8611]")) << size;
  }
}

TEST(FaceCrop, BadInputIsAnErrorNotARead) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const auto picture = gray_picture(64, 48);
  const std::vector<std::array<float, 2>> all_nan(478, {nan, nan});
  auto no_box = face_crop(picture, 64, 48, all_nan);
  ASSERT_FALSE(no_box);
  EXPECT_EQ(no_box.error(), kNoFaceBoxText);
  EXPECT_EQ(face_crop(picture, 64, 48, {}).error(), kNoFaceBoxText);
  // Points with one NaN coordinate still count in the other.
  std::vector<std::array<float, 2>> half = box_landmarks(10, 10, 30, 30);
  half[5] = {nan, 40};
  auto partial = face_crop(picture, 64, 48, half);
  ASSERT_TRUE(partial) << partial.error();
  EXPECT_EQ(partial->meta["side"].get<double>(), 54.0) << "the box reaches y = 40";

  const std::vector<uint8_t> short_picture(64 * 48 * 4 - 1, 0);
  EXPECT_FALSE(face_crop(short_picture, 64, 48, box_landmarks(10, 10, 30, 30)));
  EXPECT_FALSE(face_crop(picture, 0, 48, box_landmarks(10, 10, 30, 30)));
  // A size whose byte count passes 2^64 is refused, not wrapped.
  EXPECT_FALSE(face_crop(picture, 0x80000000u, 0x80000000u, box_landmarks(10, 10, 30, 30)));
}

TEST(FaceCrop, OutsideThePictureRepeatsTheEdge) {
  // Left half black, right half white; a face at the left edge: the crop's left part is black.
  std::vector<uint8_t> picture(200 * 100 * 4, 0);
  for (uint32_t y = 0; y < 100; ++y) {
    for (uint32_t x = 100; x < 200; ++x) std::fill_n(&picture[(y * 200 + x) * 4], 4, 255);
  }
  auto crop = face_crop(picture, 200, 100, box_landmarks(0, 20, 40, 60));
  ASSERT_TRUE(crop) << crop.error();
  EXPECT_LT(crop->meta["x"].get<double>(), 0);
  tjhandle handle = tjInitDecompress();
  const int n = crop->meta["size"].get<int>();
  std::vector<uint8_t> rgb(std::size_t(n) * n * 3);
  ASSERT_EQ(tjDecompress2(handle, crop->jpeg.data(), crop->jpeg.size(), rgb.data(), n, 0, n, TJPF_RGB, 0), 0);
  tjDestroy(handle);
  EXPECT_LT(rgb[(std::size_t(n / 2) * n + 4) * 3], 8) << "left of the picture: its edge pixel, black";
}

TEST(EncodeJpeg, RefusesAWrongSizeAndAnEmptyPicture) {
  EXPECT_FALSE(encode_jpeg(std::vector<uint8_t>(10 * 10 * 3 - 1), 10));
  EXPECT_FALSE(encode_jpeg({}, 0));
  auto ok = encode_jpeg(std::vector<uint8_t>(16 * 16 * 3, 200), 16);
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(jpeg_header(*ok).width, 16);
}

TEST(TurnedStill, OnlyTheSignOfTheDirectionCounts) {
  struct Case {
    float direction, yaw;
    bool turned;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Case cases[] = {{-0.0f, -20, true}, {-0.0f, 20, false}, {0.0f, 20, true}, {0.0f, -20, false}, {1, 15, true},
                        {1, 14.9f, false},  {-3, -15, true},    {nan, 40, false}, {nan, -40, false},  {5, nan, false}};
  for (const Case& c : cases) {
    EXPECT_EQ(turned_enough(c.direction, c.yaw), c.turned) << c.direction << " " << c.yaw;
  }
}

TEST(Rounded, HalvesAwayFromZeroAndNullWhenNotFinite) {
  EXPECT_EQ(rounded(0.25, 1), 0.3);
  EXPECT_EQ(rounded(-0.25, 1), -0.3);
  EXPECT_EQ(rounded(0.22222, 4), 0.2222);
  EXPECT_TRUE(rounded(std::numeric_limits<double>::infinity(), 1).is_null());
}

}  // namespace
}  // namespace vz::backend
