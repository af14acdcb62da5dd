#pragma once
// Picking a colour anywhere on the screen (X11): the pointer and keyboard are grabbed with a
// crosshair; a left click reads the pixel under the pointer. Escape, a right click, a lost grab,
// 60 seconds or the picker's destruction answer none. The grab is always released and every pick
// answers exactly once.
#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace vz::shell {

// A sampled colour in sRGB, components nominally 0..1.
struct Rgb {
  double r = 0, g = 0, b = 0;
};

// "#rrggbb" in lower-case hex: each component clamped to 0..1 (NaN passes the clamp), times 255,
// rounded half away from zero (NaN gives 0), at most 255.
std::string color_hex(const Rgb& color);

class X11ColorPicker {
 public:
  explicit X11ColorPicker(std::chrono::milliseconds limit = std::chrono::seconds(60)) : limit_(limit) {}

  // Starts one pick with its own grab; `handler` gets the colour or none, once. Main thread. When
  // the grab can't be taken the handler gets none at once.
  void show_sampler(std::function<void(std::optional<Rgb>)> handler);

 private:
  std::chrono::milliseconds limit_;
};

}  // namespace vz::shell
