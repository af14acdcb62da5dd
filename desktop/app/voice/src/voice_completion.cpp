// Voices made on this machine have no cloud job to follow: they count as made after a wait.
#include <algorithm>
#include <chrono>
#include <limits>

#include "vz/app/voice/voice_completion.h"
#include "vz/app/state/app_state.h"
#include "vz/app/state/model_jobs.h"
#include "vz/app/state/push.h"
#include "vz/core/log.h"

namespace vz::app {

void delayed_state_update(const std::shared_ptr<App>& app, const std::string& voice_id, std::uint64_t seconds) {
  constexpr std::uint64_t kLongest = std::numeric_limits<std::int64_t>::max() / 1000;  // fits milliseconds
  if (seconds > 0) look_sleep(std::chrono::milliseconds(static_cast<std::int64_t>(std::min(seconds, kLongest)) * 1000));
  auto pushed = push_state(app, [&voice_id](AppState& s) -> std::expected<void, std::string> {
    auto voice = std::ranges::find_if(
        s.voices.list, [&](const Voice& v) { return v.id == voice_id && v.status == VoiceStatus::kMaking; });
    if (voice != s.voices.list.end()) {
      voice->status = VoiceStatus::kReady;
      s.voices.chosen = voice_id;
    }
    return {};
  });
  if (!pushed) vz::core::log_line(vz::core::kAppLog, pushed.error());
}

}  // namespace vz::app
