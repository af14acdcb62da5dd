#pragma once
// The account commands: the sign-in code, signing in and out, the year of birth. The shell's
// catalogue (shell/src/command_catalogue.cpp) points at these bodies.
#include "vz/app/commands/command.h"

namespace vz::app {

void cmd_send_code(CommandCall& c);
void cmd_sign_in(CommandCall& c);
void cmd_set_born(CommandCall& c);
void cmd_sign_out(CommandCall& c);

}  // namespace vz::app
