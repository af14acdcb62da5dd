// New voices from a chat's voice rounds.
#include "vz/app/chat/chat_voice_making.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>

#include <fmt/format.h>

#include "vz/app/chat/chat_voice_rounds.h"
#include "vz/app/state/push.h"
#include "vz/app/state/voice_jobs.h"
#include "vz/collect/cloud/cloud.h"
#include "vz/collect/cloud/text.h"
#include "vz/core/fluent.h"
#include "vz/core/poison_lock.h"
#include "vz/core/unicode.h"

namespace vz::app {

using vz::collect::VoiceCloud;
using vz::core::Json;
using vz::core::t;

namespace {

constexpr std::uint64_t kCloudMakeSeconds = 2700;
constexpr std::uint64_t kLocalMakeSeconds = 2700;
constexpr std::uint64_t kReadyMakeSeconds = 90;
constexpr std::size_t kNameChars = 40;

std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string hex(std::uint64_t value) { return fmt::format("{:x}", value); }

const VoiceRound* first_round(const Chat& chat, std::uint32_t number) {
  for (const VoiceRound& v : chat.voice_rounds) {
    if (v.round == number) return &v;
  }
  return nullptr;
}

std::string clean_name(std::string_view name) {
  return vz::core::first_chars(vz::core::trim_unicode(name), kNameChars);
}

// The job's expected seconds when it is running with an estimate, else `fallback`.
std::uint64_t making_time(VoiceCloud& cloud, const std::string& job, std::uint64_t fallback) {
  auto state = get_job(cloud, job);
  if (state && state->kind == VoiceJobState::Kind::kMaking && state->eta_s > 0) return state->eta_s;
  return fallback;
}

// Adds the voice (dropping failed ones first), runs the push step, records it in the round and
// hands it to the voice code. A failed push after the voice went in still records it.
std::expected<ChatView, std::string> add_and_record(const std::shared_ptr<App>& app, const std::string& look,
                                                    std::uint32_t round, const std::string& name,
                                                    const std::string& brief, const Json& values,
                                                    const std::string& job, std::uint64_t seconds,
                                                    const WatchVoiceJob& watch) {
  std::string id;
  auto pushed = push_state(app, [&](AppState& s) -> std::expected<void, std::string> {
    std::erase_if(s.voices.list, [](const Voice& v) { return v.failed.has_value(); });
    id = add_chat_voice(s.voices, name, brief, values, job, seconds);
    return {};
  });
  if (id.empty()) return std::unexpected(pushed.error());
  update_chat(*app->chats, look, round, id);
  if (watch) watch(app, id, seconds);
  if (!pushed) return std::unexpected(pushed.error());
  return chat_view(*app->chats, look);
}

}  // namespace

std::uint64_t voice_make_seconds() {
  const char* value = std::getenv("VZ_VOICE_MAKE_S");
  if (!value) return kLocalMakeSeconds;
  std::string_view text(value);
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || text.size() > 20) return kLocalMakeSeconds;
  std::uint64_t seconds = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return kLocalMakeSeconds;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    if (seconds > (UINT64_MAX - digit) / 10) return kLocalMakeSeconds;
    seconds = seconds * 10 + digit;
  }
  return seconds;
}

std::string add_chat_voice(Voices& voices, const std::string& name, const std::string& brief, const Json& values,
                           const std::string& job, std::uint64_t seconds, std::optional<std::int64_t> now) {
  static std::atomic<std::uint32_t> counter{0};
  const auto taken = [&](const std::string& candidate) {
    return std::any_of(voices.list.begin(), voices.list.end(), [&](const Voice& v) { return v.name == candidate; });
  };
  std::string unique = name;
  for (std::uint64_t n = 2; taken(unique); ++n) unique = name + " " + std::to_string(n);
  const std::int64_t ms = now.value_or(now_ms());
  const std::uint64_t since = static_cast<std::uint64_t>(std::max<std::int64_t>(ms, 0));
  Voice voice;
  voice.id = "v" + hex(since) + hex(counter.fetch_add(1));
  voice.name = std::move(unique);
  voice.status = VoiceStatus::kMaking;
  voice.brief = brief;
  if (values.is_object()) {
    std::vector<Sliders::Entry> entries;
    for (auto it = values.begin(); it != values.end(); ++it) entries.emplace_back(it.key(), it.value());
    voice.values.set_all(std::move(entries));
  }
  voice.job = job;
  voice.started = since / 1000;
  voice.eta_s = seconds;
  voices.list.push_back(voice);
  return voice.id;
}

