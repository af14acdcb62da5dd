#pragma once
// The delete_recordings command: the backend's deletion (eye data, stills, the recorder's wipe,
// the service's copies), then the app state that points at recordings, the look-target
// pictures and face-model jobs, and every look's chat rounds.
//
// The app, the backend and the chat coach live in other components; this file reaches them
// through the narrow interfaces below, which those components implement.
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "vz/core/json.h"
#include "vz/core/poison_lock.h"

namespace vz::collect {

// The backend's deletion: eye data, stills, place views, the recorder's DeleteAll, the voice
// ledger and the service's copies. An error text when it failed (the service request).
class RecordingsBackend {
 public:
  virtual ~RecordingsBackend() = default;
  virtual std::optional<std::string> delete_recordings() = 0;
};

// The App fields this command changes.
struct AppRecordingFields {
  std::string hair_step = "idle";   // "idle", "nextCall", "recording", "guided", ...
  double hair_recorded_s = 0;
  bool hair_now = false;
  bool onboard_recorded = false;
  std::vector<core::Json> shape_jobs;
};

// The app shell: its data folder and its push step (change under the App lock, then snapshot,
// store, "state" event and tray). push_state gives an error text when the lock is poisoned or
// the push failed.
class AppPort {
 public:
  virtual ~AppPort() = default;
  virtual std::filesystem::path data_dir() const = 0;
  virtual std::optional<std::string> push_state(const std::function<void(AppRecordingFields&)>& change) = 0;
};

// A look key's lock, from a registry behind its own mutex; created when missing. Holders may
// read and rewrite that look's chat.json.
class LookLocks {
 public:
  std::shared_ptr<std::mutex> look_lock(const std::string& key);

  std::mutex registry_mutex;
  std::map<std::string, std::shared_ptr<std::mutex>> locks;
};

// What the reset touches of the chat coach's shared state.
struct CoachShared {
  std::filesystem::path data_dir;
  std::mutex chat_cache_mutex;
  std::map<std::string, core::Json> chat_cache;
  core::Poisonable<std::map<std::string, core::Json>> tile_trees;
  core::Poisonable<std::map<std::string, core::Json>> pictures;
  LookLocks looks;
};

// Removes look_target.png, look_model_target.png, describe.jsonl and every look_target_*.png of
// the data folder, then empties the face-model jobs (a push failure is ignored).
void clear_look_targets(AppPort& app);

// Brings every look's chat back to a state without picture rounds, holding every look's lock:
// removes its *.png files and approve/, resets the current round, past, chosen and stale, and
// empties the coach's caches. An error text only when a picture map's lock is poisoned.
std::optional<std::string> reset_chat_rounds(CoachShared& coach);

// The whole command: the backend first; only when it succeeded, the push step, the look targets
// and the chats. Nothing (JSON null) on success, else the error text.
std::optional<std::string> delete_recordings(AppPort& app, RecordingsBackend& backend, CoachShared& coach);

}  // namespace vz::collect
