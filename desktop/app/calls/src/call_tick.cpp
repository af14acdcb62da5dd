#include "vz/app/calls/call_tick.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "vz/app/state/app_state.h"
#include "vz/app/state/capture_lock.h"
#include "vz/app/calls/call_report.h"
#include "vz/app/state/capture_session.h"
#include "vz/app/state/hair_send_start.h"
#include "vz/app/state/language.h"
#include "vz/app/state/push.h"
#include "vz/app/state/shape_loader.h"
#include "vz/core/fluent.h"
#include "vz/core/log.h"
#include "vz/app/state/face_status.h"

namespace vz::app {
namespace {

using namespace std::chrono_literals;
using Change = std::expected<void, std::string>;
using CameraKind = vz::engine::CameraStatus::Kind;
using vz::collect::RecordingMode;

constexpr auto kCallGrace = 5s;
constexpr std::size_t kMaxReportCalls = 50;
constexpr std::int64_t kReportEveryS = 60;
constexpr double kHairMinS = 180;
constexpr double kHairMaxS = 600;

void log(const std::string& text) { vz::core::log_line(vz::core::kAppLog, text); }

// A push whose lock is poisoned is dropped; the tick goes on.
void push(const AppPtr& app, const std::function<void(AppState&)>& change) {
  (void)push_state(app, [&](AppState& s) -> Change {
    change(s);
    return {};
  });
}

void say_poisoned_once(CallTrackingState& tracking) {
  if (tracking.poisoned_said) return;
  tracking.poisoned_said = true;
  log(std::string(vz::core::kPoisonedLockText));
}

// What step 1 reads of the App, once per tick.
struct TickView {
  Hair hair;
  bool consent = false;
  bool onboard_recording = false;
  bool signed_in = false;
  MicPermission mic = MicPermission::kGranted;
  bool collection_allowed = false;
  bool onboard_uploading = false;
  Eyes eyes;
};

bool positive_number(const vz::core::Sliders& sliders, std::string_view key) {
  const auto* value = sliders.find(key);
  return value && value->is_number() && value->get<double>() > 0;
}

// Training progress compared by whole percent, the time left by ten-second steps.
bool eyes_changed(const Eyes& a, const Eyes& b) {
  if (a.own != b.own || a.take != b.take || a.fitted != b.fitted || a.paused != b.paused ||
      a.untrainable != b.untrainable) {
    return true;
  }
  if (a.training.has_value() != b.training.has_value()) return true;
  if (a.training &&
      static_cast<std::int64_t>(*a.training * 100.0f) != static_cast<std::int64_t>(*b.training * 100.0f)) {
    return true;
  }
  if (a.eta_s.has_value() != b.eta_s.has_value()) return true;
  return a.eta_s && *a.eta_s / 10 != *b.eta_s / 10;
}

bool tiles_differ(const std::vector<std::optional<std::string>>& a, const std::vector<std::optional<std::string>>& b) {
  return a != b;
}

class Tick {
 public:
  Tick(const AppPtr& app, CallTrackingState& tracking, CallServices& services, const vz::engine::CameraStatus& camera,
       bool call_seen, double dt)
      : app_(app),
        backend_(*app->backend),
        t_(tracking),
        s_(services),
        camera_(camera),
        call_seen_(call_seen),
        dt_(dt) {}

  void run() {
    if (!read_app()) return;
    now_ = s_.monotonic();
    microphone();
    call_in_progress();
    eye_model();
    bool shape_on = false, hair_on = false;
    if (in_call_ && !look_conditions(shape_on, hair_on)) return;
    call_log_step(shape_on, hair_on);
    lost_fades();
    upload_progress();
    refusals();
    unusable();
    stopped_by_itself();
    hair_job();
    hair_step();
    collection();
    newer_hair_model();
    adhoc_check();
  }

