#pragma once
// Picking a colour anywhere on the screen. Under X11 the pointer and keyboard are grabbed with a
// crosshair; a left click reads the pixel under the pointer. Escape, a right click, a lost grab,
// 60 seconds or the picker's destruction answer none. The grab is always released and every pick
// answers exactly once. Wayland lets no program grab the pointer: there the desktop portal's
// colour picker does the picking.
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

// The desktop portal's PickColor (org.freedesktop.portal.Screenshot). A cancelled pick, a portal
// that isn't there or doesn't answer within the limit, and a malformed answer all give none; a
// failure is logged once per pick.
class PortalColorPicker {
 public:
  // `bus_address` empty: the session bus.
  explicit PortalColorPicker(std::string bus_address = {}, std::chrono::milliseconds limit = std::chrono::seconds(60))
      : bus_address_(std::move(bus_address)), limit_(limit) {}

  // Starts one pick; `handler` gets the colour or none, once, on the main thread.
  void show_sampler(std::function<void(std::optional<Rgb>)> handler);

 private:
  std::string bus_address_;
  std::chrono::milliseconds limit_;
};

}  // namespace vz::shell
