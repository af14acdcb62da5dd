// A voice round's samples: the job request, the polling, and keeping the outcome in the round.
#include "vz/core/files.h"
#include "vz/app/chat/chat_voice_rounds.h"

#include <cstring>
#include <fstream>
#include <thread>

#include "vz/app/state/account_wake.h"
#include "vz/app/chat/chat_voice.h"
#include "vz/app/state/voice_jobs.h"
#include "vz/core/fluent.h"
#include "vz/core/log.h"

namespace vz::app {

namespace fs = std::filesystem;
using vz::collect::VoiceCloud;
using vz::core::Json;
using vz::core::t;

namespace {

constexpr std::uint64_t kExpectedSeconds = 480;
constexpr std::chrono::milliseconds kPoll{2000};
constexpr std::chrono::seconds kLongestPolling{1199};

VoiceRound* first_round(Chat& chat, std::uint32_t number) {
  for (VoiceRound& v : chat.voice_rounds) {
    if (v.round == number) return &v;
  }
  return nullptr;
}

const VoiceRound* first_round(const Chat& chat, std::uint32_t number) {
  return first_round(const_cast<Chat&>(chat), number);
}

std::uint64_t wall_now(const VoiceClock& clock) {
  return static_cast<std::uint64_t>(std::max<std::int64_t>(clock.unix_now(), 0));
}

// Takes the round the command names (or the latest waiting one) for a new attempt.
std::optional<VoiceAttempt> take_round(ChatStore& store, const std::string& look, std::optional<std::uint32_t> number,
                                       std::uint64_t now) {
  return store.edit_chat(look, [&](Chat& chat) -> std::optional<VoiceAttempt> {
    VoiceRound* chosen = nullptr;
    if (number) {
      VoiceRound* v = first_round(chat, *number);
      if (v && v->samples.empty() && !v->voice) chosen = v;
    } else {
      for (auto it = chat.voice_rounds.rbegin(); it != chat.voice_rounds.rend(); ++it) {
        if (it->samples.empty() && !it->failed && (it->asked || it->job)) {
          chosen = &*it;
          break;
        }
      }
    }
    if (!chosen) return std::nullopt;
    chosen->failed.reset();
    chosen->asked = true;
    chosen->asks += 1;
    if (chosen->until <= now) chosen->until = now + kExpectedSeconds;
    VoiceAttempt attempt{look, chosen->round, chosen->asks, chosen->brief, chosen->job, std::nullopt, std::nullopt};
    if (chosen->from) {
      const VoiceRound* origin = first_round(chat, chosen->from->first);
      if (origin && chosen->from->second < origin->samples.size()) {
        attempt.base = origin->samples[chosen->from->second].recipe;
      }
    }
    return attempt;
  });
}

// Downloads the samples a ready job lists; any fault gives "voice-samples-didnt-come".
SampleBatch download_samples(VoiceCloud& cloud, const Json& answer) {
  const std::string didnt_come = t("voice-samples-didnt-come");
  if (!answer.is_object() || !answer.contains("samples") || !answer["samples"].is_array() ||
      answer["samples"].empty()) {
    return std::unexpected(didnt_come);
  }
  std::vector<NewSample> samples;
  for (const Json& entry : answer["samples"]) {
    if (!entry.is_object() || !entry.contains("id") || !entry["id"].is_string() || !entry.contains("url") ||
        !entry["url"].is_string()) {
      return std::unexpected(didnt_come);
    }
    const std::string& id = entry["id"].get_ref<const std::string&>();
    std::optional<std::vector<std::uint8_t>> bytes = download_voice_sample(cloud, entry["url"].get<std::string>(), id);
    if (!bytes) return std::unexpected(didnt_come);
    const auto bars = wav_bars(*bytes);
    samples.push_back(NewSample{std::move(*bytes), {bars.begin(), bars.end()}, Json{{"sample", id}}});
  }
  return samples;
}

// Follows the round's job (posting one first when it has none) until its samples come.
SampleBatch follow_job(ChatStore& store, VoiceAttempt& attempt, VoiceCloud& cloud, const VoiceClock& clock) {
  std::optional<std::string> from;
  if (attempt.base && attempt.base->is_object() && attempt.base->contains("sample") &&
      (*attempt.base)["sample"].is_string()) {
    from = (*attempt.base)["sample"].get<std::string>();
  }
  const auto post = [&]() -> std::expected<std::string, std::string> {
    auto posted = post_voice_samples(store, attempt, cloud, from);
    if (!posted) return std::unexpected(posted.error());
    if (!*posted) return std::unexpected(t("voice-not-yet"));
    return **posted;
  };
  std::string job;
  if (attempt.job) {
    job = *attempt.job;
  } else {
    auto posted = post();
    if (!posted) return std::unexpected(posted.error());
    job = *posted;
  }
  const auto start = clock.steady_now();
  bool resubmitted = false;
  for (;;) {
    auto state = get_job(cloud, job);
    if (!state) {
      vz::core::log_line(vz::core::kAppLog, "voice samples " + job + ": " + state.error());
    } else if (state->kind == VoiceJobState::Kind::kMaking) {
      if (state->eta_s > 0) {
        const std::uint64_t until = wall_now(clock) + state->eta_s;
        store.edit_chat(attempt.look, [&](Chat& chat) {
          VoiceRound* v = first_round(chat, attempt.round);
          if (v && v->asks == attempt.asks) v->until = until;
        });
      }
    } else if (state->kind == VoiceJobState::Kind::kFailed) {
      set_round_job(store, attempt, std::nullopt);
      return std::unexpected(state->message);
    } else if (state->kind == VoiceJobState::Kind::kGone) {
      set_round_job(store, attempt, std::nullopt);
      if (resubmitted) return std::unexpected(t("voice-samples-didnt-come"));
      auto posted = post();
      if (!posted) return std::unexpected(posted.error());
      job = *posted;
      resubmitted = true;
    } else {
      auto samples = download_samples(cloud, state->answer);
      if (samples) set_round_job(store, attempt, std::nullopt);
      return samples;
    }
    if (round_superseded(store, attempt)) return std::unexpected(t("voice-samples-didnt-come"));
    if (clock.steady_now() - start > kLongestPolling) return std::unexpected(t("voice-samples-didnt-come"));
    clock.wait(kPoll);
  }
}

}  // namespace

std::string voice_lock_key(const std::string& look) { return look + std::string(1, '\0') + "voice"; }

std::expected<std::optional<std::string>, std::string> post_voice_job(VoiceCloud& cloud, const std::string& path,
                                                                      const Json& body) {
  auto reply = cloud.request("POST", path, body);
  if (!reply) return std::unexpected(reply.error());
  const Json& value = reply->value;
  if (reply->status >= 200 && reply->status <= 299) {
    wake_account();
    if (value.is_object() && value.contains("job_id") && value["job_id"].is_string()) {
      return value["job_id"].get<std::string>();
    }
    return std::unexpected(t("voice-cloud-failed"));
  }
  if (reply->status == 404) {
    const bool about_sample = value.is_object() && value.contains("detail") && value["detail"].is_string() &&
                              value["detail"].get_ref<const std::string&>().find("sample") != std::string::npos;
    if (about_sample) return std::unexpected(voice_cloud_error(404, value));
    return std::optional<std::string>{};
  }
  return std::unexpected(voice_cloud_error(reply->status, value));
}

std::expected<std::optional<std::string>, std::string> post_voice_samples(ChatStore& store, VoiceAttempt& attempt,
                                                                          VoiceCloud& cloud,
                                                                          const std::optional<std::string>& from) {
  Json body{{"brief", attempt.brief}};
  if (from) body["from"] = *from;
  auto job = post_voice_job(cloud, "/v1/voices/samples", body);
  if (job && *job) set_round_job(store, attempt, *job);
  return job;
}

void set_round_job(ChatStore& store, VoiceAttempt& attempt, const std::optional<std::string>& job) {
  store.edit_chat(attempt.look, [&](Chat& chat) {
    VoiceRound* v = first_round(chat, attempt.round);
    if (v && v->asks == attempt.asks) v->job = job;
  });
  if (job) attempt.posted_job = job;
}

bool round_superseded(ChatStore& store, const VoiceAttempt& attempt) {
  return store.read_chat_with(attempt.look, [&](const Chat& chat) {
    const VoiceRound* v = first_round(chat, attempt.round);
    return !v || v->asks != attempt.asks;
  });
}

std::expected<void, vz::core::Error> store_voice_samples(ChatStore& store, const std::string& look, std::uint32_t round,
                                                         std::uint32_t asks, const SampleBatch& batch) {
  const fs::path dir = store.chat_dir(look);
  // A look id without one file-safe character has no chat folder of its own.
  const bool has_folder = !file_safe_id(look).empty();
  return store.edit_chat(look, [&](Chat& chat) -> std::expected<void, vz::core::Error> {
    VoiceRound* v = first_round(chat, round);
    if (!v || v->asks != asks) return {};
    if (!batch) {
      v->failed = batch.error();
      return vz::core::fail(*v->failed);
    }
    std::error_code ignored;
    if (has_folder) fs::create_directories(dir, ignored);
    std::vector<Sample> kept;
    for (std::size_t k = 0; k < batch->size(); ++k) {
      const NewSample& sample = (*batch)[k];
      std::string name = "v" + std::to_string(round) + "-" + std::to_string(k) + ".wav";
      if (!has_folder || !vz::core::write_whole_file(dir / name, sample.wav)) {
        v->failed = t("voice-samples-didnt-come");
        return vz::core::fail(*v->failed);
      }
      kept.push_back(Sample{std::move(name), sample.bars, sample.recipe});
    }
    v->samples = std::move(kept);
    return {};
  });
}

std::expected<void, std::string> make_voice_samples(ChatStore& store, const std::string& look,
                                                    std::optional<std::uint32_t> round,
                                                    const std::shared_ptr<VoiceCloud>& cloud, const VoiceClock& clock) {
  auto voice_lock = store.look_lock(voice_lock_key(look));
  std::lock_guard hold(*voice_lock);
  auto attempt = take_round(store, look, round, wall_now(clock));
  if (!attempt) return {};
  SampleBatch result = cloud && cloud->signed_in() ? follow_job(store, *attempt, *cloud, clock)
                                                   : SampleBatch(std::unexpected(t("voice-not-yet")));
  if (round_superseded(store, *attempt) && attempt->posted_job) post_job_cancel(cloud.get(), attempt->posted_job);
  if (auto stored = store_voice_samples(store, look, attempt->round, attempt->asks, result); !stored) {
    return std::unexpected(std::move(stored.error().message));
  }
  return {};
}

}  // namespace vz::app
