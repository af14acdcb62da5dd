#pragma once
// Moving a chat's picture rounds between the current slot and the past, resetting the working
// edits from a round, and putting a made filter's model on a look.
#include <cstddef>
#include <expected>
#include <memory>
#include <string>

#include "vz/app/state/chat_file.h"

namespace vz::app {

struct App;

// Archives the current round (to the end of "past" when it has a crop, else it is dropped) and
// leaves an empty round current.
void push_chat_round(Chat& chat);

// Resets the working edits from the current round: kept 0 empties them; otherwise a round with
// edits gives its own; a round without edits leaves them as they are.
void restore_round_edits(Chat& chat);

// Makes past round `index` (below past's length) current again; the current round is archived.
void reopen_chat_round(Chat& chat, std::size_t index);

// Selects a made filter's model on a look ("face.shape.amount" 100, "face.shape.model" the
// model), with one undo step on the current look, and ends with the push step. Takes the App
// lock: call it without the chat locks.
std::expected<void, std::string> apply_filter_model(const std::shared_ptr<App>& app, const std::string& look,
                                                    const std::string& model);

}  // namespace vz::app
