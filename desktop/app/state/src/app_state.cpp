#include "vz/app/state/app_state.h"
#include "vz/app/state/shots.h"

#include <algorithm>
#include <system_error>

#include "vz/app/state/looks_file.h"
#include "vz/app/state/push.h"
#include "vz/core/log.h"
#include "vz/core/paths.h"
#include "vz/updater/install_layout.h"
#include "vz/voices/wanted_voice.h"

#ifndef VZ_INSTALL_PREFIX
#define VZ_INSTALL_PREFIX "/usr/local"
#endif

namespace vz::app {
namespace {

namespace fs = std::filesystem;

// True when `path` lies inside `folder`, compared component by component.
bool under(const fs::path& path, const fs::path& folder) {
  fs::path p = path.lexically_normal();
  fs::path f = folder.lexically_normal();
  auto pi = p.begin();
  for (auto fi = f.begin(); fi != f.end(); ++fi, ++pi) {
    if (fi->empty()) continue;  // a trailing separator
    if (pi == p.end() || *pi != *fi) return false;
  }
  return pi != p.end();
}

}  // namespace

LoadEnv system_load_env() {
  LoadEnv env;
  if (auto exe = vz::core::running_executable()) env.executable = *exe;
  env.install_prefix = VZ_INSTALL_PREFIX;
  return env;
}

bool in_installed_place(const fs::path& executable, const fs::path& prefix) {
  if (!executable.is_absolute()) return false;
  // A per-user install is installed wherever its root is.
  if (vz::updater::InstallLayout::detect(executable)) return true;
  if (prefix.empty()) return false;
  return under(executable, prefix);
}

bool on_mounted_image(const fs::path& executable) {
  if (!executable.is_absolute()) return false;
  // A self-mounting image (AppImage) runs from "/tmp/.mount_<random>"; any other folder in /tmp is
  // an ordinary unpacked copy.
  fs::path normal = executable.lexically_normal();
  auto part = normal.begin();
  const bool image_in_tmp = std::distance(normal.begin(), normal.end()) > 3 && *++part == "tmp" &&
                            (++part)->string().starts_with(".mount_");
  return under(normal, "/media") || under(normal, "/run/media") || image_in_tmp;
}

AppState load_app(const fs::path& store_folder, const fs::path& data_folder, Backend& backend, bool launch_at_login,
                  const LoadEnv& env) {
  AppState s;
  // 1-2: looks and voices.
  LoadedLooks looks = load_looks(store_folder, data_folder);
  s.voices = load_voices(store_folder, looks, env.voice_config);
  // 3: settings.
  std::optional<SettingsFile> file = load_settings(store_folder);
  // 4: current look.
  s.looks_read = looks.from_file;
  s.looks = std::move(looks.looks);
  s.look_id = std::move(looks.look_id);
  auto current = std::find_if(s.looks.begin(), s.looks.end(), [&](const Look& l) { return l.id == s.look_id; });
  if (current == s.looks.end()) {
    current = s.looks.begin();
    s.look_id = current->id;
  }
  s.values = current->values;
  // 5: hair.
  if (file) {
    s.hair = file->hair;
    bool waiting = s.hair.step == HairStep::kNextCall || s.hair.step == HairStep::kRecording;
    s.hair.step = waiting ? HairStep::kNextCall : HairStep::kIdle;
  }
  s.hair.now = false;
  s.hair.min_s = 180;
  s.hair.max_s = 600;
  s.hair.model = env.hair_model_installed;
  // 6: onboarding.
  if (file && file->onboard) {
    s.onboard = *file->onboard;
    s.onboard.speed = 1.0;
    s.onboard.recording = false;
    if (s.onboard.shots.empty()) s.onboard.shots = all_shot_names();
    s.onboard.next = std::min<std::uint64_t>(s.onboard.next, s.onboard.shots.size());
  } else {
    s.onboard = Onboard{};
    s.onboard.shots = all_shot_names();
    s.onboard.speed = 1.0;
  }
  // 7: face-model jobs.
  if (file) {
    // settings.json is a file on disk: a target naming any file but the app's own pictures for
    // the job would have that file uploaded.
    drop_foreign_targets(file->shape, data_folder);
    s.shape.jobs = live_jobs(file->shape);
    std::size_t before = s.shape.jobs.size();
    std::erase_if(s.shape.jobs, [](const ShapeJob& j) { return j.job && j.job->job_id.starts_with("mock-"); });
    if (s.shape.jobs.size() != before) {
      vz::core::log_line(vz::core::kAppLog, "dropping look job(s) left by the mock backend");
    }
    if (looks.moved_default) {
      for (ShapeJob& job : s.shape.jobs) {
        if (job.look == kDefaultLookId) job.look = *looks.moved_default;
      }
    }
  }
  // 8: devices.
  if (file) {
    s.camera = file->camera;
    s.microphone = file->microphone;
  }
  s.cameras = backend.cameras();
  s.microphones = env.microphones;
  // 9: face-model record.
  s.shape.fresh = file ? file->shape.fresh : false;
  s.shape.model = env.look_model_installed;
  // 10: settings.
  if (file) {
    s.settings = file->settings;
    s.settings.improve = file->settings.improve && file->settings.improve_asked;
    s.settings.improve_voice = s.settings.improve && file->settings.improve_voice;
    s.enabled = file->enabled;
  } else {
    s.settings = Settings{};
  }
  s.settings.launch_at_login = launch_at_login;
  s.settings.call_quality = kMaxCallQuality;
  // 11: cloud.
  s.signed_in = backend.is_signed_in();
  s.local.reset();
  // 12: microphone authorisation.
  s.mic = env.mic_authorisation ? read_mic_permission(env.mic_authorisation()) : MicPermission::kDenied;
  // 13: virtual camera.
  s.output = Output{};
  s.output.approval_in_privacy = env.approval_in_privacy;
  // 14: microphone driver.
  if (!env.has_mic_driver) {
    s.mic_ext = MicExt::kNone;
  } else if (env.executable && in_installed_place(*env.executable, env.install_prefix)) {
    s.mic_ext = MicExt::kOk;
  } else {
    s.mic_ext = MicExt::kMove;
  }
  // 15-16.
  s.eyes = env.eyes;
  s.status = vz::engine::CameraStatus::Kind::kStarting;
  s.status_message.reset();
  s.at.reset();
  s.account.reset();
  s.redo = Redo{};
  s.mic_poor = false;
  s.voice_slow = false;
  s.mock = false;
  // 17-18.
  ensure_default_look(s.looks, s.look_id, s.values);
  if (s.settings.compact && !compact_allowed(s)) s.settings.compact = false;
  return s;
}

SettingsFile settings_file(const AppState& s) {
  SettingsFile f;
  f.enabled = s.enabled;
  f.camera = s.camera;
  f.microphone = s.microphone;
  f.hair = s.hair;
  f.onboard = s.onboard;
  f.shape = saved_shape(s.shape);
  f.settings = s.settings;
  return f;
}

Sliders effective_sliders(const StateFields& s) {
  Sliders out = look_sliders(s.values.entries());
  if (s.settings.eye_contact && s.eyes.fitted) {
    out.set("face.eyes.contact", Json(100));
  } else {
    out.remove("face.eyes.contact");
  }
  return out;
}

std::optional<voices::WantedVoice> wanted_voice(const StateFields& s) {
  if (!s.enabled) return std::nullopt;
  const auto& list = s.voices.list;
  auto chosen = std::find_if(list.begin(), list.end(), [&](const Voice& v) { return v.id == s.voices.chosen; });
  if (chosen == list.end()) {
    if (list.empty()) {
      // ensure_own_voice keeps the list from ever being empty; should it be, nothing is converted.
      vz::core::log_line(vz::core::kAppLog, "Your own voice is always there");
      return std::nullopt;
    }
    chosen = list.begin();
  }
  if (!chosen->files) return std::nullopt;
  voices::WantedVoice wanted;
  wanted.id = chosen->id;
  wanted.folders.emplace_back(*chosen->files);
  if (chosen->shared) wanted.folders.emplace_back(*chosen->shared);
  if (auto shift = voices::shift_from_env()) {
    wanted.auto_shift = false;
    wanted.shift_semitones = *shift;
  } else {
    wanted.own_f0_hz = chosen->her_hz;
    wanted.target_semitones = chosen->nudge;
    wanted.shift_semitones = chosen->shift;
  }
  return wanted;
}

}  // namespace vz::app
