#pragma once
// The tray's rows and when to rebuild them. The menu key ("[true,null]", "[false,\"1.2.0\"]")
// holds everything the menu shows except the language; a rebuild whose key equals the last one
// makes no call to the port.
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "vz/core/main_queue.h"
#include "vz/tray/tray_port.h"

namespace vz::tray {

// The message text of an id in the current language (the app's `t`).
using Translate = std::function<std::string(const std::string& id)>;

std::string menu_key(bool enabled, const std::optional<std::string>& ready_version);

// The rows top to bottom: open, toggle, settings, separator, the disabled version row, restart
// (only with a ready version), separator, quit.
std::vector<TrayItem> menu_rows(bool enabled, const std::optional<std::string>& ready_version,
                                const std::string& app_version, const Translate& t);

// "Vesmor" while the effects are on, "Vesmor (paused)" otherwise.
std::string tray_title(bool enabled);

class TrayMenu {
 public:
  // `port` is used on the main thread only; `queue` carries rebuilds asked for elsewhere.
  TrayMenu(TrayPort& port, vz::core::MainQueue& queue, std::function<bool()> on_main_thread, std::string app_version,
           Translate t);

  // Brings the menu, icon and title in line. An unchanged key makes no port call. On the main
  // thread the rebuild runs now and its first failing call's error is returned; elsewhere it is
  // queued (the newest key's menu is the one that stays) and success is returned. The new key is
  // stored before any port call, so a failed state is not retried by the same key.
  std::expected<void, std::string> build_menu(bool enabled, const std::optional<std::string>& ready_version);

 private:
  std::expected<void, std::string> apply(bool enabled, const std::optional<std::string>& ready_version);

  TrayPort& port_;
  vz::core::MainQueue& queue_;
  std::function<bool()> on_main_thread_;
  std::string app_version_;
  Translate t_;
  std::mutex key_mutex_;
  std::string key_;
  unsigned long generation_ = 0;  // of the newest key, under key_mutex_
};

}  // namespace vz::tray
