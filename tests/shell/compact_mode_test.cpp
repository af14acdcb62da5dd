#include "vz/shell/compact_mode.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vz::shell {
namespace {

std::string text(double v) {
  std::string s = std::to_string(v);
  s.erase(s.find_last_not_of('0') + 1);
  if (s.back() == '.') s.pop_back();
  return s;
}

// Records every operation; reads answer what the test sets.
class FakeWindow final : public CompactWindow {
 public:
  bool is_visible() override { return visible; }
  bool is_fullscreen() override { return fullscreen; }
  void set_fullscreen(bool on) override {
    calls.push_back(on ? "fullscreen" : "leave fullscreen");
    fullscreen = on;
  }
  bool is_maximized() override { return maximized; }
  void set_maximized(bool on) override {
    calls.push_back(on ? "maximize" : "unmaximize");
    maximized = on;
  }
  std::optional<Point> outer_position() override { return position; }
  std::optional<std::pair<double, double>> inner_size() override { return size; }
  std::optional<std::pair<std::int32_t, std::int32_t>> outer_size() override {
    if (!size) return std::nullopt;
    return std::pair(std::int32_t(size->first), std::int32_t(size->second));
  }
  std::optional<double> scale_factor() override { return scale; }
  std::optional<std::vector<IntRect>> displays() override { return std::vector<IntRect>{{0, 0, 3840, 2160}}; }
  void set_window_buttons(bool show) override { calls.push_back(show ? "buttons" : "no buttons"); }
  void set_maximizable(bool on) override { calls.push_back(on ? "maximizable" : "not maximizable"); }
  void set_resizable(bool on) override { calls.push_back(on ? "resizable" : "not resizable"); }
  void set_min_size(double w, double h) override { calls.push_back("min " + text(w) + "x" + text(h)); }
  void set_size(double w, double h) override {
    calls.push_back("size " + text(w) + "x" + text(h));
    if (scale) size = std::pair(w * *scale, h * *scale);
  }
  void move_to(Point p) override {
    calls.push_back("move " + std::to_string(p.x) + "," + std::to_string(p.y));
    position = p;
  }
  void center() override { calls.push_back("center"); }
  bool place_under_tray() override {
    calls.push_back("under tray?");
    return false;
  }
  void set_activation_policy(ActivationPolicy policy) override {
    calls.push_back(policy == ActivationPolicy::kRegular ? "regular" : "accessory");
  }
  void show_and_focus() override { calls.push_back("show+focus"); }

  std::vector<std::string> take() { return std::exchange(calls, {}); }

  bool visible = true, fullscreen = false, maximized = false;
  std::optional<Point> position = Point{200, 100};
  std::optional<std::pair<double, double>> size = std::pair(2560.0, 1760.0);
  std::optional<double> scale = 2.0;
  std::vector<std::string> calls;
};

using Calls = std::vector<std::string>;

class CompactModeTest : public testing::Test {
 protected:
  void apply(bool compact, bool fullscreen_request = false) {
    apply_compact(state_, window_, compact, [&] { return fullscreen_request; });
  }
  CompactState state_;
  FakeWindow window_;
};

TEST_F(CompactModeTest, EnteringFromMaximisedFullScreenSavesTheFrameAndKeepsTheRightEdge) {
  window_.fullscreen = true;
  window_.maximized = true;
  apply(true);
  EXPECT_EQ(window_.take(), (Calls{"leave fullscreen", "unmaximize", "no buttons", "not maximizable", "not resizable",
                                   "min 340x271", "size 340x271", "under tray?",
                                   // 200 + 2 x (1280 - 340): the right edge stays
                                   "move 2080,100", "accessory", "show+focus"}));
  auto s = state_.lock();
  ASSERT_TRUE(s);
  EXPECT_TRUE((*s)->applied);
  EXPECT_TRUE((*s)->saved);
  EXPECT_EQ((*s)->saved_size, std::pair(1280.0, 880.0));
}

TEST_F(CompactModeTest, LeavingRestoresTheSavedFrameOrCentresTheNormalSize) {
  apply(true);
  window_.take();
  apply(false);
  EXPECT_EQ(window_.take(), (Calls{"resizable", "maximizable", "size 1280x880", "min 960x680", "move 200,100",
                                   "buttons", "regular", "show+focus"}));

  // Without a readable frame nothing is saved: the normal size comes back centred.
  window_.scale = std::nullopt;
  apply(true);
  window_.take();
  window_.scale = 2.0;
  apply(false);
  EXPECT_EQ(window_.take(), (Calls{"resizable", "maximizable", "size 1280x880", "min 960x680", "center", "buttons",
                                   "regular", "show+focus"}));
}

TEST_F(CompactModeTest, UnchangedFormAndPolicyTouchNothing) {
  apply(false);
  EXPECT_EQ(window_.take(), (Calls{"regular", "show+focus"})) << "the first sync always applies";
  apply(false);
  EXPECT_TRUE(window_.take().empty());
  window_.visible = false;
  sync_activation_policy(state_, window_);
  EXPECT_EQ(window_.take(), (Calls{"accessory"}));
}

TEST_F(CompactModeTest, FullScreenRequestWhileCompactKeepsTheCompactSizeAfterwards) {
  apply(true);
  window_.take();
  apply(true, true);
  EXPECT_EQ(window_.take(), (Calls{"fullscreen"}));
  apply(true, false);
  EXPECT_EQ(window_.take(), (Calls{"leave fullscreen"}));
}

TEST_F(CompactModeTest, FullScreenRequestRestoresTheNormalFrameAndRespectsAnEarlierFullScreen) {
  apply(false);
  window_.take();
  apply(false, true);
  EXPECT_EQ(window_.take(), (Calls{"fullscreen"}));
  window_.position = Point{-5000, 0};  // moved off screen while full screen
  apply(false, false);
  EXPECT_EQ(window_.take(), (Calls{"leave fullscreen", "size 1280x880", "move 200,100"}));

  // Already full screen when the request began: left as it was.
  window_.fullscreen = true;
  apply(false, true);
  apply(false, false);
  EXPECT_TRUE(window_.take().empty());
}

TEST_F(CompactModeTest, RefreshPlacesAHiddenCompactPanelAgain) {
  refresh_compact(state_, window_, true);
  EXPECT_TRUE(window_.take().empty());
  apply(true);
  window_.take();
  refresh_compact(state_, window_, false);
  EXPECT_TRUE(window_.take().empty());
  refresh_compact(state_, window_, true);
  EXPECT_EQ(window_.take(), (Calls{"under tray?"}));
}

TEST_F(CompactModeTest, KeepOnScreenCentresOnlyAWindowWhoseMiddleHalfIsOff) {
  keep_on_screen(window_);
  EXPECT_TRUE(window_.take().empty());
  window_.position = Point{-2000, 0};
  keep_on_screen(window_);
  EXPECT_EQ(window_.take(), (Calls{"center"}));
  window_.size = std::nullopt;
  keep_on_screen(window_);
  EXPECT_TRUE(window_.take().empty()) << "a failed read does nothing";
}

}  // namespace
}  // namespace vz::shell
