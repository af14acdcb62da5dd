#pragma once
// The coach's one question to the language-model service: the request body, the completion's
// content, the validated reply, the voice requests the words themselves give away.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vz/app/state/chat_file.h"
#include "vz/core/json.h"

namespace vz::app {

class Describer;

struct CoachReply {
  std::string text;  // never empty
  std::vector<Transform> transforms;
  std::string picture;
  std::string other;
  std::string voice;       // at most 1000 characters
  std::string voice_name;  // at most 40 characters
  std::string model;
  double cost = 0;
  std::optional<std::string> lens;  // a shade name, or "" to take the lens off
  std::optional<std::string> kind;  // "look" or "voice"
  bool redo = false;
  bool sides = false;
};

// What a turn hands the coach besides the conversation.
struct CoachAsk {
  std::string words;                               // trimmed
  std::string lens;                                // the look's shade before the turn
  std::optional<std::string> reference;            // a data URL
  std::string voice;                               // the last voice round's brief
  std::optional<std::vector<std::string>> traits;  // as the page sent them
};

// The request body: history, transforms, words, lang, lens, voice, then reference and traits
// when there are any.
vz::core::Json coach_body(const std::vector<Msg>& history, const std::vector<Transform>& current, const CoachAsk& ask);

// Asks the coach; every failure is one user text. Blocking: the blocking pool only.
std::expected<CoachReply, std::string> ask_coach(Describer& describer, const std::vector<Msg>& history,
                                                 const std::vector<Transform>& current, const CoachAsk& ask);

struct Completion {
  vz::core::Json content;
  double cost = 0;
};

// The JSON the model wrote in "/choices/0/message/content" (fences removed) and "/usage/cost".
std::expected<Completion, std::string> parse_completion(const vz::core::Json& answer);

// The model's reply object, every member checked; a non-object reads as empty.
CoachReply read_coach_reply(const vz::core::Json& content);

// The text of a non-200 answer.
std::string coach_status_error(std::uint16_t status, const vz::core::Json& answer);

// The words ask about the voice: a voice word anywhere, or a short follow-up without a look word
// while the last voice round is the current one.
bool is_voice_request(std::string_view words, bool current_round);

// The voice reply that replaces a reply without a kind when the words ask about the voice.
CoachReply voice_override(CoachReply reply, const std::string& brief, const std::string& words,
                          const std::vector<Transform>& current);

}  // namespace vz::app
