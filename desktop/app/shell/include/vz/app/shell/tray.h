#pragma once
// The tray record and the tray's menu events. The rows and the rebuild rule are the tray
// library's; this side reads the App and the ready update and carries out the chosen items.
#include <expected>
#include <memory>
#include <string>

#include "vz/app/state/app_state.h"
#include "vz/tray/tray_menu.h"
#include "vz/tray/tray_port.h"

namespace vz::app {

struct Application;

// The tray icon "main" and its menu key (empty until the first rebuild).
struct Tray {
  std::shared_ptr<vz::tray::TrayPort> port;
  std::shared_ptr<vz::core::MainQueue> queue_keeper;  // where rebuilds from other threads go
  std::unique_ptr<vz::tray::TrayMenu> menu;
};

// The record for `port`: rebuilds run on the shell's main thread, texts come from `t`.
std::shared_ptr<Tray> make_tray_record(Application& application, std::shared_ptr<vz::tray::TrayPort> port);

// Brings the menu, icon and title in line with the snapshot's `enabled` and the ready update.
// Nothing before `Tray` is registered; an unchanged key makes no call.
std::expected<void, std::string> build_menu(Application& application, const StateSnapshot& snapshot);

// The tray's menu events: toggle, settings, open, restart and quit; other ids do nothing.
// Failures are dropped. Main thread.
void tray_handler(Application& application, const std::string& id);

}  // namespace vz::app