std::expected<ChatView, std::string> make_chat_voice(const std::shared_ptr<App>& app, const std::string& look,
                                                     std::uint32_t round, const std::string& name,
                                                     const std::shared_ptr<VoiceCloud>& cloud,
                                                     const WatchVoiceJob& watch) {
  std::vector<std::string> usable;
  {
    auto state = app->state.lock();
    if (!state) return std::unexpected(std::string(vz::core::kPoisonedLockText));
    for (const Voice& v : (*state)->voices.list) {
      if (!v.failed) usable.push_back(v.id);
    }
  }
  struct Picked {
    std::string brief, name;
    Json recipe;
  };
  auto picked = app->chats->read_chat_with(look, [&](const Chat& chat) -> std::expected<Picked, std::string> {
    const VoiceRound* v = first_round(chat, round);
    if (!v) return std::unexpected(t("voice-sample-gone"));
    if (v->voice && std::find(usable.begin(), usable.end(), *v->voice) != usable.end()) {
      return std::unexpected(t("voice-already-made"));
    }
    if (!v->picked || *v->picked >= v->samples.size()) return std::unexpected(t("voice-pick-first"));
    return Picked{v->brief, v->name, v->samples[*v->picked].recipe};
  });
  if (!picked) return std::unexpected(picked.error());

  const bool signed_in = cloud && cloud->signed_in();
  if (!signed_in) return std::unexpected(t("voice-not-yet"));
  const Json& recipe = picked->recipe;
  const bool from_cloud = recipe.is_object() && recipe.contains("sample");
  std::string job;
  std::uint64_t seconds = 0;
  if (from_cloud && recipe["sample"].is_string()) {
    auto posted = post_voice_job(*cloud, "/v1/voices", Json{{"sample", recipe["sample"]}});
    if (!posted) return std::unexpected(posted.error());
    if (!*posted) return std::unexpected(t("voice-not-yet"));
    job = **posted;
    seconds = making_time(*cloud, job, kCloudMakeSeconds);
  } else {
    job = std::string(kLocalJobPrefix) + hex(static_cast<std::uint64_t>(std::max<std::int64_t>(now_ms(), 0)));
    seconds = voice_make_seconds();
  }
  const Json values = from_cloud ? Json::object() : recipe;
  std::string voice_name = clean_name(picked->name);
  if (voice_name.empty()) voice_name = clean_name(name);
  return add_and_record(app, look, round, voice_name, picked->brief, values, job, seconds, watch);
}

std::expected<std::pair<std::string, std::uint64_t>, std::string> start_ready_voice(
    const std::string& id, const std::shared_ptr<VoiceCloud>& cloud) {
  const bool ok_id = !id.empty() && id.size() <= 40 && std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  });
  if (!ok_id) return std::unexpected(t("voice-cloud-failed"));
  if (!cloud || !cloud->signed_in()) return std::unexpected(t("voice-not-yet"));
  auto posted = post_voice_job(*cloud, "/v1/voices/ready", Json{{"id", id}});
  if (!posted) return std::unexpected(posted.error());
  if (!*posted) return std::unexpected(t("voice-not-yet"));
  const std::string job = **posted;
  return std::pair{job, making_time(*cloud, job, kReadyMakeSeconds)};
}

std::expected<ChatView, std::string> chat_voice_ready(const std::shared_ptr<App>& app, const std::string& look,
                                                      std::uint32_t round, const std::string& id,
                                                      const std::string& name, const std::shared_ptr<VoiceCloud>& cloud,
                                                      const WatchVoiceJob& watch) {
  auto started = start_ready_voice(id, cloud);
  if (!started) return std::unexpected(started.error());
  auto brief = app->chats->read_chat_with(look, [&](const Chat& chat) -> std::expected<std::string, std::string> {
    const VoiceRound* v = first_round(chat, round);
    if (!v) return std::unexpected(t("voice-sample-gone"));
    if (v->voice) return std::unexpected(t("voice-already-made"));
    return v->brief;
  });
  if (!brief) return std::unexpected(brief.error());
  return add_and_record(app, look, round, clean_name(name), *brief, Json::object(), started->first, started->second,
                        watch);
}

}  // namespace vz::app
