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
#include "vz/app/state/chat_store.h"
#include "vz/app/looks/deletes.h"
#include "vz/app/pictures/describe_tiles.h"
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
#include "vz/app/devices/call_codec.h"
#include "vz/app/pictures/describer.h"
#include "vz/app/onboard/cue_voice.h"
#include "vz/app/devices/voice_services.h"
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

// The saved sign-in names an account of this service, so the data folder is settled for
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

// The camera the backend opens. "default" (and an empty id) is the system's default
// device; a "file:<path>" choice is handed on, since a video file serves as the camera here.
std::optional<std::string> camera_choice(const std::optional<SettingsFile>& settings) {
  if (!settings || settings->camera.empty() || settings->camera == "default") return std::nullopt;
  return settings->camera;
}

std::optional<std::string> microphone_choice(const std::optional<SettingsFile>& settings) {
  if (!settings || settings->microphone.empty() || settings->microphone == "default") return std::nullopt;
  return settings->microphone;
}

// On the first run from the installed place, start at login. Answers whether the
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

// The spoken cues: cue key -> file of the cue folder, for the files that exist. Only plain names inside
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

// Seconds left of a voice job's estimate; 0 once it has passed.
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
  env.voice_port = std::make_shared<LiveVoicePort>();
  return env;
}

