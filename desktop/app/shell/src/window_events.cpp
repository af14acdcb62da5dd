// The main window's events: focus, and a close that only hides the window.
#include "vz/app/shell/setup.h"
#include "vz/app/state/voice_analysis.h"
#include "vz/app/devices/voice_services.h"

namespace vz::app {

bool on_window_event(App& app, SetupShell& shell, const WindowEvent& event) {
  if (event.label != "main") return false;
  switch (event.kind) {
    case WindowEventKind::kFocused:
    case WindowEventKind::kUnfocused: app.window_focused.store(event.kind == WindowEventKind::kFocused); return false;
    case WindowEventKind::kCloseRequested:
      // The app keeps running in the tray: the window only hides.
      if (!shell.hide_main_window()) return true;
      if (app.backend) app.backend->set_window_shown(false);
      (void)output_monitor(false);
      set_voice_analysis_watch(false);
      shell.sync_activation_policy();
      return true;
    case WindowEventKind::kOther: return false;
  }
  return false;
}

}  // namespace vz::app