 private:
  bool read_app() {
    auto state = app_->state.lock();
    if (!state) {
      say_poisoned_once(t_);
      return false;
    }
    const AppState& s = **state;
    v_.hair = s.hair;
    v_.consent = s.settings.improve && s.settings.improve_voice;
    v_.onboard_recording = s.onboard.recording;
    v_.signed_in = s.signed_in;
    v_.mic = s.mic;
    v_.collection_allowed = !s.onboard.eyes || s.onboard.pane == OnboardPane::kDone;
    v_.onboard_uploading = s.onboard.uploading;
    v_.eyes = s.eyes;
    return true;
  }

  void microphone() {
    const MicPermission permission = backend_.mic_permission();
    if (permission != v_.mic) push(app_, [&](AppState& s) { s.mic = permission; });
    ready_ = v_.consent && permission == MicPermission::kGranted;
    if (v_.consent && permission == MicPermission::kUndetermined && !t_.microphone_asked) {
      t_.microphone_asked = true;
      backend_.request_mic_access();
    }
  }

  void call_in_progress() {
    if (call_seen_) t_.last_call_seen = now_;
    in_call_ = t_.last_call_seen && now_ - *t_.last_call_seen < kCallGrace;
    if (app_->frame_stats) app_->frame_stats->in_call->store(in_call_ ? 1 : 0);
  }

  void eye_model() {
    if (v_.signed_in && !t_.eye_training_asked) {
      t_.eye_training_asked = true;
      std::weak_ptr<App> weak = app_;
      s_.eye_train_if_needed(*app_, [weak] {
        auto app = weak.lock();
        return app && app->frame_stats && app->frame_stats->call_going_on();
      });
    }
    std::optional<Eyes> status = s_.eye_status(*app_);
    if (!status) return;
    if (status->own != v_.eyes.own) s_.refresh_eye_model(*app_);
    if (eyes_changed(*status, v_.eyes)) push(app_, [&](AppState& s) { s.eyes = *status; });
  }

  bool look_conditions(bool& shape_on, bool& hair_on) {
    const std::optional<std::filesystem::path> loaded = shape_model_loader().loaded();
    auto state = app_->state.lock();
    if (!state) {
      say_poisoned_once(t_);
      return false;
    }
    const AppState& s = **state;
    const bool running = camera_.kind == CameraKind::kRunning;
    const vz::core::Sliders sliders = effective_sliders(s);
    const auto* model = sliders.find("face.shape.model");
    const bool named = model && model->is_string() && loaded &&
                       std::filesystem::path(model->get<std::string>()) == *loaded;
    shape_on = running && s.enabled && named && positive_number(sliders, "face.shape.amount");
    hair_on = running && s.enabled && s.hair.model && positive_number(sliders, "hair.hairline.amount");
    return true;
  }

  void call_log_step(bool shape_on, bool hair_on) {
    std::vector<Call> report;
    {
      auto log_guard = use_call_log(app_->store.get());
      const std::chrono::nanoseconds wall = s_.wall().value_or(std::chrono::nanoseconds(0));
      const double now_s = std::chrono::duration<double>(wall).count();
      if (in_call_) {
        const double step = dt_ > 0 ? std::min(dt_, 2.0) : 0.0;  // NaN and negative count 0
        bool opened = false;
        if (!log_guard->open) {
          log_guard->open = Call{"c" + std::to_string(wall.count()), now_s - step, 0, 0, 0};
          opened = true;
        }
        Call& call = *log_guard->open;
        const double before = std::floor(call.seconds / 10);
        call.seconds += step;
        if (shape_on) call.look_seconds += step;
        if (hair_on) call.hair_seconds += step;
        if (opened || std::floor(call.seconds / 10) != before) log_guard->save(app_->store.get());
      } else if (log_guard->end_open_call()) {
        log_guard->save(app_->store.get());
      }
      const std::size_t n = std::min(kMaxReportCalls, log_guard->done.size());
      report.assign(log_guard->done.begin(), log_guard->done.begin() + static_cast<std::ptrdiff_t>(n));
    }
    if (report.empty()) return;
    CallReportClock& clock = call_report_clock();  // one report at a time, at most one a minute
    std::unique_lock lock(clock.mutex);
    if (clock.last && whole_seconds(*clock.last, now_) < kReportEveryS) return;
    if (call_report_running().exchange(true)) return;
    clock.last = now_;
    lock.unlock();
    auto body = s_.call_reporter;
    const bool started = s_.spawn([app = app_, body, report = std::move(report)]() mutable {
      struct Clear {
        ~Clear() { call_report_running().store(false); }
      } clear;
      body(app, std::move(report));
    });
    if (!started) {
      call_report_running().store(false);
      log("couldn't start call_reporter");
    }
  }

