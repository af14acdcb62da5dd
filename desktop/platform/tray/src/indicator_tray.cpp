#include "vz/tray/indicator_tray.h"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <system_error>

#include "vz/core/files.h"
#include "vz/tray/tray_icons.h"

namespace vz::tray {
namespace fs = std::filesystem;
namespace {

constexpr const char* kRunningIcon = "vesmor-tray-running";
constexpr const char* kPausedIcon = "vesmor-tray-paused";

std::expected<void, std::string> write_file(const fs::path& path, std::span<const std::uint8_t> bytes) {
  std::error_code error;
  fs::create_directories(path.parent_path(), error);
  if (error) return std::unexpected(path.parent_path().string() + ": " + error.message());
  GError* gerror = nullptr;
  if (!g_file_set_contents(path.c_str(), reinterpret_cast<const gchar*>(bytes.data()),
                           static_cast<gssize>(bytes.size()), &gerror)) {
    std::string text = path.string() + ": " + gerror->message;
    g_error_free(gerror);
    return std::unexpected(text);
  }
  return {};
}

}  // namespace

std::string gtk_accelerator(const std::string& accelerator) {
  std::string result;
  std::size_t start = 0;
  while (start <= accelerator.size() && !accelerator.empty()) {
    std::size_t plus = accelerator.find('+', start);
    // A trailing "+" is the key itself ("CmdOrCtrl++").
    if (plus == start && plus + 1 == accelerator.size()) plus = std::string::npos;
    std::string part = accelerator.substr(start, plus == std::string::npos ? std::string::npos : plus - start);
    if (plus == std::string::npos) {
      if (part == ",") part = "comma";
      if (part == "+") part = "plus";
      if (part == ".") part = "period";
      result += part;
      break;
    }
    if (part == "CmdOrCtrl" || part == "CommandOrControl" || part == "Ctrl" || part == "Control")
      result += "<Primary>";
    else if (part == "Shift")
      result += "<Shift>";
    else if (part == "Alt" || part == "Option")
      result += "<Alt>";
    else if (part == "Super" || part == "Cmd" || part == "Command")
      result += "<Super>";
    start = plus + 1;
  }
  return result;
}

struct IndicatorTray::Impl {
  AppIndicator* indicator = nullptr;
  GtkWidget* menu = nullptr;
  ItemHandler on_item;
  std::string icon_folder;
  std::string icon = kRunningIcon;
  std::string icon_description;
  std::string title;
  guint watcher_watch = 0;
  guint connect_check = 0;
  int remakes_left = kMaxRemakes;

  // When the tray host is already on the bus as the indicator starts, the library's own bus
  // lookup and its watch of the host's name finish in either order; when the watch wins it
  // never makes its proxy to the host and the item is never registered, so no icon shows.
  // Once the host is present an indicator still unconnected after a while is made again.
  static constexpr int kMaxRemakes = 5;
  static constexpr guint kConnectSeconds = 5;
  static constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";

  ~Impl() {
    if (connect_check) g_source_remove(connect_check);
    if (watcher_watch) g_bus_unwatch_name(watcher_watch);
    drop_indicator();
    if (menu) gtk_widget_destroy(menu);
  }

  bool make_indicator() {
    // An indicator the library failed to connect is never finalized and keeps its object paths
    // exported, so each one made again takes its own id.
    const std::string id = remakes_left == kMaxRemakes ? "main" : "main" + std::to_string(kMaxRemakes - remakes_left);
    indicator = app_indicator_new_with_path(id.c_str(), icon.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS,
                                            icon_folder.c_str());
    if (!indicator) return false;
    app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
    if (!icon_description.empty()) app_indicator_set_icon_full(indicator, icon.c_str(), icon_description.c_str());
    if (!title.empty()) app_indicator_set_title(indicator, title.c_str());
    if (menu) app_indicator_set_menu(indicator, GTK_MENU(menu));
    return true;
  }
  void drop_indicator() {
    if (!indicator) return;
    app_indicator_set_status(indicator, APP_INDICATOR_STATUS_PASSIVE);
    g_object_unref(indicator);
    indicator = nullptr;
  }
  void schedule_check() {
    if (!connect_check) connect_check = g_timeout_add_seconds(kConnectSeconds, &Impl::on_check, this);
  }

