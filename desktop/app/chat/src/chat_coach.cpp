#include "vz/app/chat/chat_coach.h"

#include <array>
#include <cmath>

#include "vz/app/state/chat_catalogue.h"
#include "vz/app/pictures/chat_pictures.h"
#include "vz/app/chat/chat_requests.h"
#include "vz/app/pictures/describer.h"
#include "vz/app/state/language.h"
#include "vz/collect/cloud/cloud.h"
#include "vz/core/fluent.h"
#include "vz/core/outside_text.h"
#include "vz/core/unicode.h"

namespace vz::app {

using vz::core::first_chars;
using vz::core::Json;
using vz::core::t;
using vz::core::trim_white_space;

namespace {

constexpr std::size_t kHistoryMessages = 48;
constexpr std::size_t kHistoryChars = 2000;
constexpr std::size_t kMaxWordChars = 1000;
constexpr std::size_t kVoiceChars = 1000;
constexpr std::size_t kVoiceNameChars = 40;
// A model's name ("maker/model-version:variant") is a few dozen characters; describe.jsonl keeps
// one per turn for good, so a longer text from the service is cut to this.
constexpr std::size_t kModelNameChars = 100;
constexpr std::size_t kTraitChars = 160;
constexpr std::size_t kMaxTraits = 12;
constexpr std::int64_t kMaxAmount = 3;
// The coach's whole reply (its words, picture texts and slider edits) is a few hundred
// characters; one far longer is not a reply: it would live in chat.json and every later view.
constexpr std::size_t kMaxReplyChars = 8000;

constexpr std::array<std::string_view, 6> kShades{"brown", "hazel", "green", "black", "grey", "blue"};

constexpr std::array<std::string_view, 18> kVoiceWords{
    "voice",        "sound like",   "sound more", "sound less", "sound a ", "sound deeper",
    "sound higher", "sound softer", "pitch",      "breathy",    "husky",    "raspy",
    "accent",       "声",           "목소리",     "음성",       "聲音",     "嗓音"};
constexpr std::array<std::string_view, 16> kLookWords{"face",    "skin",   "hair",  "eye",  "nose",  "jaw",
                                                      "lip",     "chin",   "cheek", "brow", "light", "look",
                                                      "picture", "makeup", "teeth", "tan"};
constexpr std::array<std::string_view, 16> kFollowUpWords{"higher", "lower",  "softer", "deeper", "breath", "brighter",
                                                          "warmer", "calmer", "slower", "faster", "darker", "more",
                                                          "less",   "a bit",  "again",  "another"};
constexpr std::size_t kMaxFollowUpWords = 8;

template <std::size_t N>
bool contains_any(std::string_view text, const std::array<std::string_view, N>& words) {
  for (std::string_view w : words) {
    if (text.find(w) != std::string_view::npos) return true;
  }
  return false;
}

std::size_t char_count(std::string_view text) {
  std::size_t n = 0;
  for (char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

std::size_t word_count(std::string_view text) {
  std::size_t words = 0;
  bool in_word = false;
  for (char32_t c : vz::core::code_points(text)) {
    const bool space = vz::core::is_white_space(c);
    if (!space && !in_word) ++words;
    in_word = !space;
  }
  return words;
}

// A member of an object, or null when `value` is no object or lacks it.
const Json* member(const Json& value, std::string_view key) {
  if (!value.is_object()) return nullptr;
  auto it = value.find(key);
  return it == value.end() ? nullptr : &*it;
}

// A JSON pointer walk that never throws: objects by name, arrays by decimal index.
const Json* at_path(const Json& value, std::initializer_list<std::string_view> path) {
  const Json* at = &value;
  for (std::string_view step : path) {
    if (at->is_object()) {
      at = member(*at, step);
    } else if (at->is_array() && !step.empty() &&
               std::ranges::all_of(step, [](char c) { return c >= '0' && c <= '9'; })) {
      const std::size_t i = std::stoul(std::string(step));
      at = i < at->size() ? &(*at)[i] : nullptr;
    } else {
      return nullptr;
    }
    if (!at) return nullptr;
  }
  return at;
}

std::string trimmed_string(const Json& value, std::string_view key) {
  const Json* found = member(value, key);
  return found && found->is_string() ? std::string(vz::core::trim_unicode(found->get_ref<const std::string&>()))
                                     : std::string();
}

bool flag(const Json& value, std::string_view key) {
  const Json* found = member(value, key);
  return found && found->is_boolean() && found->get<bool>();
}

// The catalogue's default words: the phrase before any " (" with its first character upper-cased.
std::string default_text(std::string_view phrase) { return vz::core::upper_first(phrase.substr(0, phrase.find(" ("))); }

std::vector<Transform> read_transforms(const Json& content) {
  std::vector<Transform> out;
  const Json* list = member(content, "transforms");
  if (!list || !list->is_array()) return out;
  for (const Json& item : *list) {
    const Json* id = member(item, "id");
    if (!id || !id->is_string()) continue;
    const CatalogueEntry* entry = find_catalogue_entry(id->get_ref<const std::string&>());
    if (!entry) continue;
    std::int64_t amount = 0;
    if (const Json* a = member(item, "amount"); a && a->is_number_unsigned()) {
      amount = static_cast<std::int64_t>(std::min<std::uint64_t>(a->get<std::uint64_t>(), kMaxAmount));
    } else if (a && a->is_number_integer()) {
      amount = std::clamp<std::int64_t>(a->get<std::int64_t>(), -kMaxAmount, kMaxAmount);
    }
    if (amount == 0) continue;
    if (std::ranges::any_of(out, [&](const Transform& t) { return t.id == entry->id; })) continue;
    if (amount < 0 && entry->minus == "(none)") continue;
    std::string text = trimmed_string(item, "text");
    if (text.empty()) text = default_text(amount > 0 ? entry->plus : entry->minus);
    out.push_back(Transform{entry->id, static_cast<std::int32_t>(amount), std::move(text), entry->region});
  }
  return out;
}

void strip_all_prefix(std::string_view& text, std::string_view fence) {
  while (text.starts_with(fence)) text.remove_prefix(fence.size());
}

}  // namespace

Json coach_body(const std::vector<Msg>& history, const std::vector<Transform>& current, const CoachAsk& ask) {
  Json body = Json::object();
  Json messages = Json::array();
  const std::size_t skip = history.size() > kHistoryMessages ? history.size() - kHistoryMessages : 0;
  for (std::size_t i = skip; i < history.size(); ++i) {
    Json m = Json::object();
    m["who"] = history[i].who == Msg::Who::kHer ? "them" : "you";
    m["text"] = first_chars(history[i].text, kHistoryChars);
    messages.push_back(std::move(m));
  }
  body["history"] = std::move(messages);
  body["transforms"] = service_transforms(current);
  body["words"] = ask.words;
  body["lang"] = ui_lang();
  body["lens"] = ask.lens;
  body["voice"] = first_chars(ask.voice, kVoiceChars);
  if (ask.reference) body["reference"] = *ask.reference;
  if (ask.traits) {
    Json traits = Json::array();
    for (const std::string& trait : *ask.traits) {
      std::string kept = trim_white_space(trait);
      if (kept.empty()) continue;
      traits.push_back(first_chars(kept, kTraitChars));
      if (traits.size() == kMaxTraits) break;
    }
    if (!traits.empty()) body["traits"] = std::move(traits);
  }
  return body;
}

std::expected<CoachReply, std::string> ask_coach(Describer& describer, const std::vector<Msg>& history,
                                                 const std::vector<Transform>& current, const CoachAsk& ask) {
  if (describer.off()) return std::unexpected(t("chat-off"));
  if (auto gate = describer.describe_request(); !gate) return std::unexpected(gate.error());
  if (char_count(ask.words) > kMaxWordChars) return std::unexpected(t("chat-too-many-words"));
  auto handle = describer.describe_request();
  if (!handle) return std::unexpected(handle.error());
  auto answer = send_ai_request(**handle, false, coach_body(history, current, ask));
  if (!answer) {
    describer.describe_limits(answer.error());
    return std::unexpected(answer.error());
  }
  if (answer->status != 200) return std::unexpected(coach_status_error(answer->status, answer->value));
  auto completion = parse_completion(answer->value);
  if (!completion) return std::unexpected(completion.error());
  CoachReply reply = read_coach_reply(completion->content);
  if (const Json* model = member(answer->value, "model"); model && model->is_string()) {
    reply.model = first_chars(model->get_ref<const std::string&>(), kModelNameChars);
  }
  reply.cost = completion->cost;
  return reply;
}

std::expected<Completion, std::string> parse_completion(const Json& answer) {
  Completion out;
  if (const Json* cost = at_path(answer, {"usage", "cost"}); cost && cost->is_number()) out.cost = cost->get<double>();
  std::string_view rest;
  if (const Json* text = at_path(answer, {"choices", "0", "message", "content"}); text && text->is_string()) {
    rest = vz::core::trim_unicode(text->get_ref<const std::string&>());
  }
  strip_all_prefix(rest, "```json");
  strip_all_prefix(rest, "```");
  while (rest.ends_with("```")) rest.remove_suffix(3);
  const std::string_view body = vz::core::trim_unicode(rest);
  if (body.size() > kMaxReplyChars && char_count(body) > kMaxReplyChars) return std::unexpected(t("chat-not-right"));
  auto parsed = vz::core::parse_json(body);
  if (!parsed) return std::unexpected(t("chat-not-right"));
  out.content = std::move(*parsed);
  return out;
}

CoachReply read_coach_reply(const Json& content) {
  CoachReply reply;
  reply.transforms = read_transforms(content);
  reply.text = trimmed_string(content, "reply");
  if (reply.text.empty()) reply.text = t("chat-done");
  reply.picture = trimmed_string(content, "picture");
  reply.other = trimmed_string(content, "other");
  reply.redo = flag(content, "redo");
  reply.sides = flag(content, "sides");
  if (const Json* lens = member(content, "lens"); lens && lens->is_string()) {
    std::string shade = trim_white_space(lens->get_ref<const std::string&>());
    if (shade.empty() || std::ranges::find(kShades, shade) != kShades.end()) reply.lens = std::move(shade);
  }
  if (const Json* kind = member(content, "kind"); kind && kind->is_string()) {
    const auto& k = kind->get_ref<const std::string&>();
    if (k == "voice" || k == "look") reply.kind = k;
  }
  reply.voice = first_chars(trimmed_string(content, "voice"), kVoiceChars);
  reply.voice_name = first_chars(trimmed_string(content, "voiceName"), kVoiceNameChars);
  return reply;
}

std::string coach_status_error(std::uint16_t status, const Json& answer) {
  std::string why = t("chat-no-reason");
  if (const Json* message = at_path(answer, {"error", "message"})) {
    if (message->is_string()) why = message->get<std::string>();
  } else if (const Json* top = member(answer, "message"); top && top->is_string()) {
    why = top->get<std::string>();
  } else if (const Json* detail = member(answer, "detail"); detail && detail->is_string()) {
    why = detail->get<std::string>();  // the service's own refusals carry their reason here
  }
  if (status == 401 || status == 403) return t("chat-key-refused");
  if (status == 429 || status == 502) return t("chat-openrouter-busy");
  return vz::core::ts("chat-openrouter-no", {{"status", std::to_string(status)}, {"why", vz::core::outside_text(why)}});
}

bool is_voice_request(std::string_view words, bool current_round) {
  const std::string lower = vz::core::lower_case(words);
  if (contains_any(lower, kVoiceWords)) return true;
  if (!current_round) return false;
  if (contains_any(lower, kLookWords)) return false;
  if (word_count(lower) > kMaxFollowUpWords) return false;
  return contains_any(lower, kFollowUpWords);
}

CoachReply voice_override(CoachReply reply, const std::string& brief, const std::string& words,
                          const std::vector<Transform>& current) {
  CoachReply voice;
  voice.text = t("chat-voice-reply");
  voice.kind = "voice";
  voice.voice = brief.empty() ? words : brief + "; then: " + words;
  voice.transforms = clone_transforms(current);
  voice.model = std::move(reply.model);
  voice.cost = reply.cost;
  return voice;
}

}  // namespace vz::app
