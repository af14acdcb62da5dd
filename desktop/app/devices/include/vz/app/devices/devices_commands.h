#pragma once
// The camera, engine, microphone and diagnostics commands. The shell's catalogue
// (shell/src/command_catalogue.cpp) points at these bodies.
#include "vz/app/commands/command.h"

namespace vz::app {

void cmd_turn_on_camera(CommandCall& c);
void cmd_refresh_cameras(CommandCall& c);
void cmd_select_camera(CommandCall& c);
void cmd_retry_camera(CommandCall& c);
void cmd_set_enabled(CommandCall& c);
void cmd_set_eye_contact(CommandCall& c);
void cmd_set_improve(CommandCall& c);
void cmd_set_call_quality(CommandCall& c);
void cmd_set_preview_active(CommandCall& c);
void cmd_refresh_microphones(CommandCall& c);
void cmd_select_microphone(CommandCall& c);
void cmd_get_stats(CommandCall& c);
void cmd_preview_report(CommandCall& c);
void cmd_bench(CommandCall& c);

}  // namespace vz::app