  static void on_watcher_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer data) {
    static_cast<Impl*>(data)->schedule_check();
  }
  static gboolean on_check(gpointer data) {
    auto* self = static_cast<Impl*>(data);
    self->connect_check = 0;
    gboolean connected = FALSE;
    if (self->indicator) g_object_get(self->indicator, "connected", &connected, nullptr);
    if (!connected && self->remakes_left > 0) {
      --self->remakes_left;
      self->drop_indicator();
      if (self->make_indicator()) self->schedule_check();
    }
    return G_SOURCE_REMOVE;
  }

  static void on_activate(GtkMenuItem* item, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "vz-id"));
    if (self->on_item && id) self->on_item(id);
  }
};

IndicatorTray::IndicatorTray(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
IndicatorTray::~IndicatorTray() = default;

std::expected<std::unique_ptr<IndicatorTray>, std::string> IndicatorTray::create(const fs::path& icon_folder,
                                                                                 ItemHandler on_item) {
  if (auto written = write_file(icon_folder / (std::string(kRunningIcon) + ".png"), running_icon_png()); !written)
    return std::unexpected(written.error());
  if (auto written = write_file(icon_folder / (std::string(kPausedIcon) + ".png"), paused_icon_png()); !written)
    return std::unexpected(written.error());
  auto impl = std::make_unique<Impl>();
  impl->on_item = std::move(on_item);
  impl->icon_folder = icon_folder.string();
  if (!impl->make_indicator()) return std::unexpected(std::string("the tray icon could not be made"));
  impl->watcher_watch = g_bus_watch_name(G_BUS_TYPE_SESSION, Impl::kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                         &Impl::on_watcher_appeared, nullptr, impl.get(), nullptr);
  return std::unique_ptr<IndicatorTray>(new IndicatorTray(std::move(impl)));
}

std::expected<void, std::string> IndicatorTray::set_menu(const std::vector<TrayItem>& items) {
  GtkWidget* menu = gtk_menu_new();
  for (const TrayItem& item : items) {
    GtkWidget* widget;
    if (item.separator) {
      widget = gtk_separator_menu_item_new();
    } else {
      widget = gtk_menu_item_new_with_label(item.label.c_str());
      gtk_widget_set_sensitive(widget, item.enabled);
      g_object_set_data_full(G_OBJECT(widget), "vz-id", g_strdup(item.id.c_str()), g_free);
      g_signal_connect(widget, "activate", G_CALLBACK(&Impl::on_activate), impl_.get());
      // Shown beside the label only: the shortcut is not bound.
      if (!item.accelerator.empty()) {
        guint key = 0;
        GdkModifierType mods{};
        gtk_accelerator_parse(gtk_accelerator(item.accelerator).c_str(), &key, &mods);
        GtkWidget* label = gtk_bin_get_child(GTK_BIN(widget));
        if (key && GTK_IS_ACCEL_LABEL(label)) gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label), key, mods);
      }
    }
    gtk_widget_show(widget);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), widget);
  }
  if (impl_->indicator) app_indicator_set_menu(impl_->indicator, GTK_MENU(menu));
  if (impl_->menu) gtk_widget_destroy(impl_->menu);
  impl_->menu = menu;
  return {};
}

std::expected<void, std::string> IndicatorTray::set_icon(bool running) {
  impl_->icon = running ? kRunningIcon : kPausedIcon;
  impl_->icon_description = running ? "Vesmor" : "Vesmor (paused)";
  if (impl_->indicator)
    app_indicator_set_icon_full(impl_->indicator, impl_->icon.c_str(), impl_->icon_description.c_str());
  return {};
}

std::expected<void, std::string> IndicatorTray::set_title(const std::string& title) {
  impl_->title = title;
  if (impl_->indicator) app_indicator_set_title(impl_->indicator, title.c_str());
  return {};
}

GtkMenu* IndicatorTray::menu() const { return impl_->menu ? GTK_MENU(impl_->menu) : nullptr; }

}  // namespace vz::tray
