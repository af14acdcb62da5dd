// The guided recording's commands: choosing and installing a run, starting, cutting, finishing
// and leaving it, and the per-shot commands. Backend work runs without the App lock; the
// asynchronous bodies hold the capture lock for their whole length, always before the App lock.
#include <algorithm>
#include <thread>

#include "vz/app/commands/args.h"
#include "vz/app/state/capture.h"
#include "vz/app/state/capture_lock.h"
#include "vz/app/state/capture_session.h"
#include "vz/app/onboard/onboard_commands.h"
#include "vz/app/commands/blocking_call.h"
#include "vz/core/error.h"
#include "vz/app/state/push.h"
#include "vz/app/state/looks.h"
#include "vz/app/onboard/gaps.h"
#include "vz/app/state/hair_send_start.h"
#include "vz/app/state/shots.h"
#include "vz/collect/recorder/recording_folder.h"
#include "vz/core/fluent.h"
#include "vz/core/json.h"
#include "vz/core/log.h"
#include "vz/app/onboard/cue_voice.h"
#include "vz/app/state/face_status.h"
#include "vz/core/thread.h"

namespace vz::app {
namespace {

using Change = std::expected<void, std::string>;
using vz::core::Json;
using vz::core::t;

constexpr std::size_t kMaxGivenCues = 32;
using vz::collect::RecordingMode;

Json sliders_json(const Sliders& values) {
  Json out = Json::object();
  for (const auto& [key, value] : values) out[key] = value;
  return out;
}

Change refused(std::expected<void, vz::core::Error> started) {
  if (!started) return std::unexpected(std::move(started.error().message));
  return {};
}

void stop_speaking(App& app) {
  if (app.cue_voice) app.cue_voice->stop_speaking();
}

// Every way out of the capture pane: the run stops recording and an effect the run switched on
// goes off again.
void leave_capture_pane(AppState& s) {
  s.onboard.pane = OnboardPane::kDone;
  s.onboard.recording = false;
  if (s.onboard.was_paused) s.enabled = false;
  s.onboard.was_paused = false;
}

}  // namespace

void cmd_capture_shots(CommandCall& c) {
  auto bins = read_req<std::vector<std::string>>(c, "bins");
  if (!bins) return;
  std::vector<std::string> shots;
  {
    auto state = c.handle->app->state.lock();
    if (!state) return c.reply.err(std::string(vz::core::kPoisonedLockText));
    shots = shots_for_run(**state, *bins);
  }
  c.reply.ok(vz::core::to_compact_json(Json(shots)));
}

void cmd_capture_for(CommandCall& c) {
  auto bins = read_req<std::vector<std::string>>(c, "bins");
  if (!bins) return;
  answer_push(c, push_state_json(c.handle->app, [&](AppState& s) { return refused(begin_capture(s, *bins)); }));
}

void cmd_capture_cells(CommandCall& c) {
  auto cells = read_req<std::vector<std::string>>(c, "cells");
  if (!cells) return;
  if (auto fill = ArgReader(c).opt<bool>("fill"); !fill) return c.reply.err(std::move(fill.error()));
  answer_push(c, push_state_json(c.handle->app, [&](AppState& s) -> Change {
                if (s.onboard.pane != OnboardPane::kDone || s.onboard.recording ||
                    s.hair.step == HairStep::kRecording) {
                  return std::unexpected(t("clips-rec-busy"));
                }
                const auto& table = shots_table();
                const bool covered = std::ranges::any_of(*cells, [&](const std::string& cell) {
                  return std::ranges::any_of(table, [&](const Shot& shot) {
                    return is_fill_shot(shot.name) && std::ranges::find(shot.cells, cell) != shot.cells.end();
                  });
                });
                if (!covered) return std::unexpected(t("clips-rec-nothing"));
                // A fill run is recorded and uploaded like any other run, so it too needs the user's leave
                // to save clips.
                if (auto off = saving_clips_off(s); !off) return std::unexpected(std::move(off.error().message));
                std::vector<std::string> fill_shots;
                for (const Shot& shot : table) {
                  if (is_fill_shot(shot.name) && !shot.local) fill_shots.push_back(shot.name);
                }
                replace_capture_run(s, OnboardRoutine::kGuided, std::move(fill_shots));
                s.onboard.fill = true;
                for (ShapeJob& job : s.shape.jobs) job.note.reset();
                return {};
              }));
}

void cmd_adhoc_start(CommandCall& c) {
  answer_push(c, push_state_json(c.handle->app, [&](AppState& s) -> Change {
                std::optional<std::vector<std::string>> bins = std::exchange(s.hair.adhoc, std::nullopt);
                std::vector<std::string> shots = bins ? shots_for_bins(*bins) : std::vector<std::string>{};
                if (shots.empty()) return std::unexpected(std::string("nothing to record"));
                s.hair.adhoc_seen = true;
                return refused(install_capture_run(s, OnboardRoutine::kGuided, std::move(shots)));
              }));
}

void cmd_adhoc_dismiss(CommandCall& c) {
  answer_push(c, push_state_json(c.handle->app, [&](AppState& s) -> Change {
                s.hair.adhoc.reset();
                s.hair.adhoc_seen = true;
                return {};
              }));
}

void cmd_capture_pause(CommandCall& c) {
  const std::shared_ptr<App>& app = c.handle->app;
  app->backend->set_shot_active(false);
  app->backend->eye_take_pause();
  app->backend->note_shot(std::nullopt);
  stop_speaking(*app);
  if (app->frame_stats) (void)take_shot_summary(app->frame_stats->frames);
  c.reply.ok("null");
}

void cmd_capture_cut(CommandCall& c) {
  const std::shared_ptr<App>& app = c.handle->app;
  app->backend->shot_mark();
  const bool local = app->backend->recordings_dir_when_offline().has_value();
  if (!local) {
    auto recorded = push_state(app, [](AppState& s) -> Change {
      s.onboard.recorded = true;
      return {};
    });
    if (!recorded) vz::core::log_line(vz::core::kAppLog, recorded.error());
    // Waits for the service's job for the uploaded part; each cut starts its own.
    vz::core::start_detached_thread("vz-upload-wait", [app] {
      poll_then_push_state(app, [backend = app->backend] { return backend->upload_detail(); });
    });
  }
  answer_push(c, push_state_json(app, [](AppState& s) -> Change {
                s.onboard.cut = true;
                return {};
              }));
}

void cmd_shot_begin(CommandCall& c) {
  auto name = read_req<std::string>(c, "name");
  if (!name) return;
  auto given = ArgReader(c).opt<Cues>("cues");
  if (!given) return c.reply.err(std::move(given.error()));
  const Shot* shot = find_shot(*name);
  if (!shot) return c.reply.err("no such shot");
  std::vector<vz::backend::Cue> cues;
  if (*given && !(*given)->empty() && (*given)->size() <= kMaxGivenCues) {
    for (const Cue& cue : **given) cues.push_back({cue.at * 1000.0, cue.text});
  } else {
    for (const auto& [at, text] : shot->cues) cues.push_back({at * 1000.0, text});
  }
  const std::shared_ptr<App>& app = c.handle->app;
  app->backend->shot_begin(shot->name, shot->instruction, cues);
  app->backend->note_shot(vz::backend::ShotRecord{shot->name});
  if (app->frame_stats) start_shot_collection(app->frame_stats->frames);
  c.reply.ok("null");
}

void cmd_get_coach(CommandCall& c) {
  const std::shared_ptr<App>& app = c.handle->app;
  std::optional<FaceStatus> status;
  if (app->frame_stats) status = onboard_face_status(app->frame_stats->frames);
  if (!status) return c.reply.ok("null");
  c.reply.ok(vz::core::to_compact_json(face_status_json(*status)));
}

void cmd_shot_summary(CommandCall& c) {
  const std::shared_ptr<App>& app = c.handle->app;
  double speed = 0;
  {
    auto state = app->state.lock();
    if (!state) return c.reply.err(std::string(vz::core::kPoisonedLockText));
    speed = (*state)->onboard.speed;
  }
  std::vector<vz::engine::FrameReport> reports;
  if (app->frame_stats) reports = take_shot_summary(app->frame_stats->frames);
  c.reply.ok(vz::core::to_compact_json(shot_summary_json(summarize_shot(reports, speed))));
}

void cmd_shot_end(CommandCall& c) {
  auto keep = read_req<bool>(c, "keep");
  if (!keep) return;
  auto next = read_req<std::uint64_t>(c, "next");
  if (!next) return;
  vz::core::log_line(vz::core::kAppLog, *keep ? "take kept" : "take dropped");
  const std::shared_ptr<App>& app = c.handle->app;
  app->backend->set_shot_active(*keep);
  app->backend->note_shot(std::nullopt);
  answer_push(c, push_state_json(app, [&](AppState& s) -> Change {
                s.onboard.next = *next;
                return {};
              }));
}

void cmd_say(CommandCall& c) {
  auto text = read_req<std::string>(c, "text");
  if (!text) return;
  auto cue = read_req<bool>(c, "cue");
  if (!cue) return;
  if (const auto& voice = c.handle->app->cue_voice) voice->speak(*text, *cue);
  c.reply.ok("null");
}

void cmd_shutter(CommandCall& c) {
  if (const auto& voice = c.handle->app->cue_voice) voice->play_shutter();
  c.reply.ok("null");
}

void cmd_get_gaps(CommandCall& c) {
  on_blocking_pool(c, [](CommandCall& call) {
    const std::shared_ptr<App>& app = call.handle->app;
    auto coverage = app->backend->coverage();
    if (!coverage) {
      vz::core::log_line(vz::core::kAppLog, "coverage: " + coverage.error());
      return call.reply.err(t("onboard-err-check"));
    }
    bool first = false;
    {
      auto state = app->state.lock();
      if (!state) return call.reply.err(std::string(vz::core::kPoisonedLockText));
      first = nothing_recorded_yet(**state);
    }
    call.reply.ok(gaps_json(*coverage, first));
  });
}

void cmd_fill_count(CommandCall& c) {
  on_blocking_pool(c, [](CommandCall& call) {
    const std::shared_ptr<App>& app = call.handle->app;
    std::optional<std::string> fixed;
    bool recording = false;
    {
      auto state = app->state.lock();
      if (!state) return call.reply.err(std::string(vz::core::kPoisonedLockText));
      fixed = (*state)->onboard.fill_light;
      recording = (*state)->onboard.recording;
    }
    std::optional<FaceStatus> face;
    if (!fixed && app->frame_stats) face = onboard_face_status(app->frame_stats->frames);
    const std::string light = fixed ? *fixed : light_condition(face);
    // The run keeps the first light it was counted for.
    auto stored = push_state(app, [&](AppState& s) -> Change {
      if (!s.onboard.fill_light) s.onboard.fill_light = light;
      return {};
    });
    if (!stored) vz::core::log_line(vz::core::kAppLog, stored.error());
    vz::collect::FillAnswer count;
    if (recording) {
      fill_count_wait()(std::chrono::milliseconds(500));
      count = app->backend->select_now(light);
    }
    if (count && !*count) count = app->backend->fill_count(light);
    if (!count) {
      // Counts from an old coverage would be wrong: say that none could be had, as the gaps do.
      vz::core::log_line(vz::core::kAppLog, "fill count: " + count.error());
      return call.reply.err(vz::core::t("onboard-err-check"));
    }
    call.reply.ok(*count ? fill_count_json(**count) : std::string("null"));
  });
}

void cmd_capture_start(CommandCall& c) {
  on_blocking_pool(c, [](CommandCall& call) {
    const std::shared_ptr<App>& app = call.handle->app;
    std::lock_guard capturing(capture_lock());
    OnboardRoutine routine{};
    bool recording = false;
    Sliders values;
    {
      auto state = app->state.lock();
      if (!state) return call.reply.err(std::string(vz::core::kPoisonedLockText));
      routine = (*state)->onboard.routine;
      recording = (*state)->onboard.recording;
      values = (*state)->values;
    }
    if (!recording) {
      auto started = app->backend->set_recording_mode(routine == OnboardRoutine::kGuided ? RecordingMode::kGuided
                                                                                         : RecordingMode::kOnboard);
      if (!started) return call.reply.err(vz::core::ts("onboard-err-start", {{"why", started.error()}}));
      app->backend->shot_look(sliders_json(values), 0.0, 0.0);
    }
    answer_push(call, push_state_json(app, [&](AppState& s) -> Change {
                  s.onboard.recording = true;
                  if (!s.enabled) {
                    s.onboard.was_paused = true;
                    s.enabled = true;
                  }
                  if (routine == OnboardRoutine::kOnboard && s.hair.step != HairStep::kUploading &&
                      s.hair.step != HairStep::kJob) {
                    s.hair.step = HairStep::kGuided;
                    s.hair.error.reset();
                  }
                  return {};
                }));
  });
}

void cmd_capture_done(CommandCall& c) {
  on_blocking_pool(c, [](CommandCall& call) {
    const std::shared_ptr<App>& app = call.handle->app;
    std::lock_guard capturing(capture_lock());
    app->backend->set_recording_mode(RecordingMode::kOff);
    OnboardRoutine routine{};
    {
      auto state = app->state.lock();
      if (!state) return call.reply.err(std::string(vz::core::kPoisonedLockText));
      routine = (*state)->onboard.routine;
    }
    const bool local = app->backend->recordings_dir_when_offline().has_value();
    auto pushed = push_state_json(app, [&](AppState& s) -> Change {
      leave_capture_pane(s);
      s.onboard.next = s.onboard.shots.size();
      s.onboard.ended = OnboardEnd::kDone;
      if (!local && routine == OnboardRoutine::kGuided) s.onboard.recorded = true;
      s.onboard.uploading = app->backend->has_guided_recordings();
      if (local && s.hair.step == HairStep::kGuided) s.hair.step = HairStep::kIdle;
      return {};
    });
    if (pushed && !local && routine == OnboardRoutine::kOnboard) send_call_recording(app);
    answer_push(call, pushed);
  });
}

void cmd_capture_stop(CommandCall& c) {
  on_blocking_pool(c, [](CommandCall& call) {
    std::lock_guard capturing(capture_lock());
    auto ended = end_capture_session(call.handle->app);
    if (!ended) return call.reply.err(ended.error());
    call.reply.ok(state_json(*ended));
  });
}

void cmd_onboard_go(CommandCall& c) {
  auto pane = read_req<GoPane>(c, "pane");
  if (!pane) return;
  on_blocking_pool(c, [done = *pane != GoPane::kCapture](CommandCall& call) {
    const std::shared_ptr<App>& app = call.handle->app;
    std::lock_guard capturing(capture_lock());
    app->backend->note_shot(std::nullopt);
    if (done) {
      bool recording = false;
      {
        auto state = app->state.lock();
        if (!state) return call.reply.err(std::string(vz::core::kPoisonedLockText));
        recording = (*state)->onboard.recording;
      }
      stop_speaking(*app);
      if (recording) {
        app->backend->set_shot_active(false);
        app->backend->set_recording_mode(RecordingMode::kOff);
      }
    }
    answer_push(call, push_state_json(app, [&](AppState& s) -> Change {
                  if (done) {
                    leave_capture_pane(s);
                  } else {
                    s.onboard.pane = OnboardPane::kCapture;
                  }
                  return {};
                }));
  });
}

void cmd_onboard_later(CommandCall& c) {
  on_blocking_pool(c, [](CommandCall& call) {
    const std::shared_ptr<App>& app = call.handle->app;
    std::lock_guard capturing(capture_lock());
    stop_speaking(*app);
    bool recording = false;
    {
      auto state = app->state.lock();
      if (!state) return call.reply.err(std::string(vz::core::kPoisonedLockText));
      recording = (*state)->onboard.recording;
    }
    if (recording) app->backend->remove_onboard_recordings();
    answer_push(call, push_state_json(app, [&](AppState& s) -> Change {
                  leave_capture_pane(s);
                  if (!s.hair.model && !s.hair.job) {
                    s.hair.step = HairStep::kNextCall;
                    s.hair.recorded_s = 0;
                    s.hair.now = false;
                    s.hair.error.reset();
                  }
                  return {};
                }));
  });
}

}  // namespace vz::app
