#pragma once
// The tray icon and its menu, as the app drives it. The app builds the rows; the port shows them.
// Main thread only.
#include <expected>
#include <string>
#include <vector>

namespace vz::tray {

struct TrayItem {
  std::string id;  // handed to the item handler when chosen
  std::string label;
  bool enabled = true;
  std::string accelerator;  // shown beside the label only ("CmdOrCtrl+Shift+E"); empty: none
  bool separator = false;
  bool operator==(const TrayItem&) const = default;
};

class TrayPort {
 public:
  virtual ~TrayPort() = default;
  virtual std::expected<void, std::string> set_menu(const std::vector<TrayItem>& items) = 0;
  // The running picture when `running`, the paused one otherwise.
  virtual std::expected<void, std::string> set_icon(bool running) = 0;
  // Stands in for a tooltip, which indicators don't have.
  virtual std::expected<void, std::string> set_title(const std::string& title) = 0;
};

}  // namespace vz::tray
