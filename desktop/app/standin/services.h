#pragma once
// Services of other subsystems that the app state and the setup step call. Each is the least the
// app needs until its own subsystem provides it; the declarations are the ones those subsystems
// implement.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "vz/app/call_codec.h"
#include "vz/app/face_status.h"
#include "vz/app/voice_services.h"
#include "vz/backend/neutral_backend.h"
#include "vz/core/poison_lock.h"

namespace vz::collect {
class Cloud;
}

namespace vz::app {

using vz::backend::Backend;

struct App;
struct Microphone;

// ---- Cloud client ------------------------------------------------------------------------

// The saved sign-in of the cloud client.
class Cloud {
 public:
  Cloud(std::string token, std::string email) : token_(std::move(token)), email_(std::move(email)) {}
  Cloud() = default;
  bool signed_in() const { return !token_.empty() && !email_.empty(); }
  const std::string& email() const { return email_; }

 private:
  std::string token_;
  std::string email_;
};

// Set-once values of the collection library: the first set wins, later ones are ignored.
void set_collect_version(std::string version);
void set_collect_lang(std::string lang);
using CollectTranslate = std::function<std::optional<std::string>(
    const std::string& id, const std::vector<std::pair<std::string, std::string>>& args)>;
void set_collect_translate(CollectTranslate translate);
std::string collect_lang();  // "en" when never set

// ---- Camera engine -----------------------------------------------------------------------

// A backend without an engine: it keeps the configuration the app hands it.
class ConfigBackend final : public vz::backend::NeutralBackend {
 public:
  explicit ConfigBackend(std::shared_ptr<Cloud> cloud) : cloud_(std::move(cloud)) {}
  void set_enabled(bool enabled) override;
  void set_look_params(const vz::core::LookParams& params) override;
  vz::backend::TextResult set_face_model(std::optional<std::filesystem::path> path) override;
  std::optional<std::string> signed_in() override {
    if (!cloud_ || !cloud_->signed_in()) return std::nullopt;
    return cloud_->email();
  }

  bool enabled() const;
  vz::core::LookParams look_params() const;

 private:
  std::shared_ptr<Cloud> cloud_;
  mutable std::mutex mutex_;
  bool enabled_ = true;
  vz::core::LookParams look_params_;
};

// ---- Voice ---------------------------------------------------------------------------------

// The folder names of the built-in voice sets.
const std::vector<std::string>& builtin_voice_folders();
void watch_voice_job(const std::shared_ptr<App>& app, const std::string& voice_id,
                     std::uint64_t seconds_left);
void start_voice_watch(const std::shared_ptr<App>& app);

// Whether the microphone feed analyses the voice (voice_analysis.h) for the page.
extern std::atomic<bool> voice_analysis_watch;
// Stores `on`; switching off also stops the level meter and `speaking` (the series stay).
void set_voice_analysis_watch(bool on);

// ---- Virtual devices -----------------------------------------------------------------------

// Stores the camera extension's status word and pushes the state; any thread.
void camera_ext_set_status(const std::shared_ptr<App>& app, const std::string& word);

// ---- Calls, recording, upload ----------------------------------------------------------------


}  // namespace vz::app
