#pragma once
// The guided recording's commands: shots and capture, the coach and speech, the approval, the gaps,
// the eye takes. The shell's catalogue (shell/src/command_catalogue.cpp) points at these bodies.
#include "vz/app/commands/command.h"

namespace vz::app {

void cmd_capture_shots(CommandCall& c);
void cmd_capture_for(CommandCall& c);
void cmd_capture_cells(CommandCall& c);
void cmd_adhoc_start(CommandCall& c);
void cmd_adhoc_dismiss(CommandCall& c);
void cmd_onboard_go(CommandCall& c);
void cmd_capture_start(CommandCall& c);
void cmd_capture_pause(CommandCall& c);
void cmd_capture_cut(CommandCall& c);
void cmd_capture_done(CommandCall& c);
void cmd_capture_stop(CommandCall& c);
void cmd_onboard_later(CommandCall& c);
void cmd_shot_begin(CommandCall& c);
void cmd_get_coach(CommandCall& c);
void cmd_shot_summary(CommandCall& c);
void cmd_shot_end(CommandCall& c);
void cmd_say(CommandCall& c);
void cmd_approve_open(CommandCall& c);
void cmd_approve_draw(CommandCall& c);
void cmd_approve_redo(CommandCall& c);
void cmd_approve_fix(CommandCall& c);
void cmd_approve_swap(CommandCall& c);
void cmd_get_gaps(CommandCall& c);
void cmd_fill_count(CommandCall& c);
void cmd_eyes_open(CommandCall& c);
void cmd_eye_take_begin(CommandCall& c);
void cmd_eye_take_mark(CommandCall& c);
void cmd_eye_take_end(CommandCall& c);
void cmd_eye_take_keep(CommandCall& c);
void cmd_eyes_done(CommandCall& c);
void cmd_shutter(CommandCall& c);

}  // namespace vz::app
