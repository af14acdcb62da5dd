// The commands that end an eye run: end the take with its summary, keep or drop it, close the
// run. Each holds the capture lock for its whole body.
#include "vz/app/args.h"
#include "vz/app/capture_lock.h"
#include "vz/app/commands.h"
#include "vz/core/log.h"

namespace vz::app {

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
      vz::core::log_line(vz::core::kAppLog, keep ? "eye take kept" : "eye take dropped");
      // The training asks this for as long as it runs: it keeps the call flag alive itself.
      std::shared_ptr<std::atomic<std::uint8_t>> in_call =
          app->frame_stats ? app->frame_stats->in_call : std::make_shared<std::atomic<std::uint8_t>>(0);
      kept = app->backend->eye_take_keep(keep, [in_call] { return in_call->load() != 0; });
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
      s.onboard.pane = OnboardPane::done;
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
