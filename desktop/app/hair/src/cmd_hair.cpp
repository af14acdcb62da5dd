// The hair commands: start and cancel the hair recording, hand a finished one over, get a stuck
// hair job moving again, and steer its references. Those that wait on the recorder or the service
// do it on the blocking pool, never holding the App lock across a cloud call.
#include <optional>
#include <string>
#include <variant>

#include "vz/app/commands/args.h"
#include "vz/app/state/capture.h"
#include "vz/app/state/capture_lock.h"
#include "vz/app/hair/hair_commands.h"
#include "vz/app/commands/blocking_call.h"
#include "vz/app/state/push.h"
#include "vz/app/state/looks.h"
#include "vz/app/hair/hair_jobs.h"
#include "vz/app/state/hair_send_start.h"
#include "vz/core/fluent.h"
#include "vz/core/unicode.h"

namespace vz::app {
namespace {

using Change = std::expected<void, std::string>;

constexpr double kEnoughHairS = 180.0;

bool recording_under_way(HairStep step) {
  return step == HairStep::kRecording || step == HairStep::kGuided || step == HairStep::kUploading ||
         step == HairStep::kJob || step == HairStep::kDownloading;
}

// What hair_retry decides on, copied under the lock.
struct RetryPick {
  std::optional<Job> job;
  double recorded_s = 0;
};

void answer_current_state(CommandCall& call) {
  auto state = get_state(*call.handle->app);
  if (!state) return call.reply.err(state.error());
  call.reply.ok(*state);
}

// Forgets the hair job locally; the service is not told.
void reset_hair(CommandCall& call) {
  push_and_answer(call, [](AppState& s) -> Change {
    s.hair.step = HairStep::kIdle;
    s.hair.job.reset();
    s.hair.error.reset();
    s.hair.recorded_s = 0;
    return {};
  });
}

void ask_hair_again(CommandCall& call) {
  const std::shared_ptr<App>& app = call.handle->app;
  auto answer = app->backend->redo_hair();
  push_and_answer(call, [&answer](AppState& s) -> Change {
    if (!answer) {
      s.hair.error = vz::core::ts("hair-retry-failed", {{"why", answer.error()}});
    } else if (const auto* made = std::get_if<vz::collect::Made>(&*answer)) {
      s.hair.step = HairStep::kJob;
      s.hair.error.reset();
      s.hair.job = queued_hair_job(made->job_id);
    } else if (auto blocked = start_guided_hair_run(s); !blocked) {
      s.hair.error = blocked.error().message;  // the service wants more footage, which can't be recorded now
    }
    return {};
  });
}

void retry_hair(CommandCall& call) {
  const std::shared_ptr<App>& app = call.handle->app;
  RetryPick pick;
  {
    auto state = app->state.lock();
    if (!state) return call.reply.err(std::string(state.error().message()));
    pick = {(*state)->hair.job, (*state)->hair.recorded_s};
  }
  if (!pick.job) {
    if (pick.recorded_s >= kEnoughHairS || app->backend->has_onboard_recordings()) {
      send_call_recording(app);
      return answer_current_state(call);
    }
    return reset_hair(call);
  }
  if (pick.job->state == "failed") {
    const std::string message = vz::core::lower_case(pick.job->message.value_or(""));
    if (message.contains("try again") && !message.contains("record")) return ask_hair_again(call);
    return reset_hair(call);
  }
  if (pick.job->state == "ready") {
    // The hair job check fetches the model again.
    return push_and_answer(call, [](AppState& s) -> Change {
      s.hair.step = HairStep::kJob;
      s.hair.error.reset();
      return {};
    });
  }
  reset_hair(call);
}

// Runs `request` with the hair job's id outside the lock, then applies `change` to whatever hair
// job is there by then, empties the tiles and pushes.
template <class Request, class JobChange>
void steer_hair_job(CommandCall& call, Request request, JobChange change) {
  const std::shared_ptr<App>& app = call.handle->app;
  std::string job_id;
  Sliders values;
  {
    auto state = app->state.lock();
    if (!state) return call.reply.err(std::string(state.error().message()));
    if (!(*state)->hair.job) return call.reply.err("no hair job");
    job_id = (*state)->hair.job->job_id;
    values = (*state)->values;
  }
  if (auto sent = request(*app->backend, job_id, values); !sent) return call.reply.err(sent.error());
  push_and_answer(call, [&change](AppState& s) -> Change {
    if (s.hair.job) {
      change(*s.hair.job);
      s.hair.job->references.clear();
    }
    s.hair.tiles.clear();
    return {};
  });
}

void next_reference_round(Job& job) {
  job.state = "reference";
  ++job.round;  // wraps at the 32-bit limit
}

}  // namespace

void cmd_hair_record(CommandCall& c) {
  auto mode = ArgReader(c).req<std::string>("mode");
  if (!mode) return c.reply.err(mode.error());
  on_blocking_pool(c, [mode = std::move(*mode)](CommandCall& call) {
    const std::shared_ptr<Backend> backend = call.handle->app->backend;
    push_and_answer(call, [&](AppState& s) -> Change {
      if (mode == "now") {
        if (auto blocked = capture_blocked(s); !blocked) return std::unexpected(blocked.error().message);
      }
      if (recording_under_way(s.hair.step)) return {};
      s.hair.error.reset();
      if (mode == "guided") {
        auto wanted = begin_wanted_capture(s);
        if (!wanted) return std::unexpected(wanted.error());
        if (*wanted == WantedCapture::kStarted) return {};
        if (auto refused = start_guided_hair_run(s); !refused) return std::unexpected(refused.error().message);
        return {};
      }
      if (mode == "now") {
        // Waits for the recorder, the App locked meanwhile.
        if (auto started = backend->set_recording_mode(vz::collect::RecordingMode::kOnboard); !started) {
          return std::unexpected(vz::core::ts("onboard-err-start", {{"why", started.error()}}));
        }
        s.hair.step = HairStep::kRecording;
        s.hair.now = true;
      } else {
        s.hair.step = HairStep::kNextCall;
      }
      reset_onboard_run(s);
      return {};
    });
  });
}

void cmd_hair_done(CommandCall& c) {
  const std::shared_ptr<App> app = c.handle->app;
  bool enough = false;
  {
    auto state = app->state.lock();
    if (!state) return c.reply.err(std::string(state.error().message()));
    enough = (*state)->hair.step == HairStep::kRecording && (*state)->hair.recorded_s >= kEnoughHairS;
  }
  if (!enough) return c.reply.err("not enough recorded yet");
  send_call_recording(app);
  c.reply.ok("null");
}

void cmd_hair_cancel(CommandCall& c) {
  on_blocking_pool(c, [](CommandCall& call) {
    // The recorder's stop can take long: the App stays unlocked meanwhile.
    call.handle->app->backend->remove_onboard_recordings();
    push_and_answer(call, [](AppState& s) -> Change {
      s.hair.step = HairStep::kIdle;
      s.hair.recorded_s = 0;
      s.hair.now = false;
      return {};
    });
  });
}

void cmd_hair_pick(CommandCall& c) {
  auto choice = ArgReader(c).opt<std::uint64_t>("choice");
  if (!choice) return c.reply.err(choice.error());
  on_blocking_pool(c, [choice = *choice](CommandCall& call) {
    // Never beside a guided recording's or an eye take's start and end.
    std::lock_guard capturing(capture_lock());
    steer_hair_job(
        call,
        [choice](Backend& backend, const std::string& job_id, const Sliders& values) {
          return backend.pick_reference(job_id, choice, values);
        },
        [choice](Job& job) {
          if (choice)
            job.state = "teacher";
          else
            next_reference_round(job);
        });
  });
}

void cmd_hair_more(CommandCall& c) {
  ArgReader a(c);
  auto i = a.req<std::uint64_t>("i");
  if (!i) return c.reply.err(i.error());
  auto direction = a.opt<std::string>("direction");
  if (!direction) return c.reply.err(direction.error());
  on_blocking_pool(c, [i = *i, direction = std::move(*direction)](CommandCall& call) {
    steer_hair_job(
        call,
        [i, &direction](Backend& backend, const std::string& job_id, const Sliders&) {
          return backend.more_like(job_id, i, direction);
        },
        next_reference_round);
  });
}

void cmd_hair_retry(CommandCall& c) {
  on_blocking_pool(c, [](CommandCall& call) { retry_hair(call); });
}

}  // namespace vz::app
