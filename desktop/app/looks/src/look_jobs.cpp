// The face-model job workers: the pass that follows a running job, the switch to the model that
// came back, and the retry that sends the request.
#include "vz/app/looks/look_jobs.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>
#include <variant>

#include "vz/app/state/account_wake.h"
#include "vz/app/state/capture.h"
#include "vz/app/state/language.h"
#include "vz/app/state/looks.h"
#include "vz/app/state/notify.h"
#include "vz/app/state/push.h"
#include "vz/app/state/shape_loader.h"
#include "vz/app/state/worker_steps.h"
#include "vz/core/fluent.h"
#include "vz/core/log.h"
#include "vz/core/outside_text.h"
#include "vz/app/state/chat_store.h"

namespace vz::app {
namespace fs = std::filesystem;
using vz::core::kAppLog;
using vz::core::log_line;
using vz::core::outside_text;

namespace {

// The first record with `id`, in `step` when one is given.
ShapeJob* find_job(AppState& s, const std::string& id, std::optional<JobStep> step = std::nullopt) {
  for (ShapeJob& job : s.shape.jobs) {
    if (job.id != id) continue;
    return (!step || job.step == *step) ? &job : nullptr;
  }
  return nullptr;
}

bool same_path(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  if (!a || !b) return a.has_value() == b.has_value();
  return fs::path(*a).lexically_normal() == fs::path(*b).lexically_normal();
}

bool same_approved(const Approved& a, const Approved& b) {
  return same_path(a.png_path, b.png_path) && a.window == b.window && a.cells == b.cells && a.light == b.light;
}

// ---- the job pass ----------------------------------------------------------------------------

// Fetches the model of a ready job and switches to it.
void fetch_model(const std::shared_ptr<App>& app, const std::string& id, const std::string& job_id) {
  Backend& backend = *app->backend;
  for (int attempt = 1;; ++attempt) {
    auto fetched = job_id.empty() ? backend.refresh_look_model() : backend.look_model(job_id);
    if (!fetched) {
      fail_shape_job(app, id, vz::core::ts("chat-no-download", {{"e", outside_text(fetched.error())}}));
      return;
    }
    if (*fetched) {
      switch_look_model(app, id, **fetched);
      return;
    }
    if (attempt == kModelTries) {
      // The installed model stands in only for a job the service named no id for: with an id, the
      // installed model may belong to another look, so this look keeps its sliders and fails.
      auto installed = job_id.empty() ? backend.current_student_path() : std::nullopt;
      if (installed) {
        switch_look_model(app, id, *installed);
      } else {
        fail_shape_job(app, id, vz::core::t("chat-ready-no-download"));
      }
      return;
    }
    look_sleep(kModelTryGap);
  }
}

// One more pass whose answer said nothing of the record's job (it was about another job, or
// didn't read): the first is logged; the last one taken fails the record, which is asked no more.
void bad_answer(const std::shared_ptr<App>& app, const std::string& id, const std::string& line) {
  int passes = 0;
  if (auto answers = app->job_bad_answers.lock()) {
    passes = ++(**answers)[id];
    if (passes >= kBadAnswerPasses) (*answers)->erase(id);
  } else {
    return log_line(kAppLog, answers.error().message());
  }
  if (passes == 1) log_line(kAppLog, line);
  if (passes < kBadAnswerPasses) return;
  log_line(kAppLog, "the face model job still can't be followed; asking no more");
  fail_shape_job(app, id, vz::core::t("chat-job-lost"));
}

void good_answer(const std::shared_ptr<App>& app, const std::string& id) {
  if (auto answers = app->job_bad_answers.lock()) (*answers)->erase(id);
}

void job_pass(const std::shared_ptr<App>& app, const std::string& id) {
  std::string service_id;
  {
    auto state = app->state.lock();
    if (!state) return log_line(kAppLog, state.error().message());
    ShapeJob* record = find_job(**state, id, JobStep::kJob);
    if (!record) return;
    if (record->job) service_id = record->job->job_id;
  }
  auto answer = service_id.empty() ? app->backend->look_job() : app->backend->job(service_id);
  if (!answer) {
    const std::string line = "couldn't check the face model job: " + outside_text(answer.error());
    // An answer that doesn't read won't read better by asking again; a service out of reach may.
    if (answer.error() == vz::core::t("collect-answer-odd")) {
      bad_answer(app, id, line);
      return;
    }
    return log_line(kAppLog, line);
  }
  if (!*answer) return;
  Job status = app_job(**answer);
  // The record's job is the one asked about: an answer about another job says nothing of it (its
  // model may be another look's), and one that names no job is taken for the record's own.
  if (!service_id.empty()) {
    if (!status.job_id.empty() && status.job_id != service_id) {
      bad_answer(app, id,
                 "the service answered about job " + outside_text(status.job_id) + " when asked about job " +
                     outside_text(service_id));
      return;
    }
    status.job_id = service_id;
  }
  good_answer(app, id);
  if (status.state == "failed") {
    wake_account();
    const std::string message = status.message ? recognise_cloud_sentence(*status.message)
                                               : vz::core::t("chat-making-failed");
    push_or_log(app, [&](AppState& s) {
      if (ShapeJob* record = find_job(s, id, JobStep::kJob)) {
        record->step = JobStep::kFailed;
        record->error = message;
      }
    });
    return;
  }
  if (status.state == "ready") {
    wake_account();
    push_or_log(app, [&](AppState& s) {
      if (ShapeJob* record = find_job(s, id)) {
        record->step = JobStep::kDownloading;
        record->job = status;
      }
    });
    fetch_model(app, id, status.job_id);
    return;
  }
  push_or_log(app, [&](AppState& s) {
    if (ShapeJob* record = find_job(s, id, JobStep::kJob)) record->job = status;
  });
}

// ---- the switch --------------------------------------------------------------------------------

// Records the model in the chat: the picture it was made for gets its filter and goes live.
void record_in_chat(Chat& chat, const std::optional<MakingFor>& making_for, const std::string& model) {
  std::optional<RoundIndex> made_for;
  if (making_for) {
    made_for = *making_for;
    if (chat.making_for == made_for) {
      chat.making_for.reset();
      chat.making = false;
    }
  } else {
    made_for = chat.making_for;
    chat.making_for.reset();
    if (!made_for) return;
  }
  std::erase_if(chat.filters, [&](const Filter& f) {
    if (f.round != made_for->first || f.i != made_for->second) return false;
    // The older model stays on disk and at the service until the look goes: remember it for then.
    if (f.model != model && std::ranges::find(chat.replaced, f.model) == chat.replaced.end()) {
      chat.replaced.push_back(f.model);
    }
    return true;
  });
  std::erase(chat.replaced, model);
  chat.filters.push_back(Filter{made_for->first, made_for->second, model});
  chat.live = made_for;
}

void switch_model(const std::shared_ptr<App>& app, const std::string& id, const fs::path& model) {
  std::optional<std::string> look;
  std::optional<MakingFor> making_for;
  std::optional<std::string> picture;
  bool load_now = false;
  {
    auto state = app->state.lock();
    if (!state) return log_line(kAppLog, state.error().message());
    ShapeJob* record = find_job(**state, id);
    if (!record) return;
    look = record->look;
    making_for = record->making_for;
    if (record->target) picture = record->target->png_path;
    load_now = !look || *look == (*state)->look_id || (*state)->look_id == kDefaultLookId;
  }
  if (load_now) {
    if (auto refused = load_look_model(*app->backend, model); !refused) {
      log_line(kAppLog, "the look's model didn't load: " + refused.error().message);
      fail_shape_job(app, id, vz::core::ts("chat-no-load", {{"e", vz::core::t("chat-load-again")}}));
      return;
    }
  }
  if (picture && app->chats) remove_target_picture(app->chats->data_dir(), *picture);
  notify_desktop(vz::core::t("chat-live-title"), vz::core::t("chat-live-body"));
  const std::string text = model.string();
  if (look && app->chats) {
    app->chats->edit_chat(*look, [&](Chat& chat) { record_in_chat(chat, making_for, text); });
  }
  push_or_log(app, [&](AppState& s) {
    std::erase_if(s.shape.jobs, [&](const ShapeJob& job) { return job.id == id; });
    const bool for_default = !look || *look == kDefaultLookId;
    if (s.look_id == kDefaultLookId && !for_default) {
      (void)select_look(s.looks, s.look_id, s.values, s.history, *look);  // a look that is gone: no change
    }
    if (for_default) {
      if (s.look_id != kDefaultLookId) set_look_model_values(s, s.look_id, text);
    } else {
      set_look_model_values(s, *look, text);
    }
    s.shape.model = true;
    s.shape.fresh = true;
  });
}

// ---- the retry ---------------------------------------------------------------------------------

void retry_pass(const std::shared_ptr<App>& app, const std::string& id, bool held) {
  std::optional<Target> target;
  std::optional<std::string> upload_id;
  JobStep step = JobStep::kIdle;
  {
    auto state = app->state.lock();
    if (!state) return log_line(kAppLog, state.error().message());
    ShapeJob* record = find_job(**state, id);
    if (!record) return;
    target = record->target;
    upload_id = record->upload_id;
    step = record->step;
  }
  if (!target) {
    push_or_log(app, [&](AppState& s) { std::erase_if(s.shape.jobs, [&](const ShapeJob& j) { return j.id == id; }); });
    return;
  }
  // The record as it was read, or null once the user cancelled, deleted or changed it.
  auto unchanged = [&](AppState& s) -> ShapeJob* {
    ShapeJob* record = find_job(s, id);
    if (!record || record->step != step || !record->target || !same_target(*record->target, *target)) return nullptr;
    return record;
  };
  auto asked = app->backend->ask_look(look_request(*target), upload_id);
  if (!asked) {
    const std::string why = outside_text(asked.error());
    if (step == JobStep::kRecording) return log_line(kAppLog, "asking for the face model again: " + why);
    const std::string message = vz::core::ts("chat-sending-failed", {{"e", why}});
    push_or_log(app, [&](AppState& s) {
      if (ShapeJob* record = unchanged(s)) {
        record->step = JobStep::kFailed;
        record->error = message;
      }
    });
    return;
  }
  if (const auto* made = std::get_if<vz::collect::Made>(&asked->answer)) {
    bool kept = false;
    push_or_log(app, [&](AppState& s) {
      ShapeJob* record = unchanged(s);
      if (!record) return;
      record->upload_id = asked->target_upload_id;
      record->step = JobStep::kJob;
      record->error.reset();
      record->note.reset();
      record->job = queued_job(made->job_id);
      kept = true;
    });
    if (!kept) {
      if (auto cancelled = app->backend->cancel_job(made->job_id); !cancelled) {
        log_line(kAppLog, "stopping a face model job she cancelled: " + outside_text(cancelled.error()));
      }
    }
    return;
  }
  const auto& more = std::get<vz::collect::MoreRecording>(asked->answer);
  push_or_log(app, [&](AppState& s) {
    ShapeJob* record = unchanged(s);
    if (!record) return;
    record->upload_id = asked->target_upload_id;
    record->step = JobStep::kRecording;
    if (!more.short_bins.empty()) record->short_bins = more.short_bins;
    if (step == JobStep::kSending) {
      if (auto refused = begin_capture(s, more.short_bins); !refused)
        log_line(kAppLog, "recording what's short: " + refused.error().message);
      record = find_job(s, id);
    }
    if (held && record && !record->note) {
      const std::vector<std::string> names = record->short_bins.empty() ? all_shot_names()
                                                                        : shots_for_run(s, record->short_bins);
      record->note = more_minutes_note(shots_table(), names, more.few_clips.has_value());
    }
  });
}

}  // namespace

void push_or_log(const std::shared_ptr<App>& app, const std::function<void(AppState&)>& change) {
  auto pushed = push_state(app, [&](AppState& s) -> std::expected<void, std::string> {
    change(s);
    return {};
  });
  if (!pushed) log_line(kAppLog, pushed.error());
}

void fail_shape_job(const std::shared_ptr<App>& app, const std::string& id, const std::string& message) {
  push_or_log(app, [&](AppState& s) {
    if (ShapeJob* record = find_job(s, id)) {
      record->step = JobStep::kFailed;
      record->error = message;
    }
  });
}

void look_job_thread(const std::shared_ptr<App>& app, std::string id) {
  guarded([&] { job_pass(app, id); });
}

void switch_look_model(const std::shared_ptr<App>& app, const std::string& id, const fs::path& model) {
  guarded([&] { switch_model(app, id, model); });
}

bool same_target(const Target& a, const Target& b) {
  return same_path(a.png_path, b.png_path) && a.words == b.words && a.regions == b.regions && a.crop == b.crop &&
         a.transforms == b.transforms && std::ranges::equal(a.approved, b.approved, same_approved);
}

vz::collect::LookRequest look_request(const Target& target) {
  vz::collect::LookRequest request;
  request.words = target.words;
  request.regions = target.regions;
  for (const LookTransform& t : target.transforms) request.transforms.push_back({t.id, t.amount});
  for (const Approved& a : target.approved) request.approved.push_back({a.png_path, a.cells, a.window, a.light});
  if (target.png_path) request.picture = fs::path(*target.png_path);
  request.crop = target.crop;
  return request;
}

std::string more_minutes_note(const std::vector<Shot>& table, const std::vector<std::string>& names, bool few_clips) {
  double total = 0;
  for (const Shot& shot : table) {
    if (std::ranges::find(names, shot.name) == names.end()) continue;
    // Setting up for a shot takes a moment; turning away from the light takes longer.
    total += shot.seconds + (shot.name == "light_backlit" ? 7.0 : 3.2);
  }
  const double minutes = std::max(1.0, std::round(total / 60.0));
  const std::string more = vz::core::t("chat-more-minutes", "m", minutes);
  return vz::core::ts(few_clips ? "chat-few-clear-moments" : "chat-not-enough-on-camera", {{"more", more}});
}

void look_job_retry(const std::shared_ptr<App>& app, std::string id, bool held) {
  guarded([&] { retry_pass(app, id, held); });
}

}  // namespace vz::app
