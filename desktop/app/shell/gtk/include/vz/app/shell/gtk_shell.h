#pragma once
// The product's shell: GTK 3 with the WebKitGTK main window, the AppIndicator tray, the XDG
// autostart entry, the X11 colour picker and xdg-open.
#include <expected>
#include <memory>
#include <string>

#include "vz/app/shell/run.h"

namespace vz::app {

// Initialises GTK and builds the main window (hidden) with its page, bridge and schemes. Main
// thread. Fails when there is no display.
std::expected<std::shared_ptr<AppShell>, std::string> build_gtk_shell(ShellConfig& config, Application& application,
                                                                      vz::shell::GlibMainQueue& queue,
                                                                      vz::shell::EventLoop& loop);

}  // namespace vz::app
