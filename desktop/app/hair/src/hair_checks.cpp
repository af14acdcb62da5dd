// The hair job check, the hair model update check, the start-up loads of the hair and face models
// and the model checks at sign-in and consent.
#include <chrono>
#include <filesystem>
#include <functional>
#include <system_error>
#include <utility>

#include "vz/app/hair/hair_jobs.h"
#include "vz/app/state/language.h"
#include "vz/app/state/model_jobs.h"
#include "vz/app/state/notify.h"
#include "vz/app/state/push.h"
#include "vz/app/state/shape_loader.h"
#include "vz/app/state/worker_steps.h"
#include "vz/core/fluent.h"
#include "vz/core/log.h"
#include "vz/core/outside_text.h"

namespace vz::app {
namespace fs = std::filesystem;
using vz::core::kAppLog;
using vz::core::log_line;
using vz::core::outside_text;

namespace {

// The push step only when `change` answers that it changed something: the start-up loads find
// the same models on most starts, and an unchanged state needs no event.
void push_if_changed(const std::shared_ptr<App>& app, const std::function<bool(AppState&)>& change) {
  static const std::string unchanged = "unchanged";
  auto pushed = push_state(app, [&](AppState& s) -> std::expected<void, std::string> {
    if (!change(s)) return std::unexpected(unchanged);
    return {};
  });
  if (!pushed && pushed.error() != unchanged) log_line(kAppLog, pushed.error());
}

void note_model_since(Hair& hair) {
  if (!hair.model_since) hair.model_since = look_unix_now().value_or(0);
}

// The path of the model to put live: a newly fetched one, else the installed one; none after
// every try. An error text when the fetch failed.
std::expected<std::optional<fs::path>, std::string> fetch_hair_model(Backend& backend) {
  for (int attempt = 0; attempt < kModelTries; ++attempt) {
    if (attempt > 0) look_sleep(kModelTryGap);
    auto fetched = backend.check_look_model();
    if (!fetched) return std::unexpected(std::move(fetched.error()));
    if (*fetched) return fs::path(**fetched);
    if (auto installed = backend.current_student()) return fs::path(*installed);
  }
  return std::nullopt;
}

void put_hair_model_live(const std::shared_ptr<App>& app, const Job& job) {
  push_or_log(app, [&](AppState& s) {
    s.hair.step = HairStep::kDownloading;
    s.hair.job = job;
  });
  auto path = fetch_hair_model(*app->backend);
  if (!path) return hair_failed(app, vz::core::ts("hair-download-failed", {{"why", outside_text(path.error())}}));
  if (!*path) return hair_failed(app, vz::core::t("hair-not-downloaded"));
  if (auto loaded = app->backend->set_hair_model(**path); !loaded) return hair_model_loaded(app, loaded.error());
  notify_desktop(vz::core::t("hair-live-title"), vz::core::t("hair-live-body"));
  hair_model_loaded(app, std::nullopt);
  if (auto live = app->hair_check_text.lock()) {
    **live = job.job_id;
  } else {
    log_line(kAppLog, live.error().message());
  }
}

void hair_job_pass(const std::shared_ptr<App>& app, const std::optional<std::string>& live_id) {
  auto current = app->backend->current_job();
  if (!current) return log_line(kAppLog, "couldn't check the hair job: " + outside_text(current.error()));
  if (!*current) return;
  const Job job = app_job(**current);
  if (job.state == "failed") {
    const std::string message = job.message ? recognise_cloud_sentence(*job.message) : vz::core::t("hair-failed");
    return push_or_log(app, [&](AppState& s) {
      s.hair.step = HairStep::kFailed;
      s.hair.error = message;
      s.hair.job = job;
    });
  }
  if (job.state == "ready" && job.job_id != live_id) return put_hair_model_live(app, job);
  push_or_log(app, [&](AppState& s) {
    const HairStep step = s.hair.step;
    if (step == HairStep::kGuided || step == HairStep::kUploading || step == HairStep::kJob) s.hair.job = job;
  });
}

void hair_model_check(const std::shared_ptr<App>& app) {
  auto fetched = app->backend->check_look_model();
  if (!fetched) return log_line(kAppLog, "checking for a newer hair model failed: " + outside_text(fetched.error()));
  if (!*fetched) return;
  if (auto loaded = app->backend->set_hair_model(fs::path(**fetched)); !loaded) {
    return log_line(kAppLog, "the new hair model didn't load: " + loaded.error());
  }
  push_or_log(app, [](AppState& s) {
    s.hair.model = true;
    note_model_since(s.hair);
  });
}

void hair_model_load(const std::shared_ptr<App>& app) {
  if (models_held_back(*app)) return;
  const std::optional<std::string> path = app->backend->current_student();
  std::optional<std::string> refused;
  if (path) {
    if (auto loaded = app->backend->set_hair_model(fs::path(*path)); !loaded) refused = loaded.error();
  }
  push_if_changed(app, [&](AppState& s) {
    const Hair before = s.hair;
    s.hair.model = path && !refused;
    if (refused && s.signed_in && s.hair.step == HairStep::kIdle) {
      s.hair.step = HairStep::kFailed;
      s.hair.error = vz::core::ts("hair-didnt-load", {{"why", *refused}});
    }
    return s.hair != before;
  });
}

// The model the current look names, when it is a file in the model stores.
std::optional<fs::path> named_face_model(App& app) {
  std::optional<std::string> named;
  {
    auto state = app.state.lock();
    if (!state) return std::nullopt;
    const auto* value = (*state)->values.find("face.shape.model");
    if (value && value->is_string()) named = value->get<std::string>();
  }
  if (!named || named->empty()) return std::nullopt;
  const fs::path path(*named);
  // The slider is only text: it must not make the engine open a file outside the stores.
  if (!shape_model_loader().may_open(path)) return std::nullopt;
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return std::nullopt;
  return path;
}

// A newly installed face model: true when the pass ends with it, false to go on with the model
// already named.
bool switch_to_new_face_model(const std::shared_ptr<App>& app, Backend& backend, const fs::path& model) {
  {
    auto state = app->state.lock();
    // A face model job switches the look itself when it finishes.
    if (state && !(*state)->shape.jobs.empty()) return false;
  }
  if (auto refused = load_look_model(backend, model); !refused) {
    log_line(kAppLog, "the face model didn't load: " + refused.error().message);
    return true;
  }
  notify_desktop(vz::core::t("chat-live-title"), vz::core::t("chat-live-body"));
  const std::string text = model.string();
  push_or_log(app, [&](AppState& s) {
    if (s.look_id != kDefaultLookId) set_look_model_values(s, s.look_id, text);
    s.shape.model = true;
    s.shape.fresh = true;
  });
  return true;
}

void face_model_pass(const std::shared_ptr<App>& app) {
  if (models_held_back(*app)) return;
  const std::shared_ptr<Backend> backend = app->backend;
  if (backend->cloud_ready()) {
    auto fresh = backend->refresh_look_model();
    if (!fresh) {
      log_line(kAppLog, "checking for a face model failed: " + fresh.error());
    } else if (*fresh && switch_to_new_face_model(app, *backend, **fresh)) {
      return;
    }
  }
  const std::optional<fs::path> named = named_face_model(*app);
  const std::optional<fs::path> installed = backend->current_student_path();
  if (!installed) return set_face_model_loaded(app, false);
  const auto loaded = load_look_model(*backend, named.value_or(*installed));
  if (!loaded) log_line(kAppLog, "the face model didn't load: " + loaded.error().message);
  set_face_model_loaded(app, loaded.has_value());
}

}  // namespace

// ---- state helpers -------------------------------------------------------------------------

void hair_model_loaded(const std::shared_ptr<App>& app, const std::optional<std::string>& refused) {
  push_or_log(app, [&](AppState& s) {
    if (refused) {
      s.hair.step = HairStep::kFailed;
      s.hair.error = vz::core::ts("hair-load-failed", {{"why", *refused}});
      return;
    }
    s.hair.model = true;
    s.hair.step = HairStep::kIdle;
    s.hair.job.reset();
    s.hair.recorded_s = 0;
    note_model_since(s.hair);
  });
}

void set_face_model_loaded(const std::shared_ptr<App>& app, bool loaded) {
  push_if_changed(app, [&](AppState& s) { return std::exchange(s.shape.model, loaded) != loaded; });
}

bool models_held_back(App& app) {
  auto state = app.state.lock();
  if (!state) return false;
  return (*state)->signed_in && !(*state)->settings.improve_asked;
}

// ---- checks and loads ----------------------------------------------------------------------

void hair_job_thread(const std::shared_ptr<App>& app, std::optional<std::string> live_id) {
  guarded([&] { hair_job_pass(app, live_id); });
}

void check_hair_model(const std::shared_ptr<App>& app) {
  guarded([&] { hair_model_check(app); });
}

void load_hair_model(const std::shared_ptr<App>& app) {
  guarded([&] { hair_model_load(app); });
}

void check_face_model(const std::shared_ptr<App>& app) {
  guarded([&] { face_model_pass(app); });
}

void check_models(const std::shared_ptr<App>& app) {
  load_hair_model(app);
  check_hair_model(app);
  check_face_model(app);
}

void models_after_consent(const std::shared_ptr<App>& app) {
  guarded([&] { app->backend->start_engine_if_stopped(); });
  load_hair_model(app);
  check_face_model(app);
}

}  // namespace vz::app
