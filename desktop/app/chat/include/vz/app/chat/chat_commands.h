#pragma once
// The chat commands, the chat's voice making and the voice list. The shell's catalogue
// (shell/src/command_catalogue.cpp) points at these bodies.
#include "vz/app/commands/command.h"

namespace vz::app {

void cmd_chat_get(CommandCall& c);
void cmd_chat_pick(CommandCall& c);
void cmd_chat_keep(CommandCall& c);
void cmd_chat_reset(CommandCall& c);
void cmd_chat_take(CommandCall& c);
void cmd_chat_make(CommandCall& c);
void cmd_chat_copy(CommandCall& c);
void cmd_chat_voice_sample(CommandCall& c);
void cmd_chat_voice_pick(CommandCall& c);
void cmd_chat_voice_cancel(CommandCall& c);
void cmd_chat_voice_create(CommandCall& c);
void cmd_chat_voice_samples(CommandCall& c);
void cmd_chat_voice_ready(CommandCall& c);
void cmd_chat_send(CommandCall& c);
void cmd_chat_retry(CommandCall& c);
void cmd_chat_photo(CommandCall& c);
void cmd_chat_pictures(CommandCall& c);
void cmd_chat_refill(CommandCall& c);
void cmd_chat_sides(CommandCall& c);
void cmd_chat_resides(CommandCall& c);
void cmd_voice_list(CommandCall& c);
void cmd_voice_list_sample(CommandCall& c);

}  // namespace vz::app
