#pragma once
// The window and appearance commands: light or dark, colour themes, a colour from the screen, the
// system settings and links, start at login, early updates, compact mode, quitting. The shell's
// catalogue (shell/src/command_catalogue.cpp) points at these bodies.
#include <cstddef>
#include <string>
#include <string_view>

#include "vz/app/commands/command.h"

namespace vz::app {

// "#rrggbb" from sRGB components: clamped to 0..1 (NaN counts as 0), times 255, rounded half away
// from zero, capped at 255.
std::string rgb_to_hex(double r, double g, double b);

// The stored form of a colour-theme name: Unicode White_Space trimmed, cut to 40 scalar values,
// trimmed again at the end.
std::string clean_palette_name(std::string_view name);

inline constexpr std::size_t kMaxPalettes = 24;
inline constexpr std::size_t kMaxPaletteIdBytes = 64;

void cmd_set_theme(CommandCall& c);
void cmd_set_palette(CommandCall& c);
void cmd_save_palette(CommandCall& c);
void cmd_delete_palette(CommandCall& c);
void cmd_pick_screen_color(CommandCall& c);
void cmd_open_camera_settings(CommandCall& c);
void cmd_open_mic_settings(CommandCall& c);
void cmd_open_link(CommandCall& c);
void cmd_set_launch_at_login(CommandCall& c);
void cmd_set_early_updates(CommandCall& c);
void cmd_set_compact(CommandCall& c);
void cmd_quit_app(CommandCall& c);

}  // namespace vz::app
