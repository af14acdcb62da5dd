#pragma once
// The setup step: the one pass that turns a built shell into a running application. It resolves
// the folders, settles who owns the data folder, starts the long-lived threads, builds the backend
// and the App, registers the shared objects, builds the tray and shows the main window. Also the
// handler of the main window's events.
//
// Everything around it is reached through SetupEnv, so the step runs without a display: the GTK
// shell hands in its ports, tests hand in fakes.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vz/collect/upload/uploader.h"
#include "vz/app/state/voice_port.h"
#include "vz/app/state/app_state.h"
#include "vz/app/devices/camera_ext.h"
#include "vz/app/devices/setup_checks.h"
#include "vz/app/commands/command.h"
#include "vz/app/devices/mic_install.h"
#include "vz/app/commands/ports.h"
#include "vz/app/shell/update_ready.h"
#include "vz/collect/cloud/transfer.h"
#include "vz/collect/cloud/model_store.h"
#include "vz/collect/places/place_embed.h"
#include "vz/core/managed_state.h"

namespace vz::collect {
class Cloud;
class Uploader;
}  // namespace vz::collect

namespace vz::app {

// ---- The setup step -------------------------------------------------------------------------

// What the step asks of the GTK shell beyond ShellPort (build_menu, apply_compact) and the
// command ports. Main thread only.
class SetupShell {
 public:
  virtual ~SetupShell() = default;
  // Registers the compact-window state: flags off, nothing saved, no automatic frame saved and
  // the activation policy undecided, so the first sync always applies one.
  virtual void register_compact_state() = 0;
  // Builds the tray icon (the running picture, the menu on a click, its items to the tray
  // handler) and registers the Tray record with an empty menu key.
  virtual std::expected<void, std::string> build_tray() = 0;
  // Shows the main window (show_main_window); an error such as "no main window" fails the start.
  virtual std::expected<void, std::string> show_main_window() = 0;
  // Hides the main window; false when there is none.
  virtual bool hide_main_window() = 0;
  // The taskbar presence follows the window's visibility.
  virtual void sync_activation_policy() = 0;
};

// What the backend is built from.
struct BackendInputs {
  std::shared_ptr<vz::collect::Cloud> cloud;
  std::shared_ptr<vz::collect::Recorder> recorder;
  std::shared_ptr<vz::collect::UploaderHandle> uploader;  // the running "vz-uploader"
  // The cloud switch: the cloud client's uploader record over the same client.
  std::shared_ptr<vz::collect::Uploader> cloud_uploader;
  std::shared_ptr<vz::collect::PlaceModelCell> place_model;  // where the place model's loader publishes it
  std::shared_ptr<vz::collect::ModelStore> hair_models;      // data/models
  std::shared_ptr<vz::collect::ModelStore> look_models;      // data/look_models
  // The camera to open: none for the system's default; a "file:<path>" choice plays that file.
  std::optional<std::string> camera;
  std::filesystem::path models_dir;  // resources/models
  std::filesystem::path cache_dir;   // cache/coreml
  std::filesystem::path eyes_dir;    // data/eyes
  std::filesystem::path data_dir;
};
using BackendFactory = std::function<std::shared_ptr<Backend>(const BackendInputs&)>;

// The product's backend: the camera engine on the system's capture devices.
std::shared_ptr<Backend> make_product_backend(const BackendInputs& inputs);

// Starts a detached thread; throws std::system_error when the system refuses one.
using ThreadStarter = std::function<void(std::string name, std::move_only_function<void()> body)>;

using FolderResolver = std::function<std::expected<std::filesystem::path, std::string>()>;

// The bodies of threads and the services of other subsystems the step calls. Each defaults to
// the subsystem's current implementation; tests replace them.
struct SetupServices {
  std::function<void(const std::optional<std::string>& uid)> set_microphone;
  std::function<std::vector<Microphone>()> list_microphones;  // the microphones present, for the first state
  std::function<bool()> audio_input_devices;
  // The driver the program carries, and the identity of the user's installed one.
  std::function<std::optional<std::pair<std::filesystem::path, DriverInfo>>()> resource_driver;
  std::function<std::optional<DriverInfo>()> installed_driver;
  std::function<void(const std::shared_ptr<App>&, const std::string& voice, std::uint64_t seconds_left)>
      watch_voice_job;
  // Thread bodies.
  std::function<void()> sigterm_watcher;  // empty: not started (the caller has none)
  std::function<void(const std::shared_ptr<App>&, const std::shared_ptr<update::Ready>&, const std::string& base_url)>
      update_thread;
  std::function<void(const std::shared_ptr<App>&)> call_watcher;
  std::function<void(const std::shared_ptr<App>&)> voice_watcher;
  std::function<void(const std::shared_ptr<App>&)> mic_ext_keeper;
  std::function<void(const std::shared_ptr<Backend>&)> delayed_call;
  // Fetches and opens the place model in the models folder and publishes it into the cell and,
  // when one is given, the uploader's slot.
  std::function<void(const std::filesystem::path& models_dir, std::shared_ptr<vz::collect::PlaceModelCell> cell,
                     std::shared_ptr<vz::collect::Uploader> slot)>
      place_model;
};

// The services of this build (stand-ins where a subsystem isn't built yet).
SetupServices default_setup_services();

struct SetupEnv {
  // Shell ports. shell gives build_menu and apply_compact; setup_shell the rest of the window.
  std::shared_ptr<ShellPort> shell;
  std::shared_ptr<SetupShell> setup_shell;
  std::shared_ptr<Appearance> appearance;
  std::shared_ptr<LoginItems> login_items;
  std::shared_ptr<Launcher> launcher;
  std::shared_ptr<ColorPicker> color_picker;
  std::shared_ptr<WindowPort> window;
  LinkTargets links = default_link_targets();
  // Where the shared objects go: Deletes, App and update::Ready here; the shell adds the
  // compact state and the tray.
  std::shared_ptr<vz::core::ManagedState> registry;

