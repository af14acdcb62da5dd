#include "vz/app/state/push.h"

#include <algorithm>
#include <exception>

#include "vz/app/state/json_out.h"
#include "vz/app/state/looks_file.h"
#include "vz/app/state/shape_loader.h"
#include "vz/core/log.h"

namespace vz::app {
namespace {

using vz::core::JsonStream;

void write_shape_job(JsonStream& out, const ShapeJob& job) {
  out.begin_object();
  out.key("id").value(job.id);
  out.key("step").value(job_step_word(job.step));
  out.key("job");
  write_or_null(out, job.job, write_job);
  out.key("error").value(job.error);
  out.key("look").value(job.look);
  out.key("makingFor");
  write_or_null(out, job.making_for, write_pair<MakingFor::first_type, MakingFor::second_type>);
  out.key("short");
  write_texts(out, job.short_bins);
  out.key("note").value(job.note);
  out.end_object();
}

template <typename Device>
void write_devices(JsonStream& out, const std::vector<Device>& devices) {
  out.begin_array();
  for (const Device& d : devices) out.begin_object().key("id").value(d.id).key("name").value(d.name).end_object();
  out.end_array();
}

void write_snapshot(JsonStream& out, const StateSnapshot& s) {
  out.begin_object();
  out.key("enabled").value(s.enabled);
  out.key("values");
  write_sliders(out, s.values);
  out.key("lookId").value(s.look_id);
  out.key("looks").begin_array();
  for (const Look& look : s.looks) write_look(out, look);
  out.end_array();
  out.key("camera").value(s.camera);
  out.key("cameras");
  write_devices(out, s.cameras);
  out.key("microphone").value(s.microphone);
  out.key("microphones");
  write_devices(out, s.microphones);
  out.key("micPoor").value(s.mic_poor);
  out.key("voiceSlow").value(s.voice_slow);
  out.key("voiceLive");
  write_voice_live(out, s.voice_live);
  out.key("status").value(camera_status_word(s.status));
  out.key("statusMessage").value(s.status_message);
  out.key("output").begin_object();
  out.key("name").value(s.output.name);
  out.key("available").value(s.output.available);
  out.key("inUse").value(s.output.in_use);
  out.key("onCall").value(s.output.on_call);
  out.key("ext").value(camera_ext_word(s.output.ext));
  out.key("approvalInPrivacy").value(s.output.approval_in_privacy);
  out.end_object();
  out.key("hair");
  write_hair(out, s.hair);
  out.key("shape").begin_object();
  out.key("model").value(s.shape.model);
  out.key("fresh").value(s.shape.fresh);
  out.key("jobs").begin_array();
  for (const ShapeJob& job : s.shape.jobs) write_shape_job(out, job);
  out.end_array();
  out.end_object();
  out.key("redo").begin_object();
  out.key("step").value(redo_word(s.redo.step));
  out.key("error").value(s.redo.error);
  out.end_object();
  out.key("onboard");
  write_onboard(out, s.onboard);
  out.key("settings").begin_object();
  out.key("launchAtLogin").value(s.settings.launch_at_login);
  out.key("improve").value(s.settings.improve);
  out.key("improveAsked").value(s.settings.improve_asked);
  out.key("improveVoice").value(s.settings.improve_voice);
  out.key("theme").value(theme_word(s.settings.theme));
  out.key("callQuality").value(std::uint32_t{s.settings.call_quality});
  out.key("earlyUpdates").value(s.settings.early_updates);
  out.key("eyeContact").value(s.settings.eye_contact);
  out.key("palette").value(s.settings.palette);
  out.key("palettes").begin_array();
  for (const Palette& p : s.settings.palettes) write_palette(out, p);
  out.end_array();
  out.key("compact").value(s.settings.compact);
  out.end_object();
  out.key("signedIn").value(s.signed_in);
  out.key("account");
  if (s.account) {
    out.begin_object();
    out.key("email").value(s.account->email);
    if (s.account->born) out.key("born").value(*s.account->born);
    out.key("locked").value(s.account->locked);
    out.key("error").value(s.account->error);
    out.key("checked").value(s.account->checked);
    out.end_object();
  } else {
    out.value(nullptr);
  }
  out.key("mock").value(s.mock);
  out.key("local").value(s.local);
  out.key("at").value(s.at);
  out.key("mic").value(mic_permission_word(s.mic));
  out.key("micExt").value(mic_ext_word(s.mic_ext));
  out.key("voices");
  write_voices(out, s.voices, true);
  out.key("eyes").begin_object();
  out.key("take").value(s.eyes.take);
  out.key("training").value_f32(s.eyes.training);
  out.key("etaS").value(s.eyes.eta_s);
  out.key("paused").value(s.eyes.paused);
  out.key("own").value(s.eyes.own);
  out.key("fitted").value(s.eyes.fitted);
  out.key("untrainable").value(s.eyes.untrainable);
  out.end_object();
  out.end_object();
}

// True when an engine key was added, removed or changed.
bool engine_keys_changed(const Sliders& before, const Sliders& after) {
  if (before.size() == after.size()) {
    bool same = true;
    for (const auto& [key, value] : after) {
      const auto* old = before.find(key);
      if (!old || !(*old == value)) {
        same = false;
        break;
      }
    }
    if (same) return false;
  }
  for (const auto& [key, value] : after) {
    if (!is_engine_key(key)) continue;
    const auto* old = before.find(key);
    if (!old || !(*old == value)) return true;
  }
  for (const auto& [key, value] : before) {
    if (is_engine_key(key) && !after.contains(key)) return true;
  }
  return false;
}

}  // namespace

std::string_view camera_status_word(vz::engine::CameraStatus::Kind kind) {
  using Kind = vz::engine::CameraStatus::Kind;
  switch (kind) {
    case Kind::kStarting: return "starting";
    case Kind::kRunning: return "running";
    case Kind::kPaused: return "paused";
    case Kind::kNone: return "none";
    case Kind::kDenied: return "denied";
    case Kind::kBusy: return "busy";
    case Kind::kFailed: return "failed";
  }
  return "failed";
}

std::string_view camera_ext_word(std::optional<vz::camext::CamExtStatus> status) {
  using vz::camext::CamExtStatus;
  if (!status) return "none";
  switch (*status) {
    case CamExtStatus::kEnabled: return "on";
    case CamExtStatus::kNeedsApproval: return "approve";
    case CamExtStatus::kAfterReboot: return "reboot";
    case CamExtStatus::kNotInstalled: return "off";
    case CamExtStatus::kWrongLocation: return "move";
    case CamExtStatus::kFailed: return "failed";
  }
  return "failed";
}

std::string_view mic_ext_word(MicExt ext) {
  switch (ext) {
    case MicExt::kNone: return "none";
    case MicExt::kOk: return "ok";
    case MicExt::kMove: return "move";
  }
  return "none";
}

Sliders voice_fx_values(const StateFields& s) {
  Sliders out;
  if (!s.enabled || s.voices.list.empty()) return out;
  const auto& list = s.voices.list;
  auto chosen = std::find_if(list.begin(), list.end(), [&](const Voice& v) { return v.id == s.voices.chosen; });
  const Voice& voice = chosen != list.end() ? *chosen : list.front();
  for (const auto& [key, value] : voice.values) {
    if (key.starts_with("voice.")) out.set(key, value);
  }
  return out;
}

bool compact_allowed(const StateFields& s) {
  return s.onboard.pane == OnboardPane::kDone && s.signed_in && !(s.account && s.account->locked) &&
         s.settings.improve_asked && (!s.settings.improve || s.settings.improve_voice);
}

StateSnapshot snapshot(const AppState& state) { return static_cast<const StateFields&>(state); }

std::string state_json(const StateSnapshot& s) {
  JsonStream out(JsonStream::Form::kCompact);
  write_snapshot(out, s);
  return std::move(out).take();
}

std::expected<void, std::string> emit_state(ShellPort& shell, const StateSnapshot& s) {
  return shell.emit("state", state_json(s));
}

void schedule_apply_compact(const std::shared_ptr<App>& app) {
  std::shared_ptr<ShellPort> shell = app->shell;
  if (!shell) return;
  // The task waits on the shell's own queue: holding the shell there would keep it alive forever.
  shell->post_main([weak = std::weak_ptr<ShellPort>(shell)] {
    if (auto alive = weak.lock()) alive->apply_compact();
  });
}

std::expected<std::string, std::string> get_state(App& app) {
  std::optional<StateSnapshot> taken;
  {
    auto state = app.state.lock();
    if (!state) return std::unexpected(std::string(state.error().message()));
    taken = snapshot(**state);
  }
  return state_json(*taken);
}

void save_store(Store& store, const AppState& state) {
  save_store(store, state, looks_text(state.look_id, state.looks));
}

void save_store(Store& store, const AppState& state, std::string looks_json) {
  store.queue("looks.json", std::move(looks_json));
  store.queue("voices.json", voices_text(state.voices));
  auto settings = settings_text(settings_file(state));
  if (settings) store.queue("settings.json", std::move(*settings));
}

void request_shape_model(const std::shared_ptr<Backend>& backend, const Sliders& before, const Sliders& after) {
  shape_model_loader().request(backend, before, after);
}

void set_shape_model_roots(std::vector<std::filesystem::path> roots) {
  shape_model_loader().set_roots(std::move(roots));
}

std::expected<void, std::string> push_state(const std::shared_ptr<App>& app, const StateChange& change) {
  auto pushed = push_state_json(app, change);
  if (!pushed) return std::unexpected(std::move(pushed.error()));
  return {};
}

std::expected<std::string, std::string> push_state_json(const std::shared_ptr<App>& app, const StateChange& change) {
  std::optional<StateSnapshot> taken;
  std::string text;
  std::expected<void, std::string> emitted;
  bool compact_trigger = false;
  bool eyes_trigger = false;
  try {
    // An exception leaving this block unwinds through the guard, which poisons the lock.
    auto guard = app->state.lock();
    if (!guard) return std::unexpected(std::string(guard.error().message()));
    AppState& s = **guard;
    Sliders before_values = s.values;
    bool before_enabled = s.enabled;
    bool before_eye_contact = s.settings.eye_contact;
    bool before_fitted = s.eyes.fitted;
    std::optional<voices::WantedVoice> before_voice = wanted_voice(s);
    bool before_compact = s.settings.compact;
    bool before_eyes = s.onboard.pane == OnboardPane::kCapture && s.onboard.eyes;
    // What a change that would leave looks.json unreadable at the next start is undone to.
    std::string before_look_id = s.look_id;
    std::vector<Look> before_looks = s.looks;
    SliderHistory before_history = s.history;

    if (auto changed = change(s); !changed) return std::unexpected(changed.error());

    ensure_default_look(s.looks, s.look_id, s.values);
    for (Look& look : s.looks) {
      if (look.id == s.look_id) {
        look.values = s.values;
        break;
      }
    }
    std::string looks_json = looks_text(s.look_id, s.looks);
    if (auto readable = looks_file_readable(looks_json, s.looks); !readable) {
      s.look_id = std::move(before_look_id);
      s.looks = std::move(before_looks);
      s.values = std::move(before_values);
      s.history = std::move(before_history);
      return std::unexpected(readable.error());
    }

    if (s.settings.compact && !compact_allowed(s)) s.settings.compact = false;
    compact_trigger = s.settings.compact != before_compact;
    eyes_trigger = s.onboard.pane == OnboardPane::kCapture && s.onboard.eyes != before_eyes;

    ensure_own_voice(s.voices);
    std::optional<voices::WantedVoice> voice = wanted_voice(s);
    if (voice != before_voice && app->voice_port) {
      app->voice_port->load_voice(voice);
      s.voice_live = voice_live_requested(voice);
    }
    if (app->voice_port) app->voice_port->apply_voice_fx(voice_fx_values(s));

    bool recompute = s.settings.eye_contact != before_eye_contact || s.eyes.fitted != before_fitted ||
                     engine_keys_changed(before_values, s.values);
    if (recompute && app->backend) {
      app->backend->set_look_params(effective_sliders(s));
      request_shape_model(app->backend, before_values, s.values);
    }
    if (s.enabled != before_enabled && app->backend) {
      // A locked account keeps the effects off whatever the switch says.
      bool locked = s.account && s.account->locked;
      app->backend->set_enabled(s.enabled && !locked);
    }

    taken = snapshot(s);
    if (app->store) save_store(*app->store, s, std::move(looks_json));
    text = state_json(*taken);
    if (app->shell) emitted = app->shell->emit("state", text);
  } catch (...) {
    std::string what = vz::core::describe_exception(std::current_exception());
    vz::core::log_line(vz::core::kAppLog, "a change of the state failed: " + what);
    return std::unexpected("internal error: " + what);
  }
  if (compact_trigger || eyes_trigger) schedule_apply_compact(app);
  if (!emitted) return std::unexpected(emitted.error());
  if (app->shell) {
    if (auto menu = app->shell->build_menu(*taken); !menu) return std::unexpected(menu.error());
  }
  return text;
}

}  // namespace vz::app
