// The hair model request after a recording was sent, the request to make the hair model again,
// and the ad hoc recording offer.
#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "vz/app/state/capture.h"
#include "vz/app/hair/hair_jobs.h"
#include "vz/app/state/model_jobs.h"
#include "vz/app/state/shots.h"
#include "vz/app/state/worker_steps.h"
#include "vz/core/log.h"

namespace vz::app {
using vz::core::kAppLog;
using vz::core::log_line;

namespace {

// What the offer falls back to when the service wants nothing but faces got lost often.
constexpr std::array<std::string_view, 3> kAdhocFallback{"turns", "hands", "lookdown"};
constexpr std::uint32_t kAdhocLostFades = 39;

void request_pass(const std::shared_ptr<App>& app, Backend& backend, bool hold, bool force) {
  if (!backend.cloud_ready()) return;
  auto current = backend.current_job();
  if (current && *current) {
    const Job job = app_job(**current);
    bool model = false;
    HairStep step = HairStep::kIdle;
    if (auto state = app->state.lock()) {
      model = (*state)->hair.model;
      step = (*state)->hair.step;
    }
    if (job.state == "failed") {
      // Only a failure the record already shows is refreshed.
      if (step == HairStep::kFailed) {
        push_or_log(app, [&](AppState& s) {
          if (s.hair.step == HairStep::kFailed) s.hair.job = job;
        });
      }
    } else if (job.state != "ready" || !model) {
      push_or_log(app, [&](AppState& s) {
        if (!(hold && !force) && s.hair.step != HairStep::kUploading) s.hair.step = HairStep::kJob;
        s.hair.job = job;
      });
    }
  }
  check_hair_model(app);
}

void redo_pass(const std::shared_ptr<App>& app, RedoStep started_in) {
  auto answer = app->backend->redo_hair();
  if (!answer) {
    if (started_in != RedoStep::kAsking) {
      return log_line(kAppLog, "asking for the new hair model again: " + answer.error());
    }
    return push_or_log(app, [&](AppState& s) {
      if (s.redo.step != started_in) return;
      s.redo.error = answer.error();
      s.redo.step = RedoStep::kFailed;
    });
  }
  if (const auto* made = std::get_if<vz::collect::Made>(&*answer)) {
    const Job job = queued_hair_job(made->job_id);
    return push_or_log(app, [&](AppState& s) {
      s.redo.error.reset();
      s.redo.step = RedoStep::kIdle;
      s.hair.step = HairStep::kJob;
      s.hair.error.reset();
      s.hair.job = job;
    });
  }
  const std::vector<std::string>& bins = std::get<vz::collect::MoreRecording>(*answer).short_bins;
  push_or_log(app, [&](AppState& s) {
    if (s.redo.step != started_in) return;  // the user changed the redo meanwhile
    s.redo.step = RedoStep::kRecording;
    if (started_in != RedoStep::kAsking) return;
    if (auto refused = begin_capture(s, bins); !refused)
      log_line(kAppLog, "recording what's short: " + refused.error().message);
  });
}

void adhoc_pass(const std::shared_ptr<App>& app, std::uint32_t lost_fades) {
  std::vector<std::string> bins;
  if (auto coverage = app->backend->coverage(); coverage && *coverage) bins = (*coverage)->thin;
  if (bins.empty()) {
    if (lost_fades <= kAdhocLostFades) return;
    bins.assign(kAdhocFallback.begin(), kAdhocFallback.end());
  }
  std::erase_if(bins, [](const std::string& bin) { return shots_for_bins({bin}).empty(); });
  if (bins.empty()) return;
  push_or_log(app, [&](AppState& s) { s.hair.adhoc = bins; });
}

}  // namespace

void hair_request_thread(const std::shared_ptr<App>& app, const std::shared_ptr<Backend>& backend, bool hold,
                         bool force) {
  guarded([&] { request_pass(app, *backend, hold, force); });
}

void hair_redo_thread(const std::shared_ptr<App>& app, RedoStep started_in) {
  guarded([&] { redo_pass(app, started_in); });
}

void check_adhoc(const std::shared_ptr<App>& app, std::uint32_t lost_fades) {
  guarded([&] { adhoc_pass(app, lost_fades); });
}

}  // namespace vz::app
