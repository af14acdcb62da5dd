#pragma once
// The tray on Linux desktops: an AppIndicator (StatusNotifierItem) with a GtkMenu. It has no
// icon rectangle and no tooltip; the title stands in for the tooltip. Main thread only.
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "vz/tray/tray_port.h"

typedef struct _GtkMenu GtkMenu;

namespace vz::tray {

class IndicatorTray final : public TrayPort {
 public:
  using ItemHandler = std::function<void(const std::string& id)>;

  // Writes the two pictures into `icon_folder` (created when missing) and makes the indicator
  // "main" with the running picture. Fails when the folder or a picture can't be written.
  [[nodiscard]] static std::expected<std::unique_ptr<IndicatorTray>, std::string> create(
      const std::filesystem::path& icon_folder, ItemHandler on_item);
  ~IndicatorTray() override;

  std::expected<void, std::string> set_menu(const std::vector<TrayItem>& items) override;
  std::expected<void, std::string> set_icon(bool running) override;
  std::expected<void, std::string> set_title(const std::string& title) override;

  GtkMenu* menu() const;  // the menu now shown (for tests)

 private:
  struct Impl;
  explicit IndicatorTray(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// "CmdOrCtrl+Shift+E" in GTK's accelerator syntax ("<Primary><Shift>E"); "" for "".
std::string gtk_accelerator(const std::string& accelerator);

}  // namespace vz::tray
