#include "vz/app/voice/voice_watch.h"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>
#include <thread>
#include <variant>

#include "vz/app/state/account_wake.h"
#include "vz/app/state/app_state.h"
#include "vz/app/voice/voice_completion.h"
#include "vz/app/state/push.h"
#include "vz/app/state/voice_jobs.h"
#include "vz/core/log.h"
#include "vz/core/thread.h"
#include "vz/voices/inference_gate.h"
#include "vz/voices/rvc_model.h"
#include "vz/voices/voice_load.h"

namespace vz::app {
namespace {

constexpr std::chrono::seconds kPitchWatchPeriod{20};
constexpr uint64_t kSettledFrames = 800;  // 8 s of voiced speech
constexpr float kPitchChangeHz = 1.0f;
constexpr std::chrono::seconds kMakingPoll{30};

// WATCHED_VOICES: the voices a making watch follows, so that none is followed twice.
std::mutex watched_mutex;
std::vector<std::string> watched_voices;

// Adds the id unless it is there; false when it was.
bool start_watching(const std::string& voice_id) {
  std::lock_guard lock(watched_mutex);
  if (std::ranges::find(watched_voices, voice_id) != watched_voices.end()) return false;
  watched_voices.push_back(voice_id);
  return true;
}

void stop_watching(const std::string& voice_id) {
  std::lock_guard lock(watched_mutex);
  std::erase(watched_voices, voice_id);
}

// Changes the voice with this id while it is still making, through the push step; a push that
// fails is printed.
void push_making(const std::shared_ptr<App>& app, const std::string& voice_id,
                 const std::function<void(AppState&, Voice&)>& change) {
  auto pushed = push_state(app, [&](AppState& s) -> std::expected<void, std::string> {
    for (Voice& v : s.voices.list) {
      if (v.id != voice_id || v.status != VoiceStatus::kMaking) continue;
      change(s, v);
      break;
    }
    return {};
  });
  if (!pushed) core::log_line(core::kAppLog, pushed.error());
}

bool still_making(const std::shared_ptr<App>& app, const std::string& voice_id) {
  auto state = app->state.lock();
  if (!state) return false;
  const auto& list = (*state)->voices.list;
  return std::ranges::any_of(
      list, [&](const Voice& v) { return v.id == voice_id && v.status == VoiceStatus::kMaking && !v.failed; });
}

std::shared_ptr<vz::collect::VoiceCloud> watch_cloud(const MakingWatchPorts& ports) {
  return ports.cloud ? ports.cloud() : vz::collect::voice_cloud();
}

std::optional<VoiceDownloadSettings> watch_settings(const MakingWatchPorts& ports) {
  return ports.settings ? ports.settings() : voice_download_settings();
}

void watch_spawn(const MakingWatchPorts& ports, std::function<void()> body) {
  if (ports.spawn) return ports.spawn(std::move(body));
  vz::core::start_detached_thread("vz-voice-job", std::move(body));
}

// One look at the service; false once the watch is over.
bool follow_once(const std::shared_ptr<App>& app, const std::string& voice_id, const std::string& job,
                 const MakingWatchPorts& ports) {
  if (!still_making(app, voice_id)) return false;
  auto cloud = watch_cloud(ports);
  auto settings = watch_settings(ports);
  if (!cloud || !cloud->signed_in() || !settings) {
    ports.clock.wait(kMakingPoll);
    return true;
  }
  const voices::Manifest& app_sets = ports.app_sets ? *ports.app_sets : voices::builtin_manifest();
  FetchOutcome outcome =
      voice_fetch(*cloud, job, voice_id, settings->voices, settings->base_url, ports.clock, app_sets);
  if (std::holds_alternative<FetchLater>(outcome)) {
    ports.clock.wait(kMakingPoll);
    return true;
  }
  if (const auto* making = std::get_if<FetchMaking>(&outcome)) {
    const std::int64_t now = ports.clock.unix_now();
    push_making(app, voice_id, [&](AppState&, Voice& v) {
      const std::int64_t since = now - static_cast<std::int64_t>(v.started);
      v.eta_s = static_cast<std::uint64_t>(std::max<std::int64_t>(since, 0)) + making->eta_s;
    });
    ports.clock.wait(kMakingPoll);
    return true;
  }
  if (const auto* held = std::get_if<FetchHeld>(&outcome)) {
    // Nothing will change while this build runs: say why once, on the voice and in the log, and
    // leave the voice making.
    core::log_line(core::kAppLog, fmt::format("voice {}'s files: {}", voice_id, held->why));
    push_making(app, voice_id, [&](AppState&, Voice& v) { v.held = held->reason; });
    return false;
  }
  if (const auto* failed = std::get_if<FetchFailed>(&outcome)) {
    push_making(app, voice_id, [&](AppState&, Voice& v) { v.failed = failed->message; });
    wake_account();
    return false;
  }
  const auto& ready = std::get<FetchReady>(outcome);
  const std::vector<std::filesystem::path> folders{ready.set_folder, ready.shared_folder};
  if (ports.compile) {
    ports.compile(folders);
  } else {
    compile_voice_ahead(folders, ports.clock);
  }
  push_making(app, voice_id, [&](AppState& s, Voice& v) {
    v.status = VoiceStatus::kReady;
    v.files = ready.set_folder.string();
    v.shared = ready.shared_folder.string();
    v.failed.reset();
    s.voices.chosen = voice_id;
  });
  wake_account();
  return false;
}

}  // namespace

void pitch_watch_pass(const std::shared_ptr<App>& app, voices::LoadedVoiceSlot& slot) {
  std::string id;
  uint64_t count = 0;
  float median = 0.0f;
  {
    std::lock_guard lock(slot.mutex);
    if (!slot.tuning) return;
    id = slot.tuning->voice_id;
    count = slot.tuning->report->count.load(std::memory_order_relaxed);
    median = slot.tuning->report->median_hz.load(std::memory_order_relaxed);
  }
  if (count < kSettledFrames) return;
  {
    auto state = app->state.lock();
    if (!state) return;
    const auto& list = (*state)->voices.list;
    auto voice = std::find_if(list.begin(), list.end(), [&](const Voice& v) { return v.id == id; });
    if (voice == list.end() || std::fabs(voice->her_hz - median) <= kPitchChangeHz) return;
  }
  auto pushed = push_state(app, [&](AppState& s) -> std::expected<void, std::string> {
    for (Voice& v : s.voices.list) {
      if (v.id != id) continue;
      if (median > 0.0f && std::fabs(v.her_hz - median) > kPitchChangeHz) {
        v.her_hz = std::trunc(median * 10.0f) / 10.0f;
      }
      break;
    }
    return {};
  });
  if (!pushed) core::log_line(core::kAppLog, pushed.error());
}

void pitch_watch(const std::shared_ptr<App>& app, voices::LoadedVoiceSlot& slot, const WatchSleep& sleep) {
  for (;;) {
    sleep(kPitchWatchPeriod);
    pitch_watch_pass(app, slot);
  }
}

void start_voice_watch(const std::shared_ptr<App>& app) {
  pitch_watch(app, voices::loaded_voice_slot(),
              [](std::chrono::milliseconds wait) { std::this_thread::sleep_for(wait); });
}

}  // namespace vz::app