  // Inputs.
  std::shared_ptr<PreviewSlot> preview;  // from run
  std::vector<std::string> args;         // the process arguments after the program name
  std::string base_url;                  // the service's API address; trailing "/" removed here
  std::string lang = "en";               // the UI language tag (spoken cues)
  FolderResolver data_dir;               // the paths module's folders by default
  FolderResolver resource_dir;
  FolderResolver cache_dir;
  // The system's answers for load_app; its `executable` also decides launch at login and the
  // driver comparison. voice_config is set by the step.
  LoadEnv load = system_load_env();
  std::function<std::optional<std::int64_t>()> unix_now;  // seconds since 1970; none: unreadable
  ThreadStarter start_thread;                             // vz::core::start_detached_thread
  // What a thread that can't be started does: the process stops with `what`.
  std::function<void(const std::string& what)> fatal;
  BackendFactory make_backend = make_product_backend;
  std::shared_ptr<VoicePort> voice_port;  // the product's: LiveVoicePort; none: no voice
  std::shared_ptr<CameraExtension> camera_extension = system_camera_extension();
  SetupServices services = default_setup_services();
};

// An env with this build's defaults: folders from the paths module, the built-in base URL, the
// system clock, detached threads, and the product backend. The caller adds the ports, the
// registry, the preview slot and the arguments. setup_step also puts these defaults in place of
// any of them left empty.
SetupEnv default_setup_env();

// Runs the step once, on the main thread, before the first event. Answers the handle every
// command is given, or the error that fails the start (a folder that can't be resolved, the tray,
// the menu or the main window).
std::expected<std::shared_ptr<AppHandle>, std::string> setup_step(SetupEnv& env);

// Removes the chat folders under data/chats whose name is no look's file-safe id. Links are
// removed themselves, never followed; errors are ignored.
void prune_chat_folders(const std::filesystem::path& data, const std::vector<Look>& looks);

// ---- Main window events ---------------------------------------------------------------------

enum class WindowEventKind : std::uint8_t { kFocused, kUnfocused, kCloseRequested, kOther };

struct WindowEvent {
  std::string label;  // the window's label; only "main" is handled
  WindowEventKind kind = WindowEventKind::kOther;
};

// Focus changes go to the App's focus flag. A close request of the main window hides it instead,
// tells the backend, turns the monitor and the voice-analysis watch off and syncs the taskbar
// presence. Answers true when the caller must prevent the window's default close.
bool on_window_event(App& app, SetupShell& shell, const WindowEvent& event);

}  // namespace vz::app
