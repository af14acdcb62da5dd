#include "vz/app/voice/voice_port.h"
#include "vz/voices/voice_load.h"
#include "vz/app/shell/setup.h"

#include <algorithm>
#include <chrono>
#include <set>
#include <system_error>
#include <thread>

#include "vz/app/state/look_names.h"
#include "vz/app/account/account_thread.h"
#include "vz/app/calls/call_watcher.h"
#include "vz/app/chat/chat_store.h"
#include "vz/app/looks/deletes.h"
#include "vz/app/chat/describe_tiles.h"
#include "vz/app/onboard/eye_training_job.h"
#include "vz/app/state/language.h"
#include "vz/app/devices/mic_ext.h"
#include "vz/app/state/owner.h"
#include "vz/app/calls/place_model.h"
#include "vz/app/state/push.h"
#include "vz/app/state/settings.h"
#include "vz/app/shell/update_ready.h"
#include "vz/app/shell/update_thread.h"
#include "vz/backend/eye_takes.h"
#include "vz/app/voice/voice_fetch.h"
#include "vz/backend/face_analysis_binding.h"
#include "vz/backend/real_backend.h"
#include "vz/capture/capture.h"
#include "vz/collect/cloud/cloud.h"
#include "vz/collect/cloud/ai.h"
#include "vz/collect/cloud/backend.h"
#include "vz/core/fluent.h"
#include "vz/core/files.h"
#include "vz/core/json.h"
#include "vz/core/log.h"
#include "vz/core/paths.h"
#include "vz/core/thread.h"
#include "vz/engine/neighbours.h"
#include "vz/voices/mic_capture.h"
#include "vz/voices/mic_services.h"
#include "vz/app/calls/call_codec.h"
#include "vz/app/chat/describer.h"
#include "vz/app/onboard/cue_voice.h"
#include "vz/app/voice/voice_services.h"
#include "vz/app/voice/voice_watch.h"