  void lost_fades() {
    const std::uint32_t count = s_.lost_fades(*app_);
    if (count > v_.hair.lost_fades) push(app_, [&](AppState& s) { s.hair.lost_fades = count; });
  }

  void upload_progress() {
    const bool pending = backend_.has_guided_recordings();
    if (pending != v_.onboard_uploading) push(app_, [&](AppState& s) { s.onboard.uploading = pending; });
    std::optional<SendProgress> progress;
    const auto [known, left] = pending ? backend_.guided_bytes_left() : std::pair<bool, std::uint64_t>{false, 0};
    if (!pending || !known) {
      t_.rate_valid = false;
      t_.previous_upload_sample.reset();
      t_.upload_total = 0;
      t_.previous_pending = 0;
    } else {
      const std::uint64_t r = left;
      if (!t_.previous_upload_sample) {
        t_.upload_total = r;
        t_.previous_pending = r;
        t_.previous_upload_sample = now_;
      } else {
        if (r > t_.previous_pending) t_.upload_total += r - t_.previous_pending;
        double d = std::chrono::duration<double>(now_ - *t_.previous_upload_sample).count();
        if (!(d > 0)) d = 0;
        if (d > 0 && (r < t_.previous_pending || t_.rate_valid)) {
          const double instant = r < t_.previous_pending ? static_cast<double>(t_.previous_pending - r) / d : 0.0;
          t_.rate = t_.rate_valid ? t_.rate + (1 - std::exp(-d / 20)) * (instant - t_.rate) : instant;
          t_.rate_valid = true;
        }
        t_.previous_pending = r;
        t_.previous_upload_sample = now_;
      }
      progress = SendProgress{t_.upload_total - std::min(r, t_.upload_total), t_.upload_total, std::nullopt};
      if (t_.rate_valid && t_.rate > 1) progress->eta_s = static_cast<double>(r) / t_.rate;
    }
    std::optional<SendProgress> stored;
    {
      auto state = app_->state.lock();
      if (!state) return;
      if (const auto& send = (*state)->onboard.send) stored = SendProgress{send->sent, send->total, send->eta_s};
    }
    if (stored == progress) return;
    if (progress && t_.last_pushed_send) {
      const auto& [last, at] = *t_.last_pushed_send;
      if (last == *progress || now_ - at < 2s) return;
    }
    if (progress) t_.last_pushed_send = std::pair{*progress, now_};
    push(app_, [&](AppState& s) {
      if (progress)
        s.onboard.send = OnboardSend{progress->sent, progress->total, progress->eta_s};
      else
        s.onboard.send.reset();
    });
  }

  void refusals() {
    const auto report = backend_.refusal_report();
    if (!report || report->seq <= t_.last_refusal_seen) return;
    t_.last_refusal_seen = report->seq;
    if (report->job.ends_with("_onboard")) return;  // the first-time upload's own refusal is only marked seen
    const std::string text = recognise_cloud_sentence(report->reason);
    push(app_, [&](AppState& s) { s.onboard.refused = text; });
  }

  void unusable() {
    const auto report = backend_.unusable_report();
    if (!report || report->seq <= t_.last_unusable_seen) return;
    t_.last_unusable_seen = report->seq;
    const std::string words = vz::core::ts("hair-unusable", {{"reason", report->reason}});
    const std::string again = vz::core::ts("hair-unusable-again", {{"words", words}});
    push(app_, [&](AppState& s) {
      s.onboard.refused = words;
      set_recording_job_errors(s.shape, again);
    });
  }

