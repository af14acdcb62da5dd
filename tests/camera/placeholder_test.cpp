#include "vz/camera/placeholder.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

namespace vz::camera {
namespace {

struct Picture {
  Picture(int w, int h) : width(w), height(h), bytes(static_cast<std::size_t>(w) * h * 4) {}
  ImageView view() { return packed_view(CameraFormat{kPixelBGRA, width, height}, bytes.data()); }
  const std::uint8_t* at(int x, int y) const { return &bytes[(static_cast<std::size_t>(y) * width + x) * 4]; }
  void save(const std::string& name) {
    cairo_surface_t* surface =
        cairo_image_surface_create_for_data(bytes.data(), CAIRO_FORMAT_ARGB32, width, height, width * 4);
    cairo_surface_write_to_png(surface, (std::string(VZ_TEST_OUTPUT_DIR) + "/" + name).c_str());
    cairo_surface_destroy(surface);
  }
  int width;
  int height;
  std::vector<std::uint8_t> bytes;
};

Picture draw(int w, int h, bool icon, bool text) {
  Picture picture(w, h);
  PlaceholderStyle style;
  style.icon_png = icon ? VZ_CAMERA_ICON : "";
  style.web_address = "vesmor.example.com";
  style.draw_icon = icon;
  style.draw_text = text;
  draw_placeholder(picture.view(), style);
  return picture;
}

bool differs(const Picture& a, const Picture& b, int x, int y) {
  for (int c = 0; c < 3; ++c) {
    if (std::abs(a.at(x, y)[c] - b.at(x, y)[c]) > 24) return true;
  }
  return false;
}

class PlaceholderPicture : public ::testing::TestWithParam<std::pair<int, int>> {};

TEST_P(PlaceholderPicture, GradientCornersAndOpaquePixels) {
  const auto [w, h] = GetParam();
  Picture picture = draw(w, h, true, true);
  picture.save("placeholder_" + std::to_string(w) + "x" + std::to_string(h) + ".png");
  // Bytes are B, G, R, A.
  const std::uint8_t* top_left = picture.at(0, 0);
  const std::uint8_t* bottom_right = picture.at(w - 1, h - 1);
  EXPECT_NEAR(top_left[2], 243, 2);
  EXPECT_NEAR(top_left[1], 183, 2);
  EXPECT_NEAR(top_left[0], 174, 2);
  EXPECT_NEAR(bottom_right[2], 251, 2);
  EXPECT_NEAR(bottom_right[1], 225, 2);
  EXPECT_NEAR(bottom_right[0], 214, 2);
  int translucent = 0;
  for (std::size_t i = 3; i < picture.bytes.size(); i += 4) translucent += picture.bytes[i] != 255;
  EXPECT_EQ(translucent, 0);
}

TEST_P(PlaceholderPicture, TextIsMirroredAndSitsOnItsBaselines) {
  const auto [w, h] = GetParam();
  const Picture text = draw(w, h, false, true);
  const Picture gradient = draw(w, h, false, false);
  int ink = 0;
  int asymmetric = 0;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w / 2; ++x) {
      const bool left = differs(text, gradient, x, y);
      const bool right = differs(text, gradient, w - 1 - x, y);
      ink += left;
      asymmetric += left != right;
    }
  }
  ASSERT_GT(ink, 1000) << "no text was drawn";
  EXPECT_LT(asymmetric, ink / 20) << "the right block is not the left one's mirror image";

  // The last row of a line that holds at least 30 % of the line's ink is the one just above
  // its baseline; descenders hold far less.
  const PlaceholderLayout g = placeholder_layout(h);
  struct Line {
    const char* name;
    double baseline_up;
    double size;
  };
  const Line lines[] = {{"title", g.title_baseline, g.title_size},
                        {"tagline", g.tagline_baseline, g.small_size},
                        {"address", g.address_baseline, g.small_size},
                        {"instruction", g.instruction_baseline, g.instruction_size}};
  for (const Line& line : lines) {
    SCOPED_TRACE(line.name);
    const double baseline_down = h - line.baseline_up;
    const int top = static_cast<int>(baseline_down - line.size);
    const int bottom = static_cast<int>(baseline_down + 0.25 * line.size);
    std::vector<int> counts;
    for (int y = top; y <= bottom; ++y) {
      int count = 0;
      for (int x = 0; x < w / 2; ++x) count += differs(text, gradient, x, y);
      counts.push_back(count);
    }
    int most = 0;
    for (int c : counts) most = std::max(most, c);
    ASSERT_GT(most, 0);
    int last = top;
    for (int i = 0; i < static_cast<int>(counts.size()); ++i) {
      if (counts[i] * 10 >= most * 3) last = top + i;
    }
    EXPECT_NEAR(last + 1, baseline_down, 2.0);
  }
}

TEST_P(PlaceholderPicture, MissingIconLeavesTheGradient) {
  const auto [w, h] = GetParam();
  Picture with_icon = draw(w, h, true, true);
  Picture picture(w, h);
  PlaceholderStyle style;
  style.icon_png = std::string(VZ_TEST_OUTPUT_DIR) + "/no-such-icon.png";
  style.web_address = "vesmor.example.com";
  draw_placeholder(picture.view(), style);
  picture.save("placeholder_no_icon_" + std::to_string(w) + "x" + std::to_string(h) + ".png");
  const Picture gradient = draw(w, h, false, false);
  const double s = 0.22 * h;
  const int x0 = static_cast<int>((w - s) / 2);
  const int y0 = static_cast<int>((h - s) / 2);
  int changed = 0;
  int icon_pixels = 0;
  for (int y = y0; y < y0 + static_cast<int>(s); ++y) {
    for (int x = x0; x < x0 + static_cast<int>(s); ++x) {
      changed += differs(picture, gradient, x, y);
      icon_pixels += differs(with_icon, gradient, x, y);
    }
  }
  EXPECT_EQ(changed, 0);
  EXPECT_GT(icon_pixels, static_cast<int>(s * s / 4)) << "the icon was not drawn";
}

INSTANTIATE_TEST_SUITE_P(Sizes, PlaceholderPicture, ::testing::Values(std::pair{1920, 1080}, std::pair{1280, 720}),
                         [](const auto& info) {
                           return std::to_string(info.param.first) + "x" + std::to_string(info.param.second);
                         });

TEST(PlaceholderLayout, WorkedNumbersAt1080) {
  const PlaceholderLayout g = placeholder_layout(1080);
  EXPECT_NEAR(g.icon_side, 237.6, 1e-9);
  EXPECT_NEAR(g.small_size, 36, 1e-9);
  EXPECT_NEAR(g.title_size, 83.08, 0.01);
  EXPECT_NEAR(g.instruction_size, 28.42, 0.01);
  EXPECT_NEAR(g.title_baseline, 615.6, 1e-9);
  EXPECT_NEAR(g.tagline_baseline, 540.6, 1e-9);
  EXPECT_NEAR(g.address_baseline, 486.6, 1e-9);
  EXPECT_NEAR(g.instruction_baseline, 400.2, 1e-9);
}

}  // namespace
}  // namespace vz::camera
