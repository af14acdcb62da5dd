#include "vz/app/chat/chat_turn.h"

#include <cmath>
#include <variant>

#include "vz/app/state/chat_catalogue.h"
#include "vz/app/chat/chat_coach.h"
#include "vz/app/pictures/chat_pictures.h"
#include "vz/app/pictures/describer.h"
#include "vz/core/fluent.h"
#include "vz/core/unicode.h"

namespace vz::app {

using vz::core::Json;
using vz::core::t;
using vz::core::trim_white_space;

namespace {

constexpr std::size_t kMaxReferenceBytes = 6'291'456;
constexpr std::string_view kJpegPrefix = "data:image/jpeg;base64,";
constexpr std::string_view kPngPrefix = "data:image/png;base64,";

// What the first pass hands the coach.
struct Copies {
  std::vector<Msg> history;
  std::vector<Transform> current;
  std::string brief;
  std::optional<RoundIndex> previous_pick;
  bool current_round = false;
};
struct Repeat {};
using FirstPass = std::variant<Copies, Repeat, std::string>;

std::uint64_t wall_seconds(const TurnClock& clock) {
  if (clock.unix_seconds) return clock.unix_seconds();
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  return since.count() < 0
             ? 0
             : static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since).count());
}

std::chrono::steady_clock::time_point steady_now(const TurnClock& clock) {
  return clock.steady ? clock.steady() : std::chrono::steady_clock::now();
}

Msg coach_line(std::string text, bool err) { return Msg{Msg::Who::kUs, trim_white_space(text), std::nullopt, err}; }

// The coach's answer goes into the chat; the chat's edits and flags follow it.
void apply_reply(Chat& chat, const std::expected<CoachReply, std::string>& reply, bool voices_ready,
                 const Copies& copies, const std::string& trimmed) {
  if (!reply) {
    const std::string& e = reply.error();
    chat.messages.push_back(coach_line(e, !(is_chat_refusal(e) || e == t("chat-too-many-words"))));
    return;
  }
  if (reply->kind == "voice") {
    if (!voices_ready) {
      chat.messages.push_back(coach_line(t("voice-not-yet"), false));
      return;
    }
    chat.messages.push_back(coach_line(reply->text, false));
    chat.vseq += 1;
    VoiceRound round;
    round.round = chat.vseq;
    round.after = chat.messages.size();
    round.brief = reply->voice.empty() ? trimmed : reply->voice;
    round.name = reply->voice_name;
    round.from = copies.previous_pick;
    chat.voice_rounds.push_back(std::move(round));
    return;
  }
  chat.messages.push_back(coach_line(reply->text, false));
  if (reply->transforms != chat.transforms) {
    chat.transforms = clone_transforms(reply->transforms);
    chat.picture = reply->picture;
    chat.other = reply->other;
    chat.stale = true;
    chat.making = false;
  } else if (reply->sides && chat.chosen && *chat.chosen != 0 && (chat.current.turns[0] || chat.current.turns[1])) {
    chat.resides = true;
    chat.making = false;
  } else if (reply->redo && !reply->transforms.empty()) {
    if (!reply->picture.empty()) {
      chat.picture = reply->picture;
      chat.other = reply->other;
    }
    chat.stale = true;
    chat.making = false;
  }
}

Json usage_line(std::uint64_t secs, std::uint64_t ms, const std::expected<CoachReply, std::string>& reply,
                const TurnInput& input, const std::string& trimmed) {
  Json line = Json::object();
  line["t"] = secs;
  line["kind"] = reply && reply->kind ? Json(*reply->kind) : Json(nullptr);
  line["model"] = reply ? reply->model : std::string();
  line["ms"] = ms;
  const double usd = reply ? reply->cost : 0.0;
  line["usd"] = std::isfinite(usd) ? Json(usd) : Json(nullptr);
  line["words"] = trimmed;
  line["picture"] = input.reference.has_value();
  if (reply) {
    Json edits = Json::array();
    for (const Transform& edit : reply->transforms) edits.push_back(slider_edit_entry(edit));
    line["transforms"] = std::move(edits);
  } else {
    line["transforms"] = nullptr;
  }
  line["lens"] = reply && reply->lens ? Json(*reply->lens) : Json(nullptr);
  line["error"] = reply ? Json(nullptr) : Json(reply.error());
  return line;
}

}  // namespace

