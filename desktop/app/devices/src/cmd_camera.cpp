// The camera, engine, consent, microphone and diagnostics commands. Device work goes through the
// backend without the App lock held; state changes end with the push step.
#include <cmath>
#include <exception>
#include <system_error>
#include <thread>

#include "vz/app/commands/args.h"
#include "vz/app/devices/call_codec.h"
#include "vz/app/devices/devices_commands.h"
#include "vz/app/state/push.h"
#include "vz/app/hair/hair_jobs.h"
#include "vz/app/devices/mic_ext.h"
#include "vz/core/json.h"
#include "vz/core/thread.h"
#include "vz/graph/renderer_choice.h"
#include "vz/app/devices/voice_services.h"

namespace vz::app {
namespace {

using Change = std::expected<void, std::string>;

// "default" (exactly these 7 bytes) stands for the system's device: none.
std::optional<std::string> device_choice(const std::string& id) {
  if (id == "default") return std::nullopt;
  return id;
}

// Half away from zero to one decimal, from the stored single-precision value.
double one_decimal(float value) { return std::round(static_cast<double>(value) * 10.0) / 10.0; }

std::string stage_id(const std::string& label) {
  std::string id = label;
  for (char& ch : id) {
    if (ch == ' ')
      ch = '-';
    else if (ch >= 'A' && ch <= 'Z')
      ch = static_cast<char>(ch - 'A' + 'a');
  }
  return id;
}

}  // namespace

// ---- camera ----------------------------------------------------------------------------------

void cmd_refresh_cameras(CommandCall& c) {
  const std::shared_ptr<App>& app = c.handle->app;
  std::vector<Camera> cameras = app->backend->cameras();
  answer_push(c, push_state_json(app, [&](AppState& s) -> Change {
                s.cameras = std::move(cameras);
                return {};
              }));
}

void cmd_select_camera(CommandCall& c) {
  auto id = read_req<std::string>(c, "id");
  if (!id) return;
  const std::shared_ptr<App>& app = c.handle->app;
  std::lock_guard choosing(app->camera_choice);
  // The App changes only once the backend took the camera.
  if (auto used = app->backend->use_camera(device_choice(*id)); !used) return c.reply.err(used.error());
  answer_push(c, push_state_json(app, [&](AppState& s) -> Change {
                s.camera = *id;
                return {};
              }));
}

void cmd_retry_camera(CommandCall& c) {
  const std::shared_ptr<App>& app = c.handle->app;
  std::lock_guard choosing(app->camera_choice);
  std::string camera;
  {
    auto state = app->state.lock();
    if (!state) return c.reply.err(std::string(state.error().message()));
    camera = (*state)->camera;
  }
  if (auto used = app->backend->use_camera(device_choice(camera)); !used) return c.reply.err(used.error());
  c.reply.ok("null");
}

// ---- engine and consent settings --------------------------------------------------------------

void cmd_set_enabled(CommandCall& c) {
  auto enabled = read_req<bool>(c, "enabled");
  if (!enabled) return;
  // The push step hands the switch to the engine only when it changed.
  answer_push(c, push_state_json(c.handle->app, [&](AppState& s) -> Change {
                s.enabled = *enabled;
                return {};
              }));
}

void cmd_set_eye_contact(CommandCall& c) {
  auto on = read_req<bool>(c, "on");
  if (!on) return;
  answer_push(c, push_state_json(c.handle->app, [&](AppState& s) -> Change {
                s.settings.eye_contact = *on;
                return {};
              }));
}

void cmd_set_preview_active(CommandCall& c) {
  auto active = read_req<bool>(c, "active");
  if (!active) return;
  c.handle->app->backend->set_window_open(*active);
  c.reply.ok("null");
}

void cmd_set_call_quality(CommandCall& c) {
  auto quality = read_req<Quality>(c, "quality");
  if (!quality) return;
  const std::shared_ptr<App>& app = c.handle->app;
  auto pushed = push_state_json(app, [&](AppState& s) -> Change {
    s.settings.call_quality = quality->step;
    return {};
  });
  if (!pushed) return c.reply.err(pushed.error());
  // Every time, the same step included: the preview and the camera feed are set up again.
  apply_call_quality(*app->backend, app->preview, quality->step);
  c.reply.ok(*pushed);
}

void cmd_set_improve(CommandCall& c) {
  auto on = read_req<bool>(c, "on");
  if (!on) return;
  const std::shared_ptr<App>& app = c.handle->app;
  bool first = false;
  if (auto state = app->state.lock()) first = (*state)->signed_in && !(*state)->settings.improve_asked;
  auto pushed = push_state_json(app, [&](AppState& s) -> Change {
    s.settings.improve = *on;
    s.settings.improve_asked = true;
    s.settings.improve_voice = *on;
    return {};
  });
  if (!pushed) return c.reply.err(pushed.error());
  if (*on) app->backend->request_mic_access();
  if (first) {
    try {
      vz::core::start_detached_thread("vz-consent-load", [app] {
        try {
          models_after_consent(app);
        } catch (...) {
        }
      });
    } catch (const std::system_error&) {
      return c.reply.err("failed to spawn thread");
    }
  }
  c.reply.ok(*pushed);
}

// ---- microphone --------------------------------------------------------------------------------

void cmd_refresh_microphones(CommandCall& c) {
  std::vector<Microphone> microphones = list_microphones();
  answer_push(c, push_state_json(c.handle->app, [&](AppState& s) -> Change {
                s.microphones = std::move(microphones);
                return {};
              }));
}

void cmd_select_microphone(CommandCall& c) {
  auto id = read_req<std::string>(c, "id");
  if (!id) return;
  (void)set_microphone(device_choice(*id));
  // The feed starts its timing and voice metrics afresh, even for the same device.
  MIC_FEED_GENERATION.fetch_add(1);
  answer_push(c, push_state_json(c.handle->app, [&](AppState& s) -> Change {
                s.microphone = *id;
                s.mic_poor = false;
                return {};
              }));
}

// ---- diagnostics -------------------------------------------------------------------------------

void cmd_get_stats(CommandCall& c) {
  std::optional<vz::engine::EngineHealth> report;
  {
    auto status = c.handle->app->engine_status.lock();
    if (!status) return c.reply.err(std::string(status.error().message()));
    report = **status;
  }
  vz::core::JsonStream out(vz::core::JsonStream::Form::kCompact);
  out.begin_object().key("stages").begin_array();
  if (report) {
    for (const auto& stage : report->stages) {
      out.begin_object().key("id").value(stage_id(stage.name)).key("label").value(stage.name);
      out.key("ms").value(one_decimal(stage.p50_ms)).end_object();
    }
  }
  out.end_array();
  out.key("totalMs").value(report ? one_decimal(report->delivery_p50_ms) : 0.0);
  out.key("budgetMs").value(std::uint64_t{50});
  out.key("p95Ms").value(report ? one_decimal(report->delivery_p95_ms) : 0.0);
  out.key("fps").value_f32(report ? report->fps : 0.0f);
  using Kind = vz::engine::CameraStatus::Kind;
  const bool live = report && report->fps > 0 &&
                    (report->camera_status.kind == Kind::kRunning || report->camera_status.kind == Kind::kPaused);
  out.key("live").value(live);
  // Which renderer draws the looks ("GPU {name}" or "CPU (...)"), once one was built.
  out.key("renderer");
  if (const auto choice = vz::graph::renderer_choice_made()) {
    out.value(choice->text);
  } else {
    out.value(nullptr);
  }
  out.end_object();
  c.reply.ok(std::move(out).take());
}

void cmd_preview_report(CommandCall& c) {
  if (!read_req<std::string>(c, "text")) return;
  c.reply.ok("null");
}

void cmd_bench(CommandCall& c) { c.reply.ok("false"); }

}  // namespace vz::app