namespace vz::app {

void watch_voice_job_on(const std::shared_ptr<App>& app, const std::string& voice_id, std::uint64_t seconds_left,
                        const MakingWatchPorts& ports) {
  std::optional<std::string> job;
  {
    auto state = app->state.lock();
    if (!state) return;
    const auto& list = (*state)->voices.list;
    auto voice = std::ranges::find_if(list, [&](const Voice& v) { return v.id == voice_id; });
    if (voice != list.end()) job = voice->job;
  }
  // A voice made on this machine (no job, or a local one) has no cloud job to follow: it is done
  // once its expected time has passed.
  if (job && !job->empty() && !job->starts_with(kLocalJobPrefix)) {
    if (!start_watching(voice_id)) return;
    try {
      watch_spawn(ports, [app, voice_id, job = *job, ports] { follow_voice_making(app, voice_id, job, ports); });
    } catch (const std::system_error& e) {
      stop_watching(voice_id);
      core::log_line(core::kAppLog, fmt::format("voice {}: {}", voice_id, e.what()));
    }
    return;
  }
  watch_spawn(ports, [app, voice_id, seconds_left] { delayed_state_update(app, voice_id, seconds_left); });
}

void watch_voice_job(const std::shared_ptr<App>& app, const std::string& voice_id, std::uint64_t seconds_left) {
  watch_voice_job_on(app, voice_id, seconds_left, MakingWatchPorts{});
}

void follow_voice_making(const std::shared_ptr<App>& app, const std::string& voice_id, const std::string& job,
                         const MakingWatchPorts& ports) {
  while (follow_once(app, voice_id, job, ports)) {
  }
  stop_watching(voice_id);
}

void compile_voice_ahead(const std::vector<std::filesystem::path>& folders, const VoiceClock& clock) {
  const auto t0 = clock.steady_now();
  const voices::WantedVoice voice{"", folders, false, 0.0f, 0.0f, 0.0f};
  const voices::RvcOptions options = voices::rvc_options_from_env(voice);
  const std::optional<std::filesystem::path> cache = voices::voice_cache_dir();
  auto pass = voices::voice_inference_gate().enter();
  std::lock_guard lock(voices::voice_load_lock());
  auto model = voices::rvc_load(folders, options, voices::voice_provider_from_env(), cache);
  if (model) {
    const std::chrono::duration<double> took = clock.steady_now() - t0;
    core::log_line(core::kAppLog, fmt::format("voice compiled ({:.1f} s)", took.count()));
  } else {
    core::log_line(core::kAppLog, "voice didn't compile ahead: " + model.error().message);
  }
}

bool voice_is_watched(const std::string& voice_id) {
  std::lock_guard lock(watched_mutex);
  return std::ranges::find(watched_voices, voice_id) != watched_voices.end();
}

}  // namespace vz::app
