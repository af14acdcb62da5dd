#pragma once
// Light or dark for our windows (GTK's prefer-dark-theme setting), or the desktop's own choice.
// Main thread only.
namespace vz::shell {

enum class ColorScheme { kLight, kDark, kSystem };

class GtkAppearance {
 public:
  // Remembers the desktop's value, which kSystem puts back.
  GtkAppearance();
  void set_appearance(ColorScheme scheme);

 private:
  bool desktop_prefers_dark_ = false;
};

}  // namespace vz::shell
