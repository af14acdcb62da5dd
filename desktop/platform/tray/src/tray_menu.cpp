#include "vz/tray/tray_menu.h"

#include "vz/core/json.h"

namespace vz::tray {

std::string menu_key(bool enabled, const std::optional<std::string>& ready_version) {
  std::string key = enabled ? "[true," : "[false,";
  if (ready_version) {
    try {
      key += vz::core::to_compact_json(vz::core::Json(*ready_version));
    } catch (...) {
      key += "null";
    }
  } else {
    key += "null";
  }
  return key + "]";
}

std::vector<TrayItem> menu_rows(bool enabled, const std::optional<std::string>& ready_version,
                                const std::string& app_version, const Translate& t) {
  std::vector<TrayItem> rows = {
      {"open", t("menu-open"), true, "", false},
      {"toggle", t(enabled ? "menu-pause" : "menu-resume"), true, "CmdOrCtrl+Shift+E", false},
      {"settings", t("menu-settings"), true, "CmdOrCtrl+,", false},
      {"", "", true, "", true},
      {"version", "Vesmor " + app_version, false, "", false},
  };
  if (ready_version) rows.push_back({"restart", t("menu-restart"), true, "", false});
  rows.push_back({"", "", true, "", true});
  rows.push_back({"quit", t("menu-quit"), true, "CmdOrCtrl+Q", false});
  return rows;
}

std::string tray_title(bool enabled) { return enabled ? "Vesmor" : "Vesmor (paused)"; }

TrayMenu::TrayMenu(TrayPort& port, vz::core::MainQueue& queue, std::function<bool()> on_main_thread,
                   std::string app_version, Translate t)
    : port_(port),
      queue_(queue),
      on_main_thread_(std::move(on_main_thread)),
      app_version_(std::move(app_version)),
      t_(std::move(t)) {}

std::expected<void, std::string> TrayMenu::build_menu(bool enabled, const std::optional<std::string>& ready_version) {
  std::string key = menu_key(enabled, ready_version);
  unsigned long generation;
  {
    std::lock_guard lock(key_mutex_);
    if (key == key_) return {};
    key_ = std::move(key);
    generation = ++generation_;
  }
  if (on_main_thread_()) return apply(enabled, ready_version);
  // The lock is not held while the main thread works; a rebuild overtaken by a newer key is
  // skipped, so the newest menu is the one that stays.
  queue_.post([this, enabled, ready_version, generation] {
    {
      std::lock_guard lock(key_mutex_);
      if (generation != generation_) return;
    }
    (void)apply(enabled, ready_version);
  });
  return {};
}

std::expected<void, std::string> TrayMenu::apply(bool enabled, const std::optional<std::string>& ready_version) {
  if (auto done = port_.set_menu(menu_rows(enabled, ready_version, app_version_, t_)); !done) return done;
  if (auto done = port_.set_icon(enabled); !done) return done;
  return port_.set_title(tray_title(enabled));
}

}  // namespace vz::tray