namespace vz::app {
namespace {

namespace fs = std::filesystem;
using vz::core::Json;

// cloud.json and voice.json are small; anything bigger is not ours.
constexpr std::size_t kSmallJsonBytes = 1u << 20;

std::string without_trailing_slashes(std::string url) {
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

FolderResolver core_folder(std::expected<fs::path, vz::core::PathError> (*resolve)()) {
  return [resolve]() -> std::expected<fs::path, std::string> {
    auto folder = resolve();
    if (!folder) return std::unexpected(folder.error().detail);
    return *folder;
  };
}

std::optional<std::int64_t> system_unix_now() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  return std::chrono::duration_cast<std::chrono::seconds>(since).count();
}

[[noreturn]] void stop_process(const std::string& what) {
  vz::core::log_line("", what);
  std::abort();
}

// Puts this build's default in place of every part of the env left empty.
void fill_defaults(SetupEnv& env) {
  SetupEnv d = default_setup_env();
  if (!env.data_dir) env.data_dir = d.data_dir;
  if (!env.resource_dir) env.resource_dir = d.resource_dir;
  if (!env.cache_dir) env.cache_dir = d.cache_dir;
  if (env.base_url.empty()) env.base_url = d.base_url;
  if (!env.unix_now) env.unix_now = d.unix_now;
  if (!env.start_thread) env.start_thread = d.start_thread;
  if (!env.fatal) env.fatal = d.fatal;
  if (!env.make_backend) env.make_backend = d.make_backend;
  if (!env.camera_extension) env.camera_extension = d.camera_extension;
  if (!env.preview) env.preview = std::make_shared<PreviewSlot>();
  if (!env.registry) env.registry = std::make_shared<vz::core::ManagedState>();
  SetupServices& s = env.services;
  const SetupServices& ds = d.services;
  if (!s.set_microphone) s.set_microphone = ds.set_microphone;
  if (!s.list_microphones) s.list_microphones = ds.list_microphones;
  if (!s.audio_input_devices) s.audio_input_devices = ds.audio_input_devices;
  if (!s.resource_driver) s.resource_driver = ds.resource_driver;
  if (!s.installed_driver) s.installed_driver = ds.installed_driver;
  if (!s.watch_voice_job) s.watch_voice_job = ds.watch_voice_job;
}

// Starts a detached thread, or stops the process with `refused` when the system won't make one.
void spawn(SetupEnv& env, std::string name, std::move_only_function<void()> body,
           const std::string& refused = "failed to spawn thread") {
  try {
    env.start_thread(std::move(name), std::move(body));
  } catch (const std::system_error& e) {
    env.fatal(refused + ": " + e.what());
  }
}

// Step 4: the saved sign-in names an account of this service, so the data folder is settled for
// it. Only the built-in address is trimmed: a file whose address has an extra "/" is another
// service's.
void settle_ownership(const fs::path& data, const std::string& base_url) {
  auto json = vz::core::read_json_file(data / "cloud.json", kSmallJsonBytes);
  if (!json || !json->is_object()) return;
  const Json& file = *json;
  auto text = [&](const char* key) -> const Json* {
    auto found = file.find(key);
    if (found == file.end() || !found->is_string()) return nullptr;
    return &*found;
  };
  const Json* base = text("base_url");
  const Json* email = text("email");
  const Json* user = text("user_id");
  if (!base || !email || !user || base->get<std::string>() != base_url) return;
  std::string user_id = user->get<std::string>();
  if (!valid_user_id(user_id)) return;
  settle_owner(data, user_id);
}

// Step 18: the camera the backend opens. "default" (and an empty id) is the system's default
// device; a "file:<path>" choice is handed on, since a video file serves as the camera here.
std::optional<std::string> camera_choice(const std::optional<SettingsFile>& settings) {
  if (!settings || settings->camera.empty() || settings->camera == "default") return std::nullopt;
  return settings->camera;
}

std::optional<std::string> microphone_choice(const std::optional<SettingsFile>& settings) {
  if (!settings || settings->microphone.empty() || settings->microphone == "default") return std::nullopt;
  return settings->microphone;
}

// Step 25: on the first run from the installed place, start at login. Answers whether the
// registration was attempted, so the caller saves the settings.
bool first_run_login(SetupEnv& env, AppState& state) {
  if (state.settings.login_set || !env.login_items) return false;
  const std::optional<fs::path>& exe = env.load.executable;
  if (!exe || on_mounted_image(*exe)) return false;
  auto registered = env.login_items->register_app();
  if (!registered) {
    vz::core::log_line(vz::core::kAppLog, "launch at login: " + registered.error());
    return true;
  }
  auto asked = env.login_items->is_registered();
  state.settings.launch_at_login = asked ? *asked : true;
  state.settings.login_set = true;
  return true;
}

// Step 35: cue key -> file of the cue folder, for the files that exist. Only plain names inside
// the folder count; anything else in the manifest is left out.
std::vector<std::pair<std::string, fs::path>> spoken_cues(const SetupEnv& env) {
  std::vector<std::pair<std::string, fs::path>> cues;
  auto resources = env.resource_dir();
  if (!resources) return cues;
  fs::path folder = *resources / "voice";
  if (env.lang != "en") {
    auto lang = vz::core::child_path(folder, env.lang);
    if (!lang) return cues;
    folder = *lang;
  }
  auto json = vz::core::read_json_file(folder / "voice.json", kSmallJsonBytes);
  if (!json || !json->is_object()) return cues;
  for (auto it = json->begin(); it != json->end(); ++it) {
    if (!it.value().is_string()) continue;
    auto file = vz::core::child_path(folder, it.value().get<std::string>());
    if (!file) continue;
    std::error_code ec;
    if (!fs::is_regular_file(*file, ec)) continue;
    cues.emplace_back(it.key(), *file);
  }
  return cues;
}

// Step 48: seconds left of a voice job's estimate; 0 once it has passed.
std::uint64_t seconds_left(const Voice& voice, std::int64_t now) {
  std::int64_t left = static_cast<std::int64_t>(voice.started) + static_cast<std::int64_t>(voice.eta_s) - now;
  return left > 0 ? static_cast<std::uint64_t>(left) : 0;
}

// What the cloud operations ask of the app: its texts and the account refresher's wake.
vz::collect::AppHooks cloud_hooks() {
  vz::collect::AppHooks hooks;
  hooks.t = [](std::string_view id) { return vz::core::t(id); };
  hooks.t_args_opt = [](std::string_view id, const vz::collect::TextArgs& args) {
    return collect_translate_hook(std::string(id), args);
  };
  hooks.recognise_cloud_sentence = [](std::string_view sentence) { return recognise_cloud_sentence(sentence); };
  hooks.wake_account = [] { wake_account(); };
  return hooks;
}

}  // namespace

void prune_chat_folders(const fs::path& data, const std::vector<Look>& looks) {
  fs::path chats = data / "chats";
  std::error_code ec;
  // Never walk into a folder that a link put in place of ours.
  if (!fs::is_directory(fs::symlink_status(chats, ec))) return;
  std::set<std::string> keep;
  for (const Look& look : looks) keep.insert(file_safe_id(look.id));
  std::vector<fs::path> doomed;
  for (fs::directory_iterator it(chats, ec), end; !ec && it != end; it.increment(ec)) {
    if (!keep.contains(it->path().filename().string())) doomed.push_back(it->path());
  }
  // remove_all takes a link away itself and never what it points at.
  for (const fs::path& entry : doomed) fs::remove_all(entry, ec);
}

std::shared_ptr<Backend> make_product_backend(const BackendInputs& inputs) {
  vz::backend::BackendSetup setup;
  setup.models_dir = inputs.models_dir;
  setup.cache_dir = inputs.cache_dir;
  setup.eye_takes = std::make_shared<vz::backend::EyeTakes>(inputs.eyes_dir, inputs.models_dir, product_eye_training());
  setup.camera = inputs.camera;
  setup.capture_backend = vz::capture::make_v4l2_backend();
  setup.neighbours = vz::engine::product_neighbours();
  setup.cloud.cloud = inputs.cloud;
  setup.cloud.uploader = inputs.cloud_uploader;
  if (inputs.place_model) setup.place_model = inputs.place_model;
  setup.cloud.recordings = inputs.data_dir / "recordings";
  setup.cloud.recorder = inputs.recorder;
  setup.cloud.models = inputs.hair_models;
  setup.cloud.look_models = inputs.look_models;
  setup.recorder = inputs.recorder;
  setup.occluder_events = vz::backend::recorder_link(inputs.recorder);
  setup.cloud.hooks = cloud_hooks();
  setup.mic_capture = vz::voices::product_mic_capture();
  setup.request_mic_access = [] { vz::voices::request_mic_access(); };
  setup.face_analysis = vz::backend::product_face_analysis();
  setup.stop_mic_ext = [] { stop_mic_ext(); };
  return std::make_shared<vz::backend::RealBackend>(std::move(setup));
}

SetupServices default_setup_services() {
  SetupServices s;
  s.set_microphone = [](const std::optional<std::string>& uid) { (void)set_microphone(uid); };
  s.list_microphones = [] { return list_microphones(); };
  s.audio_input_devices = [] { return audio_input_devices(); };
  s.resource_driver = [] { return carried_driver(); };
  s.installed_driver = [] { return installed_driver(); };
  s.watch_voice_job = [](const std::shared_ptr<App>& app, const std::string& voice, std::uint64_t left) {
    watch_voice_job(app, voice, left);
  };
  s.update_thread = [](const std::shared_ptr<App>& app, const std::shared_ptr<update::Ready>& ready,
                       const std::string& base_url) { update_thread(app, ready, base_url); };
  s.call_watcher = [](const std::shared_ptr<App>& app) { run_call_watcher(app); };
  s.voice_watcher = [](const std::shared_ptr<App>& app) { start_voice_watch(app); };
  s.mic_ext_keeper = [](const std::shared_ptr<App>& app) { mic_ext_thread(app); };
  s.delayed_call = [](const std::shared_ptr<Backend>& backend) {
    std::this_thread::sleep_for(std::chrono::seconds(60));
    (void)backend->moments(8);
  };
  s.place_model = [](const fs::path& models, std::shared_ptr<vz::collect::PlaceModelCell> cell,
                     std::shared_ptr<vz::collect::Uploader> slot) {
    fetch_place_model(product_place_model_source(), models, *cell, slot.get());
  };
  return s;
}

SetupEnv default_setup_env() {
  SetupEnv env;
  env.data_dir = core_folder(&vz::core::data_dir);
  env.resource_dir = core_folder(&vz::core::resource_dir);
  env.cache_dir = core_folder(&vz::core::cache_dir);
  env.base_url = std::string(vz::collect::built_in_base_url());
  env.unix_now = system_unix_now;
  env.start_thread = [](std::string name, std::move_only_function<void()> body) {
    vz::core::start_detached_thread(std::move(name), std::move(body));
  };
  env.fatal = [](const std::string& what) { stop_process(what); };
  env.voice_stage = std::make_shared<LiveVoicePort>();
  return env;
}

std::expected<std::shared_ptr<AppHandle>, std::string> setup_step(SetupEnv& env) {
  fill_defaults(env);
  const SetupServices& services = env.services;

  // 1. The SIGTERM watcher.
  if (services.sigterm_watcher) spawn(env, "", [body = services.sigterm_watcher] { body(); });
  // 2-3. The data folder and the service's address.
  auto data_or = env.data_dir();
  if (!data_or) return std::unexpected(data_or.error());
  const fs::path data = *data_or;
  const std::string base_url = without_trailing_slashes(env.base_url);
  // 4. Who owns the data folder.
  settle_ownership(data, base_url);
  // 5-6. The folder and the store with its writer.
  std::error_code ec;
  fs::create_directories(data, ec);
  std::shared_ptr<Store> store = Store::create(data);
  // 7-8. Settings and the microphone.
  std::optional<SettingsFile> settings = load_settings(data);
  services.set_microphone(microphone_choice(settings));
  // 9. Where downloaded voices live.
  env.load.voice_config = VoiceConfig{data / "voices", builtin_voice_folders()};
  set_voice_download_settings({data / "voices", base_url});
  // 10-11. Models that come with the program, and the compiled-model cache.
  auto resources = env.resource_dir();
  if (!resources) return std::unexpected(resources.error());
  auto cache = env.cache_dir();
  if (!cache) return std::unexpected(cache.error());
  // 12-13. The cloud client, with the saved sign-in of cloud.json.
  auto cloud = std::make_shared<vz::collect::Cloud>(base_url, data, vz::collect::CloudLimits{});
  // 14-16. Recorder, uploader and the place model.
  const fs::path recordings = data / "recordings";
  // The recorder ends the process itself when its threads can't start.
  std::shared_ptr<vz::collect::Recorder> recorder = vz::collect::Recorder::start(recordings);
  auto cloud_uploader = std::make_shared<vz::collect::Uploader>(cloud, recordings);
  std::shared_ptr<vz::collect::UploaderHandle> uploader;
  try {
    uploader = vz::collect::UploaderHandle::start(cloud_uploader);
  } catch (const std::system_error& e) {
    env.fatal(e.what());
  }
  auto place_model = std::make_shared<vz::collect::PlaceModelCell>();
  if (services.place_model) {
    spawn(env, "", [body = services.place_model, models = data / "models", place_model, cloud_uploader] {
      body(models, place_model, cloud_uploader);
    });
  }
  // 17-20. The model stores and the backend.
  BackendInputs inputs;
  inputs.cloud = cloud;
  inputs.recorder = recorder;
  inputs.uploader = uploader;
  inputs.cloud_uploader = cloud_uploader;
  inputs.place_model = place_model;
  inputs.hair_models = vz::collect::look_models_dir(false, cloud, data);
  inputs.look_models = vz::collect::look_models_dir(true, cloud, data);
  inputs.camera = camera_choice(settings);
  inputs.models_dir = *resources / "models";
  inputs.cache_dir = *cache / "coreml";
  inputs.eyes_dir = data / "eyes";
  inputs.data_dir = data;
  set_shape_model_roots({data / "models", data / "look_models"});
  std::shared_ptr<Backend> backend = env.make_backend(inputs);
  if (!backend) return std::unexpected(std::string("the backend couldn't be built"));
  // The voice door for the voice code and the chat's voice rounds; none with the cloud off.
  vz::collect::set_voice_cloud(backend->cloud_credentials_alt());
  // 21. The engine starts now only for a user who answered the improve question and is signed in;
  // otherwise the sign-in or a command starts it.
  if (settings && settings->improve_asked && cloud->signed_in()) backend->start_engine_if_stopped();
  // 23-24. The first state.
  bool at_login = false;
  if (env.login_items) {
    auto registered = env.login_items->is_registered();
    at_login = registered && *registered;
  }
  LoadEnv load = env.load;
  load.has_mic_driver = services.resource_driver().has_value();
  load.hair_model_installed = vz::collect::current_student_path(*inputs.hair_models).has_value();
  load.look_model_installed = vz::collect::current_student_path(*inputs.look_models).has_value();
  load.eyes = backend->eye_status();
  load.microphones = services.list_microphones();
  AppState state = load_app(data, data, *backend, at_login, load);
  // 25-26. Launch at login on the first run, and the appearance.
  bool save_login = first_run_login(env, state);
  if (env.appearance) env.appearance->set_appearance(state.settings.theme);
  // 27-29. Look and voice.
  backend->set_look_params(effective_sliders(state));
  auto voice_cache = env.cache_dir();
  if (!voice_cache) return std::unexpected(voice_cache.error());
  vz::voices::set_voice_cache_dir(*voice_cache / "coreml");
  if (env.voice_stage) {
    env.voice_stage->apply_voice_fx(voice_fx_values(state));
    env.voice_stage->load_voice(wanted_voice(state));
  }
  // 30. Backend settings and the frame statistics.
  backend->set_enabled(state.enabled);
  auto frame_stats = std::make_shared<FrameStats>();
  connect_call_outputs(*backend, env.preview, state.settings.call_quality, frame_stats);
  // 31. Picture descriptions and the chat store.
  // The AI relay for the coach's requests and pictures; none with the cloud off. Describing is
  // on for the whole run.
  std::shared_ptr<vz::collect::AiCloud> ai_door = backend->cloud_credentials();
  auto describer = std::make_shared<Describer>(data, ai_door, false);
  auto chats = std::make_shared<ChatStore>(
      data, describe_pictures_hook(std::make_shared<PictureTiles>(describer->cache())));
  chats->set_ai_cloud(ai_door);
  // 32. Chat folders of looks that are gone. After a looks.json that couldn't be read the list
  // holds only the default look, so nothing is pruned then.
  if (state.looks_read) prune_chat_folders(data, state.looks);
  // 33. Pending look deletions.
  auto deletes = std::make_shared<Deletes>();
  deletes->store = store;
  deletes->look_models = data / "look_models";
  if (auto pending = deletes->pending.lock()) **pending = load_deletes(data);
  env.registry->manage(deletes);
  // 34-35. The snapshot for the menu and the voice jobs, and the spoken cues.
  StateSnapshot snap = snapshot(state);
  CueVoiceOptions voice_options;
  voice_options.clips = spoken_cues(env);
  voice_options.lang = env.lang;
  voice_options.shutter = std::filesystem::path(VZ_SHUTTER_SOUND);
  auto cue_voice = CueVoice::create(std::move(voice_options));
  // 36. The App.
  auto app = std::make_shared<App>();
  app->backend = backend;
  app->store = store;
  app->shell = env.shell;
  app->voice_stage = env.voice_stage;
  app->preview = env.preview;
  app->frame_stats = frame_stats;
  app->cue_voice = cue_voice;
  app->describer = describer;
  app->chats = chats;
  app->cloud = cloud;
  app->recorder = recorder;
  app->uploader = uploader;
  app->deletes = env.registry->state<Deletes>();
  if (auto locked = app->state.lock()) **locked = std::move(state);
  env.registry->manage(app);
  app = env.registry->state<App>();
  if (save_login) {
    if (auto locked = app->state.lock()) save_store(*store, **locked);
  }
  // 37-39. Compact state, tray, and the downloaded-update marker.
  if (env.setup_shell) env.setup_shell->register_compact_state();
  if (env.setup_shell) {
    auto tray = env.setup_shell->build_tray();
    if (!tray) return std::unexpected(tray.error());
  }
  auto ready = std::make_shared<update::Ready>();
  env.registry->manage(ready);
  ready = env.registry->state<update::Ready>();
  // 40. The update check.
  if (services.update_thread) {
    spawn(env, "", [body = services.update_thread, app, ready, base_url] { body(app, ready, base_url); });
  }
  // 41. The tray menu.
  if (env.shell) {
    auto menu = env.shell->build_menu(snap);
    if (!menu) return std::unexpected(menu.error());
  }
  // 42. The main window, unless started at login.
  bool hidden = std::ranges::find(env.args, "--hidden") != env.args.end();
  if (hidden) {
    if (env.shell) env.shell->apply_compact();
  } else if (env.setup_shell) {
    auto shown = env.setup_shell->show_main_window();
    if (!shown) return std::unexpected(shown.error());
  }
  // 43-44. Call watcher and voice watcher.
  if (services.call_watcher) spawn(env, "", [body = services.call_watcher, app] { body(app); });
  if (services.voice_watcher) spawn(env, "", [body = services.voice_watcher, app] { body(app); });
  // 45. The camera extension.
  camera_extension_check(CamExtContext{app, data / "camera-ext-asked", services.audio_input_devices,
                                       env.camera_extension});
  // 46. The microphone driver, compared only for the installed program; the keeper always runs.
  const std::optional<fs::path>& exe = env.load.executable;
  if (exe && in_installed_place(*exe, env.load.install_prefix)) {
    auto own = services.resource_driver();
    if (own && driver_needs_install(own->second, services.installed_driver())) set_driver_needs_install();
  }
  if (services.mic_ext_keeper) spawn(env, "vz-mic-ext", [body = services.mic_ext_keeper, app] { body(app); });
  // 47. The stills request a minute from now.
  if (services.delayed_call) {
    spawn(env, "", [body = services.delayed_call, backend = app->backend] { body(backend); });
  }
  // 48. Voice jobs still being made.
  std::int64_t now = env.unix_now().value_or(0);
  for (const Voice& voice : snap.voices.list) {
    if (voice.status != VoiceStatus::making || voice.failed) continue;
    services.watch_voice_job(app, voice.id, seconds_left(voice, now));
  }
  // 49.
  auto handle = std::make_shared<AppHandle>();
  handle->app = app;
  handle->deletes = env.registry->state<Deletes>();
  handle->appearance = env.appearance;
  handle->login_items = env.login_items;
  handle->color_picker = env.color_picker;
  handle->launcher = env.launcher;
  handle->window = env.window;
  handle->links = env.links;
  handle->camera_extension = env.camera_extension;
  return handle;
}

}  // namespace vz::app
