#pragma once
// The places, call time and recent calls commands. The shell's catalogue
// (shell/src/command_catalogue.cpp) points at these bodies.
#include <string_view>

#include "vz/app/commands/command.h"

namespace vz::app {

// False for an id made only of dots (the empty one included), which a URL path would fold away.
bool place_id_usable(std::string_view id);

void cmd_get_places(CommandCall& c);
void cmd_get_calltime(CommandCall& c);
void cmd_delete_place(CommandCall& c);
void cmd_current_place(CommandCall& c);
void cmd_get_recent_calls(CommandCall& c);
void cmd_delete_recordings(CommandCall& c);

}  // namespace vz::app
