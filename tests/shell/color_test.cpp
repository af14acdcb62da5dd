#include "vz/shell/color_picker.h"

#include <gtest/gtest.h>

#include <limits>

namespace vz::shell {
namespace {

TEST(ColorPicker, FormatsComponentsAsLowerCaseHex) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    Rgb color;
    const char* hex;
  };
  const Case cases[] = {
      {{1, 1, 1}, "#ffffff"},
      {{0, 0, 0}, "#000000"},
      {{0.5, 0.5, 0.5}, "#808080"},  // 127.5 rounds away from zero
      {{1, 136 / 255.0, 0}, "#ff8800"},
      {{-0.2, 1.7, 0.999}, "#00ffff"},    // clamped; 254.745 rounds up
      {{nan, 0.0019, 0.002}, "#000001"},  // NaN gives 0; 0.48 -> 0, 0.51 -> 1
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hex);
    EXPECT_EQ(color_hex(c.color), c.hex);
  }
}

}  // namespace
}  // namespace vz::shell