  void stopped_by_itself() {
    {
      auto state = app_->state.lock();
      if (!state || !(*state)->onboard.recording) return;
    }
    const std::optional<std::string> why = backend_.recorder_stopped_why();
    if (!why) return;
    log("the recording stopped by itself: " + *why);
    {
      std::lock_guard capture(capture_lock());
      (void)end_capture_session(app_, s_, CaptureEnd::kRecorderStopped);
    }
    const std::string stopped = vz::core::ts("onboard-err-stopped", {{"why", *why}});
    const std::string rest = vz::core::ts("onboard-err-stopped-rest", {{"why", *why}});
    push(app_, [&](AppState& s) {
      s.onboard.refused = stopped;
      set_recording_job_errors(s.shape, rest);
    });
  }

  void start_hair_job_check() {
    if (t_.last_hair_job_check && whole_seconds(*t_.last_hair_job_check, now_) < 3) return;
    t_.last_hair_job_check = now_;
    std::optional<std::string> text;
    if (auto held = app_->hair_check_text.lock()) text = **held;
    start_flagged(s_, t_.running, "hair_job_thread",
                  [app = app_, body = s_.hair_job_thread, text] { body(app, text); });
  }

  void hair_job() {
    bool offered = false;
    if (v_.hair.job) {
      if (v_.hair.step == HairStep::kGuided || v_.hair.step == HairStep::kUploading) start_hair_job_check();
      const float progress = backend_.onboard_progress();
      if (!v_.hair.sending || std::fabs(*v_.hair.sending - progress) > 0.01f) {
        push(app_, [&](AppState& s) { s.hair.sending = progress; });
      }
      const Job& job = *v_.hair.job;
      if (job.state == "awaiting_reference" && !job.references.empty()) {
        offered = true;
        std::vector<std::optional<std::string>> tiles(job.references.begin(), job.references.end());
        if (tiles_differ(tiles, v_.hair.tiles)) push(app_, [&](AppState& s) { s.hair.tiles = tiles; });
      }
    }
    if (!offered && !v_.hair.tiles.empty()) push(app_, [](AppState& s) { s.hair.tiles.clear(); });
  }

  void finish_hair(double seconds) {
    push(app_, [&](AppState& s) { s.hair.recorded_s = seconds; });
    send_call_recording(app_, s_);
  }

  void hair_step() {
    switch (v_.hair.step) {
      case HairStep::kNextCall:
        if (!in_call_) return;
        backend_.set_recording_mode(RecordingMode::kOnboard);
        t_.collection_on = false;
        push(app_, [](AppState& s) {
          s.hair.step = HairStep::kRecording;
          s.hair.now = false;
          s.hair.recorded_s = 0;
          s.hair.error.reset();
        });
        v_.hair.step = HairStep::kRecording;  // the recorder is the hair recording's from here on
        return;
      case HairStep::kRecording: {
        const double old = v_.hair.recorded_s;
        if (v_.hair.now || in_call_) {
          const double now = old + dt_ * backend_.unit_factor();
          if (now >= kHairMaxS) return finish_hair(now);
          if (now == old) return;
          if (std::floor(now / 5) != std::floor(old / 5) || (now >= kHairMinS) != (old >= kHairMinS)) {
            push(app_, [&](AppState& s) { s.hair.recorded_s = now; });
          } else if (auto state = app_->state.lock()) {
            (*state)->hair.recorded_s = now;  // the next push carries it
          }
          return;
        }
        if (old >= kHairMinS) return finish_hair(old);
        backend_.remove_onboard_recordings();
        const std::string error = vz::core::t("hair-call-short", "minutes", 3);
        push(app_, [&](AppState& s) {
          s.hair.recorded_s = 0;
          s.hair.step = HairStep::kNextCall;
          s.hair.error = error;
        });
        return;
      }
      case HairStep::kJob: start_hair_job_check(); return;
      default: return;
    }
  }

