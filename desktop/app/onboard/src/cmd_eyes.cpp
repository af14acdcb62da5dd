// The eye-run commands: open the run, begin and mark a take on the main thread; end the take
// with its summary, keep or drop it, and close the run on the blocking pool, each of these three
// under the capture lock for its whole body.
#include "vz/app/commands/args.h"
#include "vz/app/state/capture.h"
#include "vz/app/state/capture_lock.h"
#include "vz/app/onboard/onboard_commands.h"
#include "vz/app/commands/blocking_call.h"
#include "vz/app/state/push.h"
#include "vz/core/log.h"
#include "vz/app/state/face_status.h"

namespace vz::app {

void cmd_eyes_open(CommandCall& c) {
  auto after = ArgReader(c).opt<bool>("after");
  if (!after) return c.reply.err(std::move(after.error()));
  const bool resume = after->value_or(false);
  push_and_answer(c, [resume](AppState& s) -> std::expected<void, std::string> {
    if (auto refused = capture_running_refusal(s); !refused) return std::unexpected(std::move(refused.error().message));
    Onboard run;
    run.shots = {"fill_eyes"};
    run.bins = std::move(s.onboard.bins);
    run.recorded = s.onboard.recorded;
    run.next = 0;
    run.speed = 1.0;
    run.pane = OnboardPane::kCapture;
    run.routine = OnboardRoutine::kGuided;
    run.was_paused = !s.enabled;
    run.eyes = true;
    run.resume_ended = resume ? s.onboard.ended : std::nullopt;
    s.onboard = std::move(run);
    s.enabled = true;  // the look is applied during the take
    return {};
  });
}

void cmd_eye_take_begin(CommandCall& c) {
  const std::shared_ptr<App>& app = c.handle->app;
  app->backend->note_shot(vz::backend::ShotRecord{"fill_eyes"});
  auto begun = app->backend->eye_take_begin();
  if (!begun) return c.reply.err(std::move(begun.error()));
  c.reply.ok("null");
}

void cmd_eye_take_mark(CommandCall& c) {
  ArgReader args(c);
  auto kind = args.req<SegKind>("kind");
  if (!kind) return c.reply.err(std::move(kind.error()));
  auto dot = args.opt<DotPath>("dot");
  if (!dot) return c.reply.err(std::move(dot.error()));
  auto screen = args.opt<ScreenSize>("screen");
  if (!screen) return c.reply.err(std::move(screen.error()));
  auto rewind = args.opt<std::string>("rewind");
  if (!rewind) return c.reply.err(std::move(rewind.error()));
  const std::shared_ptr<App>& app = c.handle->app;
  if (*rewind) app->backend->eye_take_rewind(**rewind);
  std::optional<Point> point;
  if (*screen) point = Point{(*screen)->width, (*screen)->height};
  auto marked = app->backend->eye_take_mark(*kind, *dot, point);
  if (!marked) return c.reply.err(std::move(marked.error()));
  c.reply.ok("null");
}

void cmd_eye_take_end(CommandCall& c) {
  on_blocking_pool(c, [](CommandCall& call) {
    std::expected<vz::engine::EyeSummary, std::string> summary;
    {
      std::lock_guard capturing(capture_lock());
      summary = call.handle->app->backend->eye_take_end();
    }
    if (!summary) return call.reply.err(summary.error());
    call.reply.ok(vz::engine::eye_summary_json(*summary));
  });
}

void cmd_eye_take_keep(CommandCall& c) {
  auto keep = ArgReader(c).req<bool>("keep");
  if (!keep) return c.reply.err(std::move(keep.error()));
  on_blocking_pool(c, [keep = *keep](CommandCall& call) {
    const std::shared_ptr<App>& app = call.handle->app;
    vz::backend::TextResult kept;
    {
      std::lock_guard capturing(capture_lock());
      // The training asks this for as long as it runs: it keeps the call flag alive itself.
      std::shared_ptr<std::atomic<std::uint8_t>> in_call =
          app->frame_stats ? app->frame_stats->in_call : std::make_shared<std::atomic<std::uint8_t>>(0);
      kept = app->backend->eye_take_keep(keep, [in_call] { return in_call->load() != 0; });
      // Said once it happened: a refused keep kept nothing.
      if (kept) vz::core::log_line(vz::core::kAppLog, keep ? "eye take kept" : "eye take dropped");
    }
    if (!kept) return call.reply.err(kept.error());
    call.reply.ok("null");
  });
}

void cmd_eyes_done(CommandCall& c) {
  on_blocking_pool(c, [](CommandCall& call) {
    const std::shared_ptr<App>& app = call.handle->app;
    std::lock_guard capturing(capture_lock());
    app->backend->eye_take_discard();
    auto pushed = push_state_json(app, [](AppState& s) -> std::expected<void, std::string> {
      s.onboard.pane = OnboardPane::kDone;
      s.onboard.recording = false;
      if (s.onboard.was_paused) s.enabled = false;
      s.onboard.was_paused = false;
      s.onboard.ended = std::exchange(s.onboard.resume_ended, std::nullopt);
      return {};
    });
    if (!pushed) return call.reply.err(pushed.error());
    call.reply.ok(*pushed);
  });
}

}  // namespace vz::app
