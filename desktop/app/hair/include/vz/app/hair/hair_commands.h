#pragma once
// The hair commands: the hair recording, its job and the hair redo. The shell's catalogue
// (shell/src/command_catalogue.cpp) points at these bodies.
#include "vz/app/commands/command.h"

namespace vz::app {

void cmd_hair_redo(CommandCall& c);
void cmd_hair_redo_cancel(CommandCall& c);
void cmd_hair_record(CommandCall& c);
void cmd_hair_done(CommandCall& c);
void cmd_hair_cancel(CommandCall& c);
void cmd_hair_pick(CommandCall& c);
void cmd_hair_more(CommandCall& c);
void cmd_hair_retry(CommandCall& c);

}  // namespace vz::app
