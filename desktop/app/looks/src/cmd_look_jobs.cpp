// The look-job commands: record what a job is short of, retry a failed job, cancel a job, and
// ask the service what it still needs. The first two run on the main thread inside the push
// step; the last two make their cloud call on the blocking pool with the App lock released.
#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vz/app/commands/args.h"
#include "vz/app/commands/blocking_call.h"
#include "vz/app/state/capture.h"
#include "vz/app/looks/looks_commands.h"
#include "vz/app/looks/look_jobs.h"
#include "vz/app/state/push.h"
#include "vz/core/fluent.h"
#include "vz/core/json.h"
#include "vz/core/log.h"
#include "vz/app/state/chat_store.h"

namespace vz::app {
namespace {

using Change = std::expected<void, std::string>;
using vz::core::kAppLog;
using vz::core::log_line;

// The job a command means: by id (in `step` when one is given), else the current look's last
// (in `step`), else, when a step is wanted, the last one in it.
ShapeJob* select_job(AppState& s, const std::optional<std::string>& id, std::optional<JobStep> step) {
  auto in_step = [&](const ShapeJob& job) { return !step || job.step == *step; };
  auto& jobs = s.shape.jobs;
  if (id) {
    auto it = std::ranges::find_if(jobs, [&](const ShapeJob& job) { return job.id == *id && in_step(job); });
    return it == jobs.end() ? nullptr : &*it;
  }
  for (auto it = jobs.rbegin(); it != jobs.rend(); ++it) {
    if (it->look == s.look_id && in_step(*it)) return &*it;
  }
  if (!step) return nullptr;
  for (auto it = jobs.rbegin(); it != jobs.rend(); ++it) {
    if (in_step(*it)) return &*it;
  }
  return nullptr;
}

bool under_way(JobStep step) {
  return step == JobStep::kSending || step == JobStep::kRecording || step == JobStep::kJob ||
         step == JobStep::kDownloading;
}

// What a cancel needs of its record, copied under the lock.
struct CancelPick {
  std::string id;
  std::optional<std::string> job_id;
  std::optional<std::string> look;
  std::optional<std::string> picture;
};

void cancel_look_job(CommandCall& call, const std::optional<std::string>& id) {
  const std::shared_ptr<App>& app = call.handle->app;
  std::optional<CancelPick> pick;
  {
    auto state = app->state.lock();
    if (!state) return call.reply.err(std::string(state.error().message()));
    if (ShapeJob* job = select_job(**state, id, std::nullopt)) {
      pick = CancelPick{job->id, std::nullopt, job->look, std::nullopt};
      if (job->job && !job->job->job_id.empty()) pick->job_id = job->job->job_id;
      if (job->target) pick->picture = job->target->png_path;
    }
  }
  if (!pick) return answer_push(call, push_state_json(app, [](AppState&) -> Change { return {}; }));
  if (pick->job_id) {
    auto cancelled = app->backend->cancel_job(*pick->job_id);
    if (!cancelled && !cancel_already_over(cancelled.error())) {
      log_line(kAppLog, "stopping a face model job: " + cancelled.error());
      return call.reply.err(vz::core::t("chat-couldnt-stop"));
    }
  }
  if (pick->picture && app->chats) remove_target_picture(app->chats->data_dir(), *pick->picture);
  auto pushed = push_state_json(app, [&](AppState& s) -> Change {
    std::erase_if(s.shape.jobs, [&](const ShapeJob& job) { return job.id == pick->id; });
    return {};
  });
  if (!pushed) return call.reply.err(pushed.error());
  if (pick->look && app->chats) {
    bool other_busy = false;
    if (auto state = app->state.lock()) {
      other_busy = std::ranges::any_of(
          (*state)->shape.jobs, [&](const ShapeJob& job) { return job.look == pick->look && under_way(job.step); });
    }
    if (!other_busy) {
      app->chats->edit_chat(*pick->look, [](Chat& chat) {
        chat.making = false;
        chat.making_for.reset();
      });
    }
  }
  call.reply.ok(*pushed);
}

std::string needs_json(const vz::collect::NeedsSummary& needs) {
  vz::core::Json out = vz::core::Json::object();
  out["ready"] = needs.ready;
  out["short"] = needs.short_bins;
  out["variety"] = needs.variety;
  if (needs.rows_want) out["rowsWant"] = *needs.rows_want;
  if (needs.eta_s) out["etaS"] = *needs.eta_s;
  return out.dump();
}

// The answer shows the user has recorded before: the flag goes up once, with one push.
void note_recorded(const std::shared_ptr<App>& app) {
  {
    auto state = app->state.lock();
    if (!state) return log_line(kAppLog, state.error().message());
    if ((*state)->onboard.recorded) return;
  }
  auto pushed = push_state(app, [](AppState& s) -> Change {
    s.onboard.recorded = true;
    return {};
  });
  if (!pushed) log_line(kAppLog, pushed.error());
}

}  // namespace

bool cancel_already_over(std::string_view error) { return error.starts_with("server said 409:"); }

void cmd_look_record(CommandCall& c) {
  auto id = ArgReader(c).opt<std::string>("id");
  if (!id) return c.reply.err(id.error());
  push_and_answer(c, [&](AppState& s) -> Change {
    ShapeJob* job = select_job(s, *id, JobStep::kRecording);
    if (!job) return {};
    const std::vector<std::string> bins = job->short_bins;
    if (auto refused = begin_capture(s, bins); !refused) {
      log_line(kAppLog, "recording what's short: " + refused.error().message);
      return std::unexpected(vz::core::t("chat-recording-running"));
    }
    return {};
  });
}

void cmd_look_retry(CommandCall& c) {
  auto id = ArgReader(c).opt<std::string>("id");
  if (!id) return c.reply.err(id.error());
  push_and_answer(c, [&](AppState& s) -> Change {
    ShapeJob* job = select_job(s, *id, JobStep::kFailed);
    if (!job) return {};
    job->error.reset();
    if (job->job && job->job->state == "ready") {
      job->step = JobStep::kJob;  // only the download is left to do
      return {};
    }
    job->job.reset();
    job->upload_id.reset();
    if (job->target) {
      job->step = JobStep::kSending;
    } else {
      const std::string gone = job->id;
      std::erase_if(s.shape.jobs, [&](const ShapeJob& j) { return j.id == gone; });
    }
    return {};
  });
}

void cmd_look_cancel(CommandCall& c) {
  auto id = ArgReader(c).opt<std::string>("id");
  if (!id) return c.reply.err(id.error());
  on_blocking_pool(c, [id = std::move(*id)](CommandCall& call) { cancel_look_job(call, id); });
}

void cmd_needs(CommandCall& c) {
  ArgReader a(c);
  auto kind = a.req<std::string>("kind");
  if (!kind) return c.reply.err(kind.error());
  auto regions = a.opt<std::vector<std::string>>("regions");
  if (!regions) return c.reply.err(regions.error());
  auto words = a.opt<std::string>("words");
  if (!words) return c.reply.err(words.error());
  on_blocking_pool(c, [kind = std::move(*kind), regions = regions->value_or(std::vector<std::string>{}),
                       words = words->value_or(std::string())](CommandCall& call) {
    const std::shared_ptr<App>& app = call.handle->app;
    auto answer = app->backend->needs(kind, regions, words);
    if (!answer) return call.reply.err(answer.error());
    if (answer->has_recordings) note_recorded(app);
    call.reply.ok(needs_json(*answer));
  });
}

}  // namespace vz::app
