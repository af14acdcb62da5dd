#include "vz/shell/appearance.h"

#include <gtk/gtk.h>

namespace vz::shell {

GtkAppearance::GtkAppearance() {
  gboolean dark = FALSE;
  g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
  desktop_prefers_dark_ = dark;
}

void GtkAppearance::set_appearance(ColorScheme scheme) {
  const gboolean dark = scheme == ColorScheme::kDark || (scheme == ColorScheme::kSystem && desktop_prefers_dark_);
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", dark, nullptr);
}

}  // namespace vz::shell
