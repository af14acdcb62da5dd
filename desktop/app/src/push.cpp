#include "vz/app/push.h"

#include <exception>

#include "vz/app/looks_file.h"
#include "vz/app/shape_loader.h"
#include "vz/core/log.h"

namespace vz::app {
namespace {

using vz::core::json_f32;

Json optional_text(const std::optional<std::string>& text) {
  return text ? Json(*text) : Json(nullptr);
}
Json texts(const std::vector<std::string>& list) {
  Json array = Json::array();
  for (const auto& item : list) array.push_back(item);
  return array;
}
Json sliders_json(const Sliders& values) {
  Json out = Json::object();
  for (const auto& [key, value] : values) out[key] = value;
  return out;
}

Json shape_job_json(const ShapeJob& job) {
  Json out = Json::object();
  out["id"] = job.id;
  out["step"] = job_step_word(job.step);
  out["job"] = job.job ? job_json(*job.job) : Json(nullptr);
  out["error"] = optional_text(job.error);
  out["look"] = optional_text(job.look);
  out["makingFor"] = job.making_for
                         ? Json::array({job.making_for->first, job.making_for->second})
                         : Json(nullptr);
  out["short"] = texts(job.short_bins);
  out["note"] = optional_text(job.note);
  return out;
}

Json snapshot_tree(const StateSnapshot& s) {
  Json out = Json::object();
  out["enabled"] = s.enabled;
  out["values"] = sliders_json(s.values);
  out["lookId"] = s.look_id;
  Json looks = Json::array();
  for (const Look& look : s.looks) looks.push_back(look_json(look));
  out["looks"] = std::move(looks);
  out["camera"] = s.camera;
  Json cameras = Json::array();
  for (const Camera& c : s.cameras) cameras.push_back(Json::object({{"id", c.id}, {"name", c.name}}));
  out["cameras"] = std::move(cameras);
  out["microphone"] = s.microphone;
  Json microphones = Json::array();
  for (const Microphone& m : s.microphones) {
    microphones.push_back(Json::object({{"id", m.id}, {"name", m.name}}));
  }
  out["microphones"] = std::move(microphones);
  out["micPoor"] = s.mic_poor;
  out["voiceSlow"] = s.voice_slow;
  out["status"] = s.status;
  out["statusMessage"] = optional_text(s.status_message);
  Json output = Json::object();
  output["name"] = s.output.name;
  output["available"] = s.output.available ? Json(*s.output.available) : Json(nullptr);
  output["inUse"] = s.output.in_use;
  output["onCall"] = s.output.on_call;
  output["ext"] = s.output.ext;
  output["approvalInPrivacy"] = s.output.approval_in_privacy;
  out["output"] = std::move(output);
  out["hair"] = hair_json(s.hair);
  Json shape = Json::object();
  shape["model"] = s.shape.model;
  shape["fresh"] = s.shape.fresh;
  Json jobs = Json::array();
  for (const ShapeJob& job : s.shape.jobs) jobs.push_back(shape_job_json(job));
  shape["jobs"] = std::move(jobs);
  out["shape"] = std::move(shape);
  out["redo"] = Json::object({{"step", redo_word(s.redo.step)}, {"error", optional_text(s.redo.error)}});
  out["onboard"] = onboard_json(s.onboard);
  Json settings = Json::object();
  settings["launchAtLogin"] = s.settings.launch_at_login;
  settings["improve"] = s.settings.improve;
  settings["improveAsked"] = s.settings.improve_asked;
  settings["improveVoice"] = s.settings.improve_voice;
  settings["theme"] = theme_word(s.settings.theme);
  settings["callQuality"] = s.settings.call_quality;
  settings["earlyUpdates"] = s.settings.early_updates;
  settings["eyeContact"] = s.settings.eye_contact;
  settings["palette"] = s.settings.palette;
  Json palettes = Json::array();
  for (const Palette& p : s.settings.palettes) {
    palettes.push_back(Json::object(
        {{"id", p.id}, {"name", p.name}, {"accent", p.accent}, {"from", p.from}, {"to", p.to}}));
  }
  settings["palettes"] = std::move(palettes);
  settings["compact"] = s.settings.compact;
  out["settings"] = std::move(settings);
  out["signedIn"] = s.signed_in;
  if (s.account) {
    Json account = Json::object();
    account["email"] = optional_text(s.account->email);
    if (s.account->born) account["born"] = optional_text(*s.account->born);
    account["locked"] = s.account->locked;
    account["error"] = optional_text(s.account->error);
    account["checked"] = s.account->checked;
    out["account"] = std::move(account);
  } else {
    out["account"] = nullptr;
  }
  out["mock"] = s.mock;
  out["local"] = optional_text(s.local);
  out["at"] = optional_text(s.at);
  out["mic"] = s.mic;
  out["micExt"] = s.mic_ext;
  out["voices"] = voices_json(s.voices);
  Json eyes = Json::object();
  eyes["take"] = s.eyes.take;
  eyes["training"] = s.eyes.training ? json_f32(*s.eyes.training) : Json(nullptr);
  eyes["etaS"] = s.eyes.eta_s ? Json(*s.eyes.eta_s) : Json(nullptr);
  eyes["paused"] = s.eyes.paused;
  eyes["own"] = s.eyes.own;
  eyes["fitted"] = s.eyes.fitted;
  out["eyes"] = std::move(eyes);
  return out;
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

Sliders voice_fx_values(const StateFields& s) {
  Sliders out;
  for (const Voice& v : s.voices.list) {
    if (v.id != s.voices.chosen) continue;
    for (const auto& [key, value] : v.values) {
      if (key.starts_with("voice.")) out.set(key, value);
    }
  }
  return out;
}

}  // namespace

bool compact_allowed(const StateFields& s) {
  return s.onboard.pane == OnboardPane::done && s.signed_in &&
         !(s.account && s.account->locked) && s.settings.improve_asked &&
         (!s.settings.improve || s.settings.improve_voice);
}

StateSnapshot snapshot(const AppState& state) { return static_cast<const StateFields&>(state); }

std::string state_json(const StateSnapshot& s) { return vz::core::to_compact_json(snapshot_tree(s)); }

std::expected<void, std::string> emit_state(ShellPort& shell, const StateSnapshot& s) {
  return shell.emit("state", state_json(s));
}

void schedule_apply_compact(const std::shared_ptr<App>& app) {
  std::shared_ptr<ShellPort> shell = app->shell;
  if (!shell) return;
  shell->post_main([shell] { shell->apply_compact(); });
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
  store.queue("looks.json", looks_text(state.look_id, state.looks));
  store.queue("voices.json", voices_text(state.voices));
  auto settings = settings_text(settings_file(state));
  if (settings) store.queue("settings.json", std::move(*settings));
}

void request_shape_model(const std::shared_ptr<Backend>& backend, const Sliders& before,
                         const Sliders& after) {
  shape_model_loader().request(backend, before, after);
}

void set_shape_model_roots(std::vector<std::filesystem::path> roots) {
  shape_model_loader().set_roots(std::move(roots));
}

std::expected<void, std::string> push_state(const std::shared_ptr<App>& app,
                                            const StateChange& change) {
  auto pushed = push_state_json(app, change);
  if (!pushed) return std::unexpected(std::move(pushed.error()));
  return {};
}

std::expected<std::string, std::string> push_state_json(const std::shared_ptr<App>& app,
                                                        const StateChange& change) {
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
    std::optional<Voice> before_voice = wanted_voice(s);
    bool before_compact = s.settings.compact;
    bool before_eyes = s.onboard.pane == OnboardPane::capture && s.onboard.eyes;

    if (auto changed = change(s); !changed) return std::unexpected(changed.error());

    if (s.settings.compact && !compact_allowed(s)) s.settings.compact = false;
    compact_trigger = s.settings.compact != before_compact;
    eyes_trigger = s.onboard.pane == OnboardPane::capture && s.onboard.eyes != before_eyes;

    ensure_default_look(s.looks, s.look_id, s.values);
    ensure_own_voice(s.voices);
    std::optional<Voice> voice = wanted_voice(s);
    if (voice != before_voice && app->voice_stage) app->voice_stage->load_voice(voice);
    for (Look& look : s.looks) {
      if (look.id == s.look_id) {
        look.values = s.values;
        break;
      }
    }
    if (app->voice_stage) app->voice_stage->apply_voice_fx(voice_fx_values(s));

    bool recompute = s.settings.eye_contact != before_eye_contact ||
                     s.eyes.fitted != before_fitted ||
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
    if (app->store) save_store(*app->store, s);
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
