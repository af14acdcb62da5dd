#include "standin/services.h"
#include "vz/app/voice_analysis.h"

#include "vz/app/account_thread.h"
#include "vz/app/push.h"
#include "vz/core/log.h"


namespace vz::app {
namespace {

std::mutex collect_mutex;
std::optional<std::string> collect_version_value;
std::optional<std::string> collect_lang_value;
CollectTranslate collect_translate_value;

}  // namespace

void set_collect_version(std::string version) {
  std::lock_guard lock(collect_mutex);
  if (!collect_version_value) collect_version_value = std::move(version);
}
void set_collect_lang(std::string lang) {
  std::lock_guard lock(collect_mutex);
  if (!collect_lang_value) collect_lang_value = std::move(lang);
}
void set_collect_translate(CollectTranslate translate) {
  std::lock_guard lock(collect_mutex);
  if (!collect_translate_value) collect_translate_value = std::move(translate);
}
std::string collect_lang() {
  std::lock_guard lock(collect_mutex);
  return collect_lang_value.value_or("en");
}

void ConfigBackend::set_enabled(bool enabled) {
  std::lock_guard lock(mutex_);
  enabled_ = enabled;
}
void ConfigBackend::set_look_params(const vz::core::LookParams& params) {
  std::lock_guard lock(mutex_);
  look_params_ = params;
}
vz::backend::TextResult ConfigBackend::set_face_model(std::optional<std::filesystem::path>) {
  return std::unexpected(std::string("the camera engine isn't running"));
}
bool ConfigBackend::enabled() const {
  std::lock_guard lock(mutex_);
  return enabled_;
}
vz::core::LookParams ConfigBackend::look_params() const {
  std::lock_guard lock(mutex_);
  return look_params_;
}

std::atomic<bool> voice_analysis_watch{false};
void set_voice_analysis_watch(bool on) {
  voice_analysis_watch.store(on, std::memory_order_relaxed);
  if (on) return;
  // The series stay, so a later analysis goes on from them; only the live meter stops.
  auto& slot = voice_analysis_slot();
  std::lock_guard lock(slot.mutex);
  slot.analysis.level_meter = 0.0f;
  slot.analysis.speaking = false;
}

void camera_ext_set_status(const std::shared_ptr<App>& app, const std::string& word) {
  (void)push_state(app, [&word](AppState& s) -> std::expected<void, std::string> {
    s.output.ext = word;
    return {};
  });
}



}  // namespace vz::app
