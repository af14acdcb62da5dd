#pragma once
// The voice commands: choosing and editing a voice, "Hear yourself", the voice analysis. The
// shell's catalogue (shell/src/command_catalogue.cpp) points at these bodies.
#include "vz/app/commands/command.h"

namespace vz::app {

void cmd_choose_voice(CommandCall& c);
void cmd_edit_voice(CommandCall& c);
void cmd_nudge_voice(CommandCall& c);
void cmd_voice_monitor(CommandCall& c);
void cmd_voice_analysis_watch(CommandCall& c);
void cmd_analyze_voice(CommandCall& c);

}  // namespace vz::app