  void collection() {
    bool presence = false, face = false;
    if (ready_) {
      presence = app_->collect_presence.load();
      const auto reading = s_.face_status(*app_);
      face = reading && reading->face_seen;
    }
    bool wanted = in_call_;
    presence_window(presence, face, wanted);

    const std::string source = in_call_ ? "call" : "app";
    if (source != t_.last_recording_source) {
      backend_.set_recording_source(source);
      t_.last_recording_source = source;
    }

    bool mode = false;
    const bool hair_owns = v_.hair.step == HairStep::kRecording || v_.hair.step == HairStep::kGuided;
    if (!(ready_ && wanted) || hair_owns) {
      if (t_.collection_on && !v_.onboard_recording) backend_.set_recording_mode(RecordingMode::kOff);
      t_.collection_on = false;
    } else if (v_.onboard_recording) {
      t_.collection_on = false;  // the guided recording owns the recorder
    } else {
      mode = v_.collection_allowed;
      if (mode != t_.collection_on) {
        backend_.set_recording_mode(mode ? RecordingMode::kAuto : RecordingMode::kOff);
        t_.collection_on = mode;
      }
    }
    backend_.set_mic_recording(mode);
  }

  void presence_window(bool presence, bool face, bool& wanted) {
    if (presence) {
      t_.last_presence = now_;
      if (face) t_.last_face_seen = now_;
    }
    MonoInstant since = now_;
    if (!presence) {
      if (!t_.last_presence) {
        t_.presence_window_start.reset();
        return;
      }
      since = *t_.last_presence;
    }
    if (whole_seconds(since, now_) >= 5 || !t_.last_face_seen || whole_seconds(*t_.last_face_seen, now_) >= 30) {
      t_.presence_window_start.reset();
      return;
    }
    if (!t_.presence_window_start) {
      if (presence && face) t_.presence_window_start = now_;
    } else if (whole_seconds(*t_.presence_window_start, now_) >= 3) {
      wanted = true;
    }
  }

  void newer_hair_model() {
    if (!v_.signed_in || v_.hair.step != HairStep::kIdle) return;
    if (t_.last_hair_model_check && whole_seconds(*t_.last_hair_model_check, now_) < 600) return;
    t_.last_hair_model_check = now_;
    start_flagged(s_, t_.running, "check_hair_model", [app = app_, body = s_.check_hair_model] { body(app); });
  }

  void adhoc_check() {
    const Hair& hair = v_.hair;
    if (!hair.model || hair.adhoc_seen || hair.adhoc) return;
    const bool quick = backend_.quick_timers();
    const std::int64_t after_in_use = quick ? 40 : 259'200;
    const std::int64_t every = quick ? 20 : 21'600;
    bool recent = true;
    if (hair.model_since && hair.step == HairStep::kIdle) {
      if (const auto wall = s_.wall()) {
        const std::int64_t now_s = std::chrono::duration_cast<std::chrono::seconds>(*wall).count();
        recent = now_s - static_cast<std::int64_t>(*hair.model_since) < after_in_use;
      }
    }
    if (recent) return;
    if (t_.last_adhoc_check && whole_seconds(*t_.last_adhoc_check, now_) < every) return;
    t_.last_adhoc_check = now_;
    start_flagged(s_, t_.running, "hair_adhoc_check", [app = app_, body = s_.hair_adhoc_check] { body(app); });
  }

  const AppPtr& app_;
  Backend& backend_;
  CallTrackingState& t_;
  CallServices& s_;
  const vz::engine::CameraStatus& camera_;
  const bool call_seen_;
  const double dt_;
  TickView v_;
  MonoInstant now_{};
  bool ready_ = false;
  bool in_call_ = false;
};

}  // namespace

void set_recording_job_errors(Shape& shape, const std::string& text) {
  for (ShapeJob& job : shape.jobs) {
    if (job.step == JobStep::kRecording) job.error = text;
  }
}

void call_tick(const AppPtr& app, CallTrackingState& tracking, const vz::engine::CameraStatus& camera, bool call_seen,
               double dt, CallServices& services) {
  if (!app || !app->backend) return;
  Tick(app, tracking, services, camera, call_seen, dt).run();
}

}  // namespace vz::app
