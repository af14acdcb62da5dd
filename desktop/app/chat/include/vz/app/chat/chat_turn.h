#pragma once
// One message of the user to a look's coach, and the retry of one that failed: the chat read and
// changed in two short passes, the coach asked between them with no lock held, one usage line.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vz/app/chat/chat_view.h"
#include "vz/collect/cloud/ai.h"

namespace vz::app {

class Describer;

// The clocks of the usage line; tests fix them.
struct TurnClock {
  std::function<std::uint64_t()> unix_seconds;                    // default: the wall clock
  std::function<std::chrono::steady_clock::time_point()> steady;  // default: the monotonic clock
};

struct TurnServices {
  ChatStore& store;
  Describer& describer;
  std::shared_ptr<vz::collect::VoiceCloud> voices;  // new voices need its signed-in account
  TurnClock clock = {};
};

struct TurnResult {
  ChatView view;
  std::optional<std::string> lens;  // the reply's shade, "" to take the lens off
};

// The send's words and picture (a data URL), the look's shade before the turn and the page's
// traits. An empty `id` is no id.
struct TurnInput {
  std::string words;
  std::string id;
  std::string lens;
  std::optional<std::string> reference;
  std::optional<std::vector<std::string>> traits;
};

std::expected<TurnResult, std::string> chat_turn(const TurnServices& services, const std::string& look,
                                                 const TurnInput& input);

// A reference the turn takes: an empty text counts as none; otherwise a JPEG or PNG data URL of at
// most 6 MiB, not decoded here. The error is chat-reference-bad.
std::expected<std::optional<std::string>, std::string> check_reference(const std::optional<std::string>& reference);

// When the chat ends with the user's message and the coach's error line: that message sent again
// (the two lines removed unless a round was made after them). Otherwise the view unchanged.
std::expected<TurnResult, std::string> chat_retry_turn(const TurnServices& services, const std::string& look,
                                                       const std::string& id, const std::string& lens);

}  // namespace vz::app
