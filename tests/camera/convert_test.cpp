#include "vz/camera/convert.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "fake_output.h"

namespace vz::camera {
namespace {

TEST(LetterboxRect, KeepsAspectCentred) {
  struct Row {
    int sw, sh, dw, dh;
    bool even;
    Rect want;
  };
  const Row rows[] = {
      {1920, 1080, 1280, 720, true, {0, 0, 1280, 720}},     {1280, 1024, 1920, 1080, false, {285, 0, 1350, 1080}},
      {1280, 1024, 1920, 1080, true, {284, 0, 1350, 1080}}, {1920, 800, 1920, 1080, false, {0, 140, 1920, 800}},
      {1, 1, 1280, 720, false, {280, 0, 720, 720}},         {8192, 1, 1920, 1080, true, {0, 538, 1920, 2}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.sw) + "x" + std::to_string(row.sh) + (row.even ? " even" : ""));
    EXPECT_EQ(letterbox_rect(row.sw, row.sh, row.dw, row.dh, row.even), row.want);
  }
}

// BT.709, video range, from full-range R, G, B.
void reference_yuv(double r, double g, double b, double& y, double& cb, double& cr) {
  const double luma = 0.2126 * r + 0.7152 * g + 0.0722 * b;
  y = 16 + 219.0 / 255.0 * luma;
  cb = 128 + 224.0 / 255.0 * (b - luma) / 1.8556;
  cr = 128 + 224.0 / 255.0 * (r - luma) / 1.5748;
}

TEST(ImageConverter, Bgra1080ToNv12At720MatchesAReference) {
  auto source = test::smooth_bgra(1920, 1080);
  const CameraFormat target{kPixel420v, 1280, 720};
  std::vector<std::uint8_t> bytes(packed_size(target));
  const ImageView out = packed_view(target, bytes.data());
  ImageConverter converter;
  ASSERT_TRUE(converter.transfer(source->image(), out));

  // The source sampled bilinearly at an output position (pixel centres aligned).
  auto sample = [&](double ox, double oy, int channel) {
    const double sx = std::clamp((ox + 0.5) * 1.5 - 0.5, 0.0, 1919.0);
    const double sy = std::clamp((oy + 0.5) * 1.5 - 0.5, 0.0, 1079.0);
    const int x0 = static_cast<int>(sx), y0 = static_cast<int>(sy);
    const int x1 = std::min(x0 + 1, 1919), y1 = std::min(y0 + 1, 1079);
    const double fx = sx - x0, fy = sy - y0;
    auto p = [&](int x, int y) { return source->bytes[(static_cast<std::size_t>(y) * 1920 + x) * 4 + channel]; };
    return (1 - fy) * ((1 - fx) * p(x0, y0) + fx * p(x1, y0)) + fy * ((1 - fx) * p(x0, y1) + fx * p(x1, y1));
  };
  int worst = 0;
  for (int y = 2; y < 718; y += 7) {
    for (int x = 2; x < 1278; x += 7) {
      double ry, rcb, rcr;
      reference_yuv(sample(x, y, 2), sample(x, y, 1), sample(x, y, 0), ry, rcb, rcr);
      worst = std::max(worst, static_cast<int>(std::lround(std::abs(out.planes[0][y * out.strides[0] + x] - ry))));
      if (x % 2 == 0 && y % 2 == 0) {
        // Chroma of the 2×2 block: its centre.
        double cy, ccb, ccr;
        reference_yuv(sample(x + 0.5, y + 0.5, 2), sample(x + 0.5, y + 0.5, 1), sample(x + 0.5, y + 0.5, 0), cy, ccb,
                      ccr);
        const std::uint8_t* uv = out.planes[1] + (y / 2) * out.strides[1] + x;
        worst = std::max(worst, static_cast<int>(std::lround(std::abs(uv[0] - ccb))));
        worst = std::max(worst, static_cast<int>(std::lround(std::abs(uv[1] - ccr))));
      }
    }
  }
  EXPECT_LE(worst, 2);
}

TEST(ImageConverter, Nv12BackToBgraAndBlackBars) {
  // A grey NV12 picture (Y 126 = mid grey in video range) into a wider BGRA picture: grey in
  // the middle, black bars at the sides.
  const CameraFormat source_format{kPixel420v, 640, 640};
  std::vector<std::uint8_t> source_bytes(packed_size(source_format));
  const ImageView source = packed_view(source_format, source_bytes.data());
  std::fill(source_bytes.begin(), source_bytes.begin() + 640 * 640, 126);
  std::fill(source_bytes.begin() + 640 * 640, source_bytes.end(), 128);
  const CameraFormat target{kPixelBGRA, 1280, 720};
  std::vector<std::uint8_t> bytes(packed_size(target));
  ImageConverter converter;
  ASSERT_TRUE(converter.transfer(source, packed_view(target, bytes.data())));
  auto pixel = [&](int x, int y) { return &bytes[(static_cast<std::size_t>(y) * 1280 + x) * 4]; };
  EXPECT_EQ(pixel(0, 360)[0], 0);
  EXPECT_EQ(pixel(1279, 0)[3], 255);
  EXPECT_NEAR(pixel(640, 360)[0], 128, 2);
  EXPECT_NEAR(pixel(640, 360)[2], 128, 2);

  // And into NV12 with bars: Y 16 and Cb Cr 128 outside.
  const CameraFormat nv12{kPixel420v, 1280, 720};
  std::vector<std::uint8_t> nv12_bytes(packed_size(nv12));
  const ImageView nv12_view = packed_view(nv12, nv12_bytes.data());
  ASSERT_TRUE(converter.transfer(source, nv12_view));
  EXPECT_EQ(nv12_view.planes[0][0], 16);
  EXPECT_EQ(nv12_view.planes[1][0], 128);
  EXPECT_NEAR(nv12_view.planes[0][360 * 1280 + 640], 126, 1);
}

TEST(ImageConverter, RefusesWhatIsNotOurs) {
  auto source = test::pattern_bgra(16, 16);
  std::vector<std::uint8_t> bytes(16 * 16 * 4);
  ImageView bad = packed_view(CameraFormat{fourcc("YUY2"), 16, 16}, bytes.data());
  ImageConverter converter;
  EXPECT_FALSE(converter.transfer(source->image(), bad));
  ImageView odd = packed_view(CameraFormat{kPixel420v, 15, 15}, bytes.data());
  EXPECT_FALSE(converter.transfer(source->image(), odd));
}

}  // namespace
}  // namespace vz::camera