std::expected<std::optional<std::string>, std::string> check_reference(const std::optional<std::string>& reference) {
  if (!reference || reference->empty()) return std::optional<std::string>();
  const bool typed = reference->starts_with(kJpegPrefix) || reference->starts_with(kPngPrefix);
  if (!typed || reference->size() > kMaxReferenceBytes) return std::unexpected(t("chat-reference-bad"));
  return reference;
}

std::expected<TurnResult, std::string> chat_turn(const TurnServices& services, const std::string& look,
                                                 const TurnInput& input) {
  ChatStore& store = services.store;
  const std::string trimmed = trim_white_space(input.words);
  if (!input.reference && trimmed.empty()) return TurnResult{chat_view(store, look), std::nullopt};

  FirstPass first = store.edit_chat(look, [&](Chat& chat) -> FirstPass {
    if (!input.id.empty() && input.id == chat.last_send) return Repeat{};
    if (chat.current.crop && !chat.current.kept) return t("chat-keep-first");
    chat.last_send = input.id;
    Copies copies{chat.messages, chat.transforms, {}, std::nullopt, false};
    if (!chat.voice_rounds.empty()) {
      const VoiceRound& last = chat.voice_rounds.back();
      copies.brief = last.brief;
      if (last.picked) copies.previous_pick = RoundIndex{last.round, *last.picked};
      copies.current_round = last.after == chat.messages.size();
    }
    return copies;
  });
  if (std::holds_alternative<Repeat>(first)) return TurnResult{chat_view(store, look), std::nullopt};
  if (auto* failed = std::get_if<std::string>(&first)) return std::unexpected(std::move(*failed));
  const Copies& copies = std::get<Copies>(first);

  const auto started = steady_now(services.clock);
  CoachAsk ask{trimmed, input.lens, input.reference, copies.brief, input.traits};
  auto reply = ask_coach(services.describer, copies.history, copies.current, ask);
  if (reply && !reply->kind && is_voice_request(trimmed, copies.current_round)) {
    reply = voice_override(std::move(*reply), copies.brief, trimmed, copies.current);
  }
  const bool voices_ready = services.voices && services.voices->signed_in();
  const std::string user_text = trimmed.empty() ? t("chat-picture-only") : trimmed;

  store.edit_chat(look, [&](Chat& chat) {
    chat.messages.push_back(Msg{Msg::Who::kHer, trim_white_space(user_text), input.reference, false});
    apply_reply(chat, reply, voices_ready, copies, trimmed);
  });

  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(steady_now(services.clock) - started);
  const std::uint64_t ms = elapsed.count() < 0 ? 0 : static_cast<std::uint64_t>(elapsed.count());
  services.describer.append_describe_log(usage_line(wall_seconds(services.clock), ms, reply, input, trimmed));

  std::optional<std::string> lens = reply ? reply->lens : std::nullopt;
  return TurnResult{chat_view(store, look), std::move(lens)};
}

std::expected<TurnResult, std::string> chat_retry_turn(const TurnServices& services, const std::string& look,
                                                       const std::string& id, const std::string& lens) {
  struct Taken {
    std::string words;
    std::optional<std::string> reference;
  };
  // Taken words, or the keep-first refusal, or nothing to retry.
  using Outcome = std::variant<std::monostate, Taken, std::string>;
  Outcome outcome = services.store.edit_chat(look, [&](Chat& chat) -> Outcome {
    const auto& messages = chat.messages;
    const std::size_t n = messages.size();
    if (n < 2 || !messages[n - 1].err || messages[n - 2].who != Msg::Who::kHer) return std::monostate{};
    // The turn would refuse to go on without a kept variation: say so before the user's words
    // are taken out of the chat, so that nothing is lost.
    if (chat.current.crop && !chat.current.kept) return t("chat-keep-first");
    const Msg& asked = messages[n - 2];
    Taken taken{asked.text, asked.pic};
    // A message of a picture alone was stored with the picture's stand-in words.
    if (taken.reference && taken.words == t("chat-picture-only")) taken.words.clear();
    const std::uint64_t at = n - 2;
    bool anchored = chat.current.after > at;
    for (const Round& r : chat.past) anchored = anchored || r.after > at;
    if (!anchored) chat.messages.resize(at);
    return taken;
  });
  if (std::holds_alternative<std::monostate>(outcome)) return TurnResult{chat_view(services.store, look), std::nullopt};
  if (auto* failed = std::get_if<std::string>(&outcome)) return std::unexpected(std::move(*failed));
  Taken& taken = std::get<Taken>(outcome);
  return chat_turn(services, look,
                   TurnInput{std::move(taken.words), id, lens, std::move(taken.reference), std::nullopt});
}

}  // namespace vz::app