namespace {

// The collection side: the cloud client (with the saved sign-in of cloud.json), the recorder, the
// uploader and the place model's loader.
struct Collection {
  std::shared_ptr<vz::collect::Cloud> cloud;
  std::shared_ptr<vz::collect::Recorder> recorder;
  std::shared_ptr<vz::collect::Uploader> cloud_uploader;
  std::shared_ptr<vz::collect::UploaderHandle> uploader;
  std::shared_ptr<vz::collect::PlaceModelCell> place_model;
};

// The shared objects the App holds besides the backend and the store.
struct AppParts {
  std::shared_ptr<Store> store;
  std::shared_ptr<FrameStats> frame_stats;
  std::shared_ptr<CueVoice> cue_voice;
  std::shared_ptr<Describer> describer;
  std::shared_ptr<ChatStore> chats;
};

void start_sigterm_watcher(SetupEnv& env) {
  if (env.services.sigterm_watcher) spawn(env, "vz-sigterm", [body = env.services.sigterm_watcher] { body(); });
}

// The data folder and the store with its writer.
std::shared_ptr<Store> open_store(const fs::path& data) {
  std::error_code ec;
  fs::create_directories(data, ec);
  return Store::create(data);
}

// Settings, the microphone they choose, and where downloaded voices live.
std::optional<SettingsFile> read_settings(SetupEnv& env, const fs::path& data, const std::string& base_url) {
  std::optional<SettingsFile> settings = load_settings(data);
  env.services.set_microphone(microphone_choice(settings));
  env.load.voice_config = VoiceConfig{data / "voices", builtin_voice_folders()};
  set_voice_download_settings({data / "voices", base_url});
  return settings;
}

Collection start_collection(SetupEnv& env, const fs::path& data, const std::string& base_url) {
  Collection c;
  c.cloud = std::make_shared<vz::collect::Cloud>(base_url, data, vz::collect::CloudLimits{});
  const fs::path recordings = data / "recordings";
  // The recorder ends the process itself when its threads can't start.
  c.recorder = vz::collect::Recorder::start(recordings);
  c.cloud_uploader = std::make_shared<vz::collect::Uploader>(c.cloud, recordings);
  try {
    c.uploader = vz::collect::UploaderHandle::start(c.cloud_uploader);
  } catch (const std::system_error& e) {
    env.fatal(e.what());
  }
  c.place_model = std::make_shared<vz::collect::PlaceModelCell>();
  if (env.services.place_model) {
    spawn(env, "vz-place-model",
          [body = env.services.place_model, models = data / "models", place_model = c.place_model,
           cloud_uploader = c.cloud_uploader] { body(models, place_model, cloud_uploader); });
  }
  return c;
}

// What the backend is built from: the collection side, the model stores, the chosen camera and
// the folders.
BackendInputs backend_inputs(const Collection& c, const std::optional<SettingsFile>& settings, const fs::path& data,
                             const fs::path& resources, const fs::path& cache) {
  BackendInputs inputs;
  inputs.cloud = c.cloud;
  inputs.recorder = c.recorder;
  inputs.uploader = c.uploader;
  inputs.cloud_uploader = c.cloud_uploader;
  inputs.place_model = c.place_model;
  inputs.hair_models = vz::collect::look_models_dir(false, c.cloud, data);
  inputs.look_models = vz::collect::look_models_dir(true, c.cloud, data);
  inputs.camera = camera_choice(settings);
  inputs.models_dir = resources / "models";
  inputs.cache_dir = cache / "coreml";
  inputs.eyes_dir = data / "eyes";
  inputs.data_dir = data;
  return inputs;
}

std::expected<std::shared_ptr<Backend>, std::string> build_backend(SetupEnv& env, const BackendInputs& inputs,
                                                                   const fs::path& data) {
  set_shape_model_roots({data / "models", data / "look_models"});
  std::shared_ptr<Backend> backend = env.make_backend(inputs);
  if (!backend) return std::unexpected(std::string("the backend couldn't be built"));
  // The voice door for the voice code and the chat's voice rounds; none with the cloud off.
  vz::collect::set_voice_cloud(backend->cloud_credentials_alt());
  return backend;
}

// The engine starts now only for a user who answered the improve question and is signed in;
// otherwise the sign-in or a command starts it.
void start_engine_for_known_user(const std::optional<SettingsFile>& settings, const vz::collect::Cloud& cloud,
                                 Backend& backend) {
  if (settings && settings->settings.improve_asked && cloud.signed_in()) backend.start_engine_if_stopped();
}

AppState first_state(const SetupEnv& env, const BackendInputs& inputs, Backend& backend, const fs::path& data) {
  bool at_login = false;
  if (env.login_items) {
    auto registered = env.login_items->is_registered();
    at_login = registered && *registered;
  }
  LoadEnv load = env.load;
  load.has_mic_driver = env.services.resource_driver().has_value();
  load.hair_model_installed = vz::collect::current_student_path(*inputs.hair_models).has_value();
  load.look_model_installed = vz::collect::current_student_path(*inputs.look_models).has_value();
  load.eyes = backend.eye_status();
  load.microphones = env.services.list_microphones();
  return load_app(data, data, backend, at_login, load);
}

// The look's parameters for the engine, and the chosen voice with its effects for the voice port.
std::expected<void, std::string> apply_look_and_voice(SetupEnv& env, AppState& state, Backend& backend) {
  backend.set_look_params(effective_sliders(state));
  auto voice_cache = env.cache_dir();
  if (!voice_cache) return std::unexpected(voice_cache.error());
  vz::voices::set_voice_cache_dir(*voice_cache / "coreml");
  if (env.voice_port) {
    env.voice_port->apply_voice_fx(voice_fx_values(state));
    const std::optional<vz::voices::WantedVoice> voice = wanted_voice(state);
    env.voice_port->load_voice(voice);
    state.voice_live = voice_live_requested(voice);
  }
  return {};
}

// The backend's switch, its call outputs and the frame statistics they feed.
std::shared_ptr<FrameStats> connect_backend(const SetupEnv& env, const AppState& state, Backend& backend) {
  backend.set_enabled(state.enabled);
  auto frame_stats = std::make_shared<FrameStats>();
  connect_call_outputs(backend, env.preview, state.settings.call_quality, frame_stats);
  return frame_stats;
}

// Picture descriptions and the chat store. The AI relay for the coach's requests and pictures;
// none with the cloud off. Describing is on for the whole run.
void open_chats(AppParts& parts, const fs::path& data, Backend& backend) {
  std::shared_ptr<vz::collect::AiCloud> ai_door = backend.cloud_credentials();
  parts.describer = std::make_shared<Describer>(data, ai_door, false);
  parts.chats = std::make_shared<ChatStore>(
      data, describe_pictures_hook(std::make_shared<PictureTiles>(parts.describer->cache())));
  parts.chats->set_ai_cloud(ai_door);
}

// The pending look deletions of deleting.json, registered as a shared object.
void register_deletes(SetupEnv& env, const fs::path& data, const std::shared_ptr<Store>& store) {
  auto deletes = std::make_shared<Deletes>();
  deletes->store = store;
  deletes->look_models = data / "look_models";
  if (auto pending = deletes->pending.lock()) **pending = load_deletes(data);
  env.registry->manage(deletes);
}

std::shared_ptr<CueVoice> make_cue_voice(const SetupEnv& env) {
  CueVoiceOptions voice_options;
  voice_options.clips = spoken_cues(env);
  voice_options.lang = env.lang;
  voice_options.shutter = std::filesystem::path(VZ_SHUTTER_SOUND);
  return CueVoice::create(std::move(voice_options));
}

// The App with its first state, registered as a shared object; answers the registered one.
std::shared_ptr<App> register_app(SetupEnv& env, const std::shared_ptr<Backend>& backend, const AppParts& parts,
                                  const Collection& collection, AppState state, bool save_login) {
  auto app = std::make_shared<App>();
  app->backend = backend;
  app->store = parts.store;
  app->shell = env.shell;
  app->voice_port = env.voice_port;
  app->preview = env.preview;
  app->frame_stats = parts.frame_stats;
  app->cue_voice = parts.cue_voice;
  app->describer = parts.describer;
  app->chats = parts.chats;
  app->cloud = collection.cloud;
  app->recorder = collection.recorder;
  app->uploader = collection.uploader;
  app->deletes = env.registry->state<Deletes>();
  if (auto locked = app->state.lock()) **locked = std::move(state);
  env.registry->manage(app);
  app = env.registry->state<App>();
  if (save_login) {
    if (auto locked = app->state.lock()) save_store(*parts.store, **locked);
  }
  return app;
}

// The compact state, the tray and the downloaded-update marker; answers the registered marker.
std::expected<std::shared_ptr<update::Ready>, std::string> build_tray(SetupEnv& env) {
  if (env.setup_shell) env.setup_shell->register_compact_state();
  if (env.setup_shell) {
    auto tray = env.setup_shell->build_tray();
    if (!tray) return std::unexpected(tray.error());
  }
  auto ready = std::make_shared<update::Ready>();
  env.registry->manage(ready);
  return env.registry->state<update::Ready>();
}

void start_update_check(SetupEnv& env, const std::shared_ptr<App>& app, const std::shared_ptr<update::Ready>& ready,
                        const std::string& base_url) {
  if (env.services.update_thread) {
    spawn(env, "vz-update", [body = env.services.update_thread, app, ready, base_url] { body(app, ready, base_url); });
  }
}

// The tray menu, then the main window unless started at login ("--hidden").
std::expected<void, std::string> show_menu_and_window(SetupEnv& env, const StateSnapshot& snap) {
  if (env.shell) {
    auto menu = env.shell->build_menu(snap);
    if (!menu) return std::unexpected(menu.error());
  }
  bool hidden = std::ranges::find(env.args, "--hidden") != env.args.end();
  if (hidden) {
    if (env.shell) env.shell->apply_compact();
  } else if (env.setup_shell) {
    auto shown = env.setup_shell->show_main_window();
    if (!shown) return std::unexpected(shown.error());
  }
  return {};
}

// The long-lived workers: call watcher, voice watcher, the camera extension's check, the
// microphone driver's comparison (only for the installed program; the keeper always runs) and
// the stills request a minute from now.
void start_workers(SetupEnv& env, const std::shared_ptr<App>& app, const fs::path& data) {
  const SetupServices& services = env.services;
  if (services.call_watcher) spawn(env, "vz-call-watch", [body = services.call_watcher, app] { body(app); });
  if (services.voice_watcher) spawn(env, "vz-voice-watch", [body = services.voice_watcher, app] { body(app); });
  camera_extension_check(
      CamExtContext{app, data / "camera-ext-asked", services.audio_input_devices, env.camera_extension});
  const std::optional<fs::path>& exe = env.load.executable;
  if (exe && in_installed_place(*exe, env.load.install_prefix)) {
    auto own = services.resource_driver();
    if (own && driver_needs_install(own->second, services.installed_driver())) set_driver_needs_install();
  }
  if (services.mic_ext_keeper) spawn(env, "vz-mic-ext", [body = services.mic_ext_keeper, app] { body(app); });
  if (services.delayed_call) {
    spawn(env, "vz-stills-ask", [body = services.delayed_call, backend = app->backend] { body(backend); });
  }
}

// Voice jobs still being made are followed again.
void resume_voice_jobs(const SetupEnv& env, const std::shared_ptr<App>& app, const StateSnapshot& snap) {
  std::int64_t now = env.unix_now().value_or(0);
  for (const Voice& voice : snap.voices.list) {
    if (voice.status != VoiceStatus::kMaking || voice.failed) continue;
    env.services.watch_voice_job(app, voice.id, seconds_left(voice, now));
  }
}

std::shared_ptr<AppHandle> make_handle(const SetupEnv& env, const std::shared_ptr<App>& app) {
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

}  // namespace

// The steps run in this order: the folders and the store before anything reads them, the backend
// before the first state (which asks it), the App before the tray and the window that show it,
// and the workers last, once the App they work on is registered.
std::expected<std::shared_ptr<AppHandle>, std::string> setup_step(SetupEnv& env) {
  fill_defaults(env);
  start_sigterm_watcher(env);
  auto data_or = env.data_dir();
  if (!data_or) return std::unexpected(data_or.error());
  const fs::path data = *data_or;
  const std::string base_url = without_trailing_slashes(env.base_url);
  settle_ownership(data, base_url);
  AppParts parts;
  parts.store = open_store(data);
  std::optional<SettingsFile> settings = read_settings(env, data, base_url);
  // Models that come with the program, and the compiled-model cache.
  auto resources = env.resource_dir();
  if (!resources) return std::unexpected(resources.error());
  auto cache = env.cache_dir();
  if (!cache) return std::unexpected(cache.error());
  Collection collection = start_collection(env, data, base_url);
  BackendInputs inputs = backend_inputs(collection, settings, data, *resources, *cache);
  auto backend = build_backend(env, inputs, data);
  if (!backend) return std::unexpected(std::move(backend.error()));
  start_engine_for_known_user(settings, *collection.cloud, **backend);

  AppState state = first_state(env, inputs, **backend, data);
  // Launch at login on the first run, and the appearance.
  bool save_login = first_run_login(env, state);
  if (env.appearance) env.appearance->set_appearance(state.settings.theme);
  if (auto applied = apply_look_and_voice(env, state, **backend); !applied) {
    return std::unexpected(std::move(applied.error()));
  }
  parts.frame_stats = connect_backend(env, state, **backend);
  open_chats(parts, data, **backend);
  // After a looks.json that couldn't be read the list holds only the default look, so nothing is
  // pruned then.
  if (state.looks_read) prune_chat_folders(data, state.looks);
  register_deletes(env, data, parts.store);
  // The snapshot for the menu and the voice jobs.
  StateSnapshot snap = snapshot(state);
  parts.cue_voice = make_cue_voice(env);
  std::shared_ptr<App> app = register_app(env, *backend, parts, collection, std::move(state), save_login);
  if (env.voice_port) env.voice_port->follow_outcomes(app);

  auto ready = build_tray(env);
  if (!ready) return std::unexpected(std::move(ready.error()));
  start_update_check(env, app, *ready, base_url);
  if (auto shown = show_menu_and_window(env, snap); !shown) return std::unexpected(std::move(shown.error()));
  start_workers(env, app, data);
  resume_voice_jobs(env, app, snap);
  return make_handle(env, app);
}

}  // namespace vz::app
