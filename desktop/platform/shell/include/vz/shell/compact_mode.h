#pragma once
// The compact window: the main window switched between its normal frame and a small 340 x 271
// panel without decorations, plus the automatic full screen that a recording asks for, and the
// taskbar presence that follows the window. Main thread only; every window operation that fails
// is skipped and the next one runs.
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "vz/core/poison_lock.h"
#include "vz/shell/compact_geometry.h"

namespace vz::shell {

enum class ActivationPolicy { kUndecided, kRegular, kAccessory };
enum class AutoSaved { kNone, kSaved, kNotSaved };

struct CompactFields {
  bool applied = false;                  // the compact form is on the window
  bool saved = false;                    // a normal frame was saved on entering
  Point saved_position;                  // outer position, physical pixels
  std::pair<double, double> saved_size;  // inner size, points
  bool auto_active = false;              // the automatic full screen is on
  bool auto_was_fullscreen = false;
  AutoSaved auto_saved = AutoSaved::kNone;
  Point auto_position;
  std::pair<double, double> auto_size;
  ActivationPolicy regular = ActivationPolicy::kUndecided;
};

// Registered once with the managed state; a poisoned lock stops the process.
using CompactState = vz::core::Poisonable<CompactFields>;

// What the compact mode needs of the main window. Reads answer none when they fail.
class CompactWindow {
 public:
  virtual ~CompactWindow() = default;
  virtual bool is_visible() = 0;
  virtual bool is_fullscreen() = 0;
  virtual void set_fullscreen(bool on) = 0;
  virtual bool is_maximized() = 0;
  virtual void set_maximized(bool on) = 0;
  virtual std::optional<Point> outer_position() = 0;                              // physical pixels
  virtual std::optional<std::pair<double, double>> inner_size() = 0;              // physical pixels
  virtual std::optional<std::pair<std::int32_t, std::int32_t>> outer_size() = 0;  // physical
  virtual std::optional<double> scale_factor() = 0;
  virtual std::optional<std::vector<IntRect>> displays() = 0;  // physical pixels
  virtual void set_window_buttons(bool show) = 0;
  virtual void set_maximizable(bool on) = 0;
  virtual void set_resizable(bool on) = 0;
  virtual void set_min_size(double width, double height) = 0;  // points
  virtual void set_size(double width, double height) = 0;      // points
  virtual void move_to(Point position) = 0;                    // physical pixels
  virtual void center() = 0;
  // Moves the panel under the tray icon; false when the icon's place is unknown.
  virtual bool place_under_tray() = 0;
  virtual void set_activation_policy(ActivationPolicy policy) = 0;
  virtual void show_and_focus() = 0;
};

// Brings the window into the form `compact` asks for, then applies or ends the automatic full
// screen as `fullscreen_request` (read with the compact state locked) says, then follows with
// the taskbar presence.
void apply_compact(CompactState& state, CompactWindow& window, bool compact,
                   const std::function<bool()>& fullscreen_request);

// When the window was hidden and the compact form is on, the panel goes under the icon again.
void refresh_compact(CompactState& state, CompactWindow& window, bool hidden);

// Centres the window when the middle half of its frame is on no display.
void keep_on_screen(CompactWindow& window);

// Taskbar presence only while the normal window is visible; applied only when it changes.
void sync_activation_policy(CompactState& state, CompactWindow& window);

}  // namespace vz::shell
