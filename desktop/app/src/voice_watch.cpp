#include "vz/app/voice_watch.h"

#include <cmath>
#include <thread>

#include "standin/services.h"
#include "vz/app/app_state.h"
#include "vz/app/push.h"
#include "vz/core/log.h"

namespace vz::app {
namespace {

constexpr std::chrono::seconds kPitchWatchPeriod{20};
constexpr uint64_t kSettledFrames = 800;  // 8 s of voiced speech
constexpr float kPitchChangeHz = 1.0f;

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
  pitch_watch(app, voices::loaded_voice_slot(), [](std::chrono::milliseconds wait) { std::this_thread::sleep_for(wait); });
}

}  // namespace vz::app
