#pragma once
// The one application state object: a few shared handles fixed at setup and one poisonable mutex
// over everything the user sees.
#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vz/camext/status.h"
#include "vz/backend/backend.h"
#include "vz/app/state/onboard.h"
#include "vz/collect/upload/uploader.h"
#include "vz/collect/recorder/recorder.h"
#include "vz/app/state/voice_port.h"
#include "vz/app/state/jobs.h"
#include "vz/app/state/looks.h"
#include "vz/app/state/settings.h"
#include "vz/app/state/store.h"
#include "vz/app/state/voice_live.h"
#include "vz/app/state/voices.h"
#include "vz/core/main_queue.h"
#include "vz/core/poison_lock.h"
#include "vz/voices/wanted_voice.h"

namespace vz::collect {
class Cloud;
}

namespace vz::app {

// Shared objects the App only holds; their features define them.
class ChatStore;
class CueVoice;
struct Deletes;
class Describer;
struct FrameStats;
struct PreviewSlot;

// The app talks to the engine, the devices and the cloud through the one backend interface.
using vz::backend::Backend;
using vz::engine::Camera;

struct Microphone {
  std::string id;
  std::string name;
  bool operator==(const Microphone&) const = default;
};

// The virtual camera as the page shows it.
struct Output {
  std::string name = "Vesmor Camera";
  std::optional<bool> available;
  bool in_use = false;
  bool on_call = false;
  std::optional<vz::camext::CamExtStatus> ext;  // the camera extension's; none before the first check
  bool approval_in_privacy = false;
  bool operator==(const Output&) const = default;
};

// The eye model's status as the backend reports it.
using Eyes = vz::backend::EyeStatus;

struct AccountState {
  std::optional<std::string> email;
  // Outer empty: the service's answer had no `born` member; inner empty: it held no date.
  std::optional<std::optional<std::string>> born;
  bool locked = false;
  std::optional<std::string> error;
  bool checked = false;
  bool operator==(const AccountState&) const = default;
};

// The microphone permission (the page's "mic").
using vz::backend::MicPermission;
// The microphone driver (the page's "micExt"): none carried, running from the installed program,
// or carried by a program that has to be moved into place first.
enum class MicExt : std::uint8_t { kNone, kOk, kMove };

// Everything the page sees; the snapshot is a copy of exactly this.
struct StateFields {
  bool enabled = true;
  Sliders values;
  std::string look_id = std::string(kDefaultLookId);
  std::vector<Look> looks;
  std::string camera = "default";
  std::vector<Camera> cameras;
  std::string microphone = "default";
  std::vector<Microphone> microphones;
  bool mic_poor = false;
  bool voice_slow = false;
  VoiceLive voice_live;
  vz::engine::CameraStatus::Kind status = vz::engine::CameraStatus::Kind::kStarting;  // the page's "status"
  std::optional<std::string> status_message;
  Output output;
  Hair hair;
  Shape shape;
  Redo redo;
  Onboard onboard;
  Settings settings;
  bool signed_in = false;
  std::optional<AccountState> account;
  bool mock = false;
  std::optional<std::string> local;
  std::optional<std::string> at;
  MicPermission mic = MicPermission::kGranted;
  MicExt mic_ext = MicExt::kNone;
  Voices voices;
  Eyes eyes;
};

using StateSnapshot = StateFields;

struct AppState : StateFields {
  SliderHistory history;  // undo_stack, redo_stack
  bool capture = false;   // a capture session runs
  bool full_screen = false;
  bool capture_ended = false;
  bool looks_read = false;  // load_app took the looks from looks.json
};

// The part of the application shell the push step needs. None of these waits for the main thread.
class ShellPort {
 public:
  virtual ~ShellPort() = default;
  // Sends `text` as the payload of `event` to every web view.
  virtual std::expected<void, std::string> emit(const std::string& event, const std::string& text) = 0;
  // Queues `task` for the main thread.
  virtual void post_main(vz::core::MainQueue::Task task) = 0;
  virtual std::expected<void, std::string> build_menu(const StateSnapshot& snapshot) = 0;
  // Runs on the main thread; takes the App lock itself.
  virtual void apply_compact() = 0;
};

struct App {
  std::shared_ptr<Backend> backend;
  std::shared_ptr<Store> store;
  std::shared_ptr<ShellPort> shell;
  std::shared_ptr<VoicePort> voice_port;
  std::shared_ptr<PreviewSlot> preview;
  std::shared_ptr<FrameStats> frame_stats;
  std::shared_ptr<CueVoice> cue_voice;   // the guided recording's voice; used without the App lock
  std::shared_ptr<Describer> describer;  // the picture service's door; used without the App lock
  std::shared_ptr<ChatStore> chats;      // every look's chat; used without the App lock
  std::shared_ptr<vz::collect::Cloud> cloud;
  std::shared_ptr<vz::collect::Recorder> recorder;
  std::shared_ptr<vz::collect::UploaderHandle> uploader;
  std::shared_ptr<Deletes> deletes;         // the pending look deletions; none in tests without them
  std::atomic<bool> window_focused{false};  // the main window has the focus; read without the lock
  // Someone is in front of the camera for the collection recording; read without the lock.
  std::atomic<bool> collect_presence{false};
  // The text the hair job check works with; its own small lock, never taken with `state`'s.
  vz::core::Poisonable<std::optional<std::string>> hair_check_text;
  // By face-model job record: the passes in a row whose answer said nothing of its job. Its own
  // small lock, never taken with `state`'s.
  vz::core::Poisonable<std::map<std::string, int>> job_bad_answers;
  vz::core::Poisonable<AppState> state;
  // The engine's last report, written by the call watcher; none before its first poll. Its own
  // lock, never taken together with `state`'s.
  vz::core::Poisonable<std::optional<vz::engine::EngineHealth>> engine_status;
  // Held across a camera selection's backend call and the state update, so the App and the
  // engine always end on the same camera.
  std::mutex camera_choice;
};

// What load_app asks the system, each answer replaceable in tests.
struct LoadEnv {
  // "granted", "denied" or "undetermined".
  std::function<std::string()> mic_authorisation = [] { return std::string("granted"); };
  bool approval_in_privacy = false;
  // The running executable; none when it can't be found.
  std::optional<std::filesystem::path> executable;
  std::filesystem::path install_prefix;
  bool has_mic_driver = false;  // the program carries a microphone driver
  // Whether the model stores hold a current student model; the setup step reads the stores.
  bool hair_model_installed = false;
  bool look_model_installed = false;
  std::vector<Microphone> microphones;
  std::optional<VoiceConfig> voice_config;
  Eyes eyes;
};

// The answers of this system: executable from /proc/self/exe, the build's install prefix.
LoadEnv system_load_env();

// Under the install prefix, or in a per-user install's version folder (the installed program).
bool in_installed_place(const std::filesystem::path& executable, const std::filesystem::path& prefix);
// On a mounted image: /media, /run/media, or a self-mounting image's /tmp/.mount_* folder.
bool on_mounted_image(const std::filesystem::path& executable);

// Builds the first state from the store folder's files and the system's answers; never fails.
AppState load_app(const std::filesystem::path& store_folder, const std::filesystem::path& data_folder, Backend& backend,
                  bool launch_at_login, const LoadEnv& env);

// settings.json as the state stores it.
SettingsFile settings_file(const AppState& state);

// The engine's look parameters: the current engine keys, plus eye contact when it is on and
// usable.
Sliders effective_sliders(const StateFields& state);

// Whether compact mode may be on: onboarding done, signed in (account not locked), asked about
// improving, and not collecting clips without the voice.
bool compact_allowed(const StateFields& state);

// The voice conversion wanted now: none while effects are off or when the chosen voice (the first
// one when the chosen id names none) has no model files, as the own voice.
std::optional<voices::WantedVoice> wanted_voice(const StateFields& state);

}  // namespace vz::app
