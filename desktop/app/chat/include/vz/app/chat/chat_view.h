#pragma once
// What every chat command answers: a read-only summary of a look's chat with its picture files
// made into picture keys, and a few flags computed from the rounds.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "vz/app/state/chat_file.h"
#include "vz/app/state/chat_store.h"
#include "vz/app/commands/command.h"

namespace vz::app {

struct RoundView {
  std::uint32_t round = 0;
  std::uint64_t after = 0;
  TileTree now;
  std::vector<std::optional<TileTree>> pics;
  std::optional<std::uint64_t> kept;
  std::optional<std::uint32_t> back;
};

struct VoiceRoundView {
  std::uint32_t round = 0;
  std::uint64_t after = 0;
  std::string name;
  std::vector<std::vector<std::uint8_t>> samples;  // each sample's bars
  bool wanted = false;
  std::optional<std::string> failed;
  std::optional<std::uint64_t> picked;
  std::optional<std::string> voice;
  std::uint64_t until = 0;
  bool refines = false;
  std::string about;
};

struct ChatView {
  std::string look;
  std::vector<Msg> messages;
  std::vector<Transform> transforms;
  std::optional<TileTree> now;
  std::vector<std::optional<TileTree>> pics;
  std::vector<RoundView> rounds;
  std::optional<std::uint32_t> on;
  std::optional<std::uint64_t> chosen;
  std::optional<std::uint64_t> kept;
  bool undo = false;
  std::optional<std::uint32_t> discarded;
  std::optional<std::uint64_t> back_to;
  bool stale = false;
  bool resides = false;
  std::vector<std::string> regions;
  bool making = false;
  bool hair = false;
  std::vector<VoiceRoundView> voice_rounds;
  std::vector<RoundIndex> filters;
  std::optional<RoundIndex> live;
};

// The view of a look's chat: the chat copied under the chats lock, its pictures resolved after.
// A look without a chat gives the view of an empty chat; nothing is written.
ChatView chat_view(ChatStore& store, const std::string& look);

std::string chat_view_json(const ChatView& view);

// The past round the user would go back to from the current one: the first with the current
// round's "base" and a valid kept picture; without a base, the latest valid one made no later
// than the current round.
std::optional<std::size_t> find_kept_round(const Chat& chat);

// Records the voice made for a voice round: "voice" of the first voice round numbered `round`.
void update_chat(ChatStore& store, const std::string& look, std::uint32_t round, const std::string& voice);

// Answers a chat command: the view as JSON, or the error text unchanged.
void reply_chat_command(ReplyHandle& reply, const std::expected<ChatView, std::string>& result);

}  // namespace vz::app
