#pragma once
// The delete_recordings command: the backend's deletion (eye data, stills, the recorder's wipe,
// the service's copies), then the app state that points at recordings, the look-target
// pictures and face-model jobs, and every look's chat rounds.
//
// The app, the backend and the chat coach live in other components; this file reaches them
// through the narrow interfaces below, which those components implement.
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vz/core/json.h"
#include "vz/core/poison_lock.h"

namespace vz::collect {

// What a deletion did about the service's copies of the recordings.
enum class CloudCopies {
  kDeleted,      // the service deleted them
  kAfterSignIn,  // signed out (or the sign-in is no longer valid): nothing was sent, deleting
                 // them needs a sign-in, after which they are deleted
  kLater,        // the service didn't delete them: asked again until it does
  kNone,         // the cloud is off: there are none
};

// The answer's word for it: "deleted", "after_sign_in", "later" or "none".
std::string_view cloud_copies_word(CloudCopies copies);

// The backend's deletion: eye data, stills, place views, the recorder's DeleteAll, the voice
// ledger and the service's copies. Every local part is done whatever the service answers; a
// deletion the service didn't do is remembered and sent later. Fails with an error text only when
// that couldn't be remembered.
class RecordingsBackend {
 public:
  virtual ~RecordingsBackend() = default;
  [[nodiscard]] virtual std::expected<CloudCopies, core::Error> delete_recordings() = 0;
};

// The App fields this command changes.
struct AppRecordingFields {
  std::string hair_step = "idle";  // "idle", "nextCall", "recording", "guided", ...
  double hair_recorded_s = 0;
  bool hair_now = false;
  bool onboard_recorded = false;
  std::vector<core::Json> shape_jobs;
};

// The app shell: its data folder and its push step (change under the App lock, then snapshot,
// store, "state" event and tray). push_state fails with an error text when the lock is poisoned
// or the push failed.
class AppPort {
 public:
  virtual ~AppPort() = default;
  virtual std::filesystem::path data_dir() const = 0;
  [[nodiscard]] virtual std::expected<void, core::Error> push_state(
      const std::function<void(AppRecordingFields&)>& change) = 0;
};

// The chat coach's side: every look's chat loses its picture rounds, their files and approve/,
// and the coach's caches of them are emptied. Fails with an error text when that couldn't be done.
class ChatRecordings {
 public:
  virtual ~ChatRecordings() = default;
  [[nodiscard]] virtual std::expected<void, core::Error> reset_chat_rounds() = 0;
};

// The name of a look-target picture the app keeps in the data folder: look_target.png,
// look_model_target.png or look_target_<job id>.png.
bool is_look_target_picture(std::string_view name);

// Removes look_target.png, look_model_target.png, describe.jsonl and every look_target_*.png of
// the data folder, then empties the face-model jobs (a push failure is ignored).
void clear_look_targets(AppPort& app);

// The whole command: the backend first; when it succeeded (whatever became of the service's
// copies: what is on this computer goes either way), the push step, the look targets and the
// chats. Fails with the error text; answers what became of the service's copies.
[[nodiscard]] std::expected<CloudCopies, core::Error> delete_recordings(AppPort& app, RecordingsBackend& backend,
                                                                        ChatRecordings& chats);

}  // namespace vz::collect
