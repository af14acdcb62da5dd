// The commands on the current place, the recent calls and deleting every recording.
#include <cmath>

#include "vz/app/state/app_state.h"
#include "vz/app/state/call_services.h"
#include "vz/app/calls/calls_commands.h"
#include "vz/app/commands/blocking_call.h"
#include "vz/core/error.h"
#include "vz/app/state/push.h"
#include "vz/app/calls/recent_calls.h"
#include "vz/collect/recorder/delete_recordings.h"
#include "vz/core/json.h"
#include "vz/core/log.h"
#include "vz/app/state/chat_store.h"

namespace vz::app {
namespace {

using vz::core::Json;
using vz::core::JsonStream;

// The backend's room answer; a failure it reports is logged and gives no answer.
vz::backend::PlaceRecord place_answer(Backend& backend) {
  auto answer = backend.current_place();
  if (answer) return *answer;
  vz::core::log_line(vz::core::kAppLog, "current place: " + answer.error());
  return {};
}

// The App as the deletion of all recordings sees it.
class RecordingsAppPort final : public vz::collect::AppPort {
 public:
  explicit RecordingsAppPort(std::shared_ptr<App> app) : app_(std::move(app)) {}
  std::filesystem::path data_dir() const override {
    return app_->store ? app_->store->folder() : std::filesystem::path();
  }
  std::expected<void, vz::core::Error> push_state(
      const std::function<void(vz::collect::AppRecordingFields&)>& change) override {
    auto pushed = vz::app::push_state(app_, [&](AppState& s) -> std::expected<void, std::string> {
      vz::collect::AppRecordingFields fields;
      fields.hair_step = std::string(hair_step_word(s.hair.step));
      fields.hair_recorded_s = s.hair.recorded_s;
      fields.hair_now = s.hair.now;
      fields.onboard_recorded = s.onboard.recorded;
      for (const ShapeJob& job : s.shape.jobs) fields.shape_jobs.push_back(Json(job.id));
      change(fields);
      for (auto step = HairStep::kIdle; step <= HairStep::kFailed; step = HairStep(int(step) + 1)) {
        if (hair_step_word(step) == fields.hair_step) s.hair.step = step;
      }
      s.hair.recorded_s = fields.hair_recorded_s;
      s.hair.now = fields.hair_now;
      s.onboard.recorded = fields.onboard_recorded;
      if (fields.shape_jobs.empty()) s.shape.jobs.clear();
      return {};
    });
    if (!pushed) return vz::core::fail(pushed.error());
    return {};
  }

 private:
  std::shared_ptr<App> app_;
};

class BackendRecordings final : public vz::collect::RecordingsBackend {
 public:
  explicit BackendRecordings(Backend& backend) : backend_(backend) {}
  std::expected<vz::collect::CloudCopies, vz::core::Error> delete_recordings() override {
    auto deleted = backend_.delete_recordings();
    if (!deleted) return std::unexpected(vz::core::Error{std::move(deleted.error())});
    return *deleted;
  }

 private:
  Backend& backend_;
};

// Without a chat store there are no chat rounds to reset.
class NoChats final : public vz::collect::ChatRecordings {
 public:
  std::expected<void, vz::core::Error> reset_chat_rounds() override { return {}; }
};

}  // namespace

std::optional<std::string> light_word(const std::optional<FaceReading>& reading) {
  if (!reading || !reading->face_seen || !(reading->face_brightness > 0)) return std::nullopt;
  const float r = reading->background_brightness / reading->face_brightness;
  if (std::isnan(r)) return "even";
  if (static_cast<double>(r) < 0.6) return "dark_room";
  if (static_cast<double>(r) >= 2.0) return "behind";
  return "even";
}

void cmd_current_place(CommandCall& c) {
  on_blocking_pool(c, [](CommandCall& call) {
    const std::shared_ptr<App>& app = call.handle->app;
    const vz::backend::PlaceRecord answer = place_answer(*app->backend);
    const std::optional<std::string> light = light_word(call_services().face_status(*app));
    JsonStream out(JsonStream::Form::kCompact);
    out.begin_object().key("id").value(answer.id).key("sure").value(answer.sure).key("light").value(light).end_object();
    call.reply.ok(std::move(out).take());
  });
}

void cmd_get_recent_calls(CommandCall& c) {
  const std::shared_ptr<App>& app = c.handle->app;
  bool saving = false;
  {
    auto state = app->state.lock();
    if (!state) return c.reply.err(std::string(state.error().message()));
    const AppState& s = **state;
    saving = s.settings.improve && s.settings.improve_voice && s.mic == MicPermission::kGranted;
  }
  on_blocking_pool(c, [saving](CommandCall& call) {
    Backend& backend = *call.handle->app->backend;
    const vz::collect::UploadStatus status = backend.upload_status();
    const std::vector<vz::collect::LogEntry> entries = backend.collect_log();
    const bool waiting = backend.waiting_reason().has_value();
    call.reply.ok(recent_calls_json(saving, status, list_recent_calls(entries), waiting));
  });
}

void cmd_delete_recordings(CommandCall& c) {
  on_blocking_pool(c, [](CommandCall& call) {
    const std::shared_ptr<App>& app = call.handle->app;
    RecordingsAppPort port(app);
    BackendRecordings backend(*app->backend);
    NoChats none;
    vz::collect::ChatRecordings& chats = app->chats ? static_cast<vz::collect::ChatRecordings&>(*app->chats) : none;
    auto deleted = vz::collect::delete_recordings(port, backend, chats);
    if (!deleted) return call.reply.err(std::move(deleted.error().message));
    // Everything on this computer is gone; "cloud" says what became of the service's copies.
    JsonStream out(JsonStream::Form::kCompact);
    out.begin_object().key("local").value("deleted");
    out.key("cloud").value(vz::collect::cloud_copies_word(*deleted)).end_object();
    call.reply.ok(std::move(out).take());
  });
}

}  // namespace vz::app
