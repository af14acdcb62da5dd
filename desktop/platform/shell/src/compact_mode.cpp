#include "vz/shell/compact_mode.h"

#include <cstdlib>

#include "vz/core/log.h"

namespace vz::shell {
namespace {

CompactState::Guard lock_or_die(CompactState& state) {
  auto guard = state.lock();
  if (!guard) {
    vz::core::log_line(vz::core::kAppLog, std::string("compact window: ") + std::string(guard.error().message()));
    std::abort();
  }
  return std::move(*guard);
}

struct Frame {
  Point position;
  std::pair<double, double> size;  // points
  double scale;
};

// Position, inner size in points and scale, when all three can be read (a scale that is not a
// positive number counts as unreadable).
std::optional<Frame> read_frame(CompactWindow& window) {
  auto position = window.outer_position();
  auto size = window.inner_size();
  auto scale = window.scale_factor();
  if (!position || !size || !scale || !(*scale > 0)) return std::nullopt;
  return Frame{*position, {size->first / *scale, size->second / *scale}, *scale};
}

void enter(CompactFields& s, CompactWindow& window) {
  if (window.is_fullscreen()) window.set_fullscreen(false);
  if (window.is_maximized()) window.set_maximized(false);
  if (auto frame = read_frame(window)) {
    s.saved = true;
    s.saved_position = frame->position;
    s.saved_size = frame->size;
  }
  window.set_window_buttons(false);
  window.set_maximizable(false);
  window.set_resizable(false);
  window.set_min_size(kCompactWidth, kCompactHeight);
  window.set_size(kCompactWidth, kCompactHeight);
  if (window.place_under_tray()) return;
  auto scale = window.scale_factor();
  if (s.saved && scale && *scale > 0) window.move_to(right_edge_position(s.saved_position, s.saved_size.first, *scale));
}

void leave(CompactFields& s, CompactWindow& window) {
  window.set_resizable(true);
  window.set_maximizable(true);
  const bool had_frame = std::exchange(s.saved, false);
  if (had_frame)
    window.set_size(s.saved_size.first, s.saved_size.second);
  else
    window.set_size(kNormalWidth, kNormalHeight);
  window.set_min_size(kNormalMinWidth, kNormalMinHeight);
  if (had_frame)
    window.move_to(s.saved_position);
  else
    window.center();
  window.set_window_buttons(true);
  keep_on_screen(window);
}

}  // namespace

void apply_compact(CompactState& state, CompactWindow& window, bool compact,
                   const std::function<bool()>& fullscreen_request) {
  {
    auto s = lock_or_die(state);
    if (compact != s->applied) {
      if (compact)
        enter(*s, window);
      else
        leave(*s, window);
      s->applied = compact;
    }

    const bool wanted = fullscreen_request && fullscreen_request();
    if (wanted && !s->auto_active) {
      if (window.is_fullscreen()) {
        s->auto_was_fullscreen = true;
        s->auto_saved = AutoSaved::kNotSaved;
        s->auto_active = true;
      } else {
        if (auto frame = read_frame(window)) {
          s->auto_saved = AutoSaved::kSaved;
          s->auto_position = frame->position;
          s->auto_size = frame->size;
        } else {
          s->auto_saved = AutoSaved::kNotSaved;
        }
        s->auto_was_fullscreen = false;
        s->auto_active = true;
        window.set_fullscreen(true);
      }
    } else if (!wanted && s->auto_active) {
      s->auto_active = false;
      const AutoSaved before = std::exchange(s->auto_saved, AutoSaved::kNone);
      if (before != AutoSaved::kNone && !s->auto_was_fullscreen) {
        window.set_fullscreen(false);
        if (before == AutoSaved::kSaved && !s->applied) {
          window.set_size(s->auto_size.first, s->auto_size.second);
          window.move_to(s->auto_position);
          keep_on_screen(window);
        }
      }
    }
  }
  sync_activation_policy(state, window);
}

void refresh_compact(CompactState& state, CompactWindow& window, bool hidden) {
  bool applied;
  {
    auto s = lock_or_die(state);
    applied = s->applied;
  }
  if (hidden && applied) window.place_under_tray();
}

void keep_on_screen(CompactWindow& window) {
  auto position = window.outer_position();
  auto size = window.outer_size();
  auto displays = window.displays();
  if (!position || !size || !displays) return;
  if (middle_half_off_screen({position->x, position->y, size->first, size->second}, *displays)) window.center();
}

void sync_activation_policy(CompactState& state, CompactWindow& window) {
  const bool visible = window.is_visible();
  ActivationPolicy wanted;
  {
    auto s = lock_or_die(state);
    wanted = visible && !s->applied ? ActivationPolicy::kRegular : ActivationPolicy::kAccessory;
    if (wanted == s->regular) return;
    s->regular = wanted;
  }
  window.set_activation_policy(wanted);
  if (visible) window.show_and_focus();
}

}  // namespace vz::shell
