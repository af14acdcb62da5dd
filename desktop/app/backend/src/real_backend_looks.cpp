// The backend's job, look, look-model, needs and door operations: each goes to the cloud
// client's own on the one client the setup step built. Without a client they keep the neutral
// answers.
#include "vz/backend/real_backend.h"

namespace vz::backend {

std::expected<std::string, std::string> RealBackend::hair_current(const collect::HairProgress& progress) {
  if (!setup_.cloud.cloud) return NeutralBackend::hair_current(progress);
  return collect::hair_current(setup_.cloud, progress);
}

collect::JobLookup RealBackend::current_job() {
  if (!setup_.cloud.cloud) return NeutralBackend::current_job();
  return collect::current_job(setup_.cloud);
}

TextResult RealBackend::pick_reference(const std::string& job_id, std::optional<uint64_t> index,
                                       const core::Sliders& look) {
  if (!setup_.cloud.cloud) return NeutralBackend::pick_reference(job_id, index, look);
  return collect::pick_reference(setup_.cloud, job_id, index, look);
}

TextResult RealBackend::more_like(const std::string& job_id, uint64_t index,
                                  const std::optional<std::string>& direction) {
  if (!setup_.cloud.cloud) return NeutralBackend::more_like(job_id, index, direction);
  return collect::more_like(setup_.cloud, job_id, index, direction);
}

std::expected<collect::LookAsked, std::string> RealBackend::ask_look(
    const collect::LookRequest& request, const std::optional<std::string>& target_upload_id) {
  if (!setup_.cloud.cloud) return NeutralBackend::ask_look(request, target_upload_id);
  return collect::ask_look(setup_.cloud, request, target_upload_id);
}

collect::JobLookup RealBackend::look_job() {
  if (!setup_.cloud.cloud) return NeutralBackend::look_job();
  return collect::current_look_job(setup_.cloud);
}

collect::JobLookup RealBackend::job(const std::string& id) {
  if (!setup_.cloud.cloud) return NeutralBackend::job(id);
  return collect::job(setup_.cloud, id);
}

TextResult RealBackend::cancel_job(const std::string& id) {
  if (!setup_.cloud.cloud) return NeutralBackend::cancel_job(id);
  return collect::cancel_job(setup_.cloud, id);
}

TextResult RealBackend::delete_look(const std::string& id) {
  if (!setup_.cloud.cloud) return NeutralBackend::delete_look(id);
  return collect::delete_look(setup_.cloud, id);
}

void RealBackend::delete_look_model(const std::string& folder) { collect::delete_look_model(setup_.cloud, folder); }

std::optional<std::filesystem::path> RealBackend::current_student_path() {
  return collect::look_student_path(setup_.cloud);
}

std::expected<std::optional<std::filesystem::path>, std::string> RealBackend::refresh_look_model() {
  if (!setup_.cloud.cloud) return NeutralBackend::refresh_look_model();
  return collect::check_look_student(setup_.cloud);
}

std::expected<std::optional<std::filesystem::path>, std::string> RealBackend::look_model(const std::string& job_id) {
  if (!setup_.cloud.cloud) return NeutralBackend::look_model(job_id);
  return collect::look_model(setup_.cloud, job_id);
}

std::expected<collect::NeedsSummary, std::string> RealBackend::needs(const std::string& kind,
                                                                     const std::vector<std::string>& regions,
                                                                     const std::string& words) {
  if (!setup_.cloud.cloud) return NeutralBackend::needs(kind, regions, words);
  return collect::needs(setup_.cloud, kind, regions, words);
}

std::expected<collect::JobAnswer, std::string> RealBackend::redo_hair() {
  if (!setup_.cloud.cloud) return NeutralBackend::redo_hair();
  return collect::redo_hair(setup_.cloud);
}

std::optional<std::filesystem::path> RealBackend::recordings_dir_when_offline() {
  if (!setup_.cloud.cloud) return NeutralBackend::recordings_dir_when_offline();
  return collect::local_recordings(setup_.cloud);
}

std::shared_ptr<collect::AiCloud> RealBackend::cloud_credentials() { return collect::make_ai_cloud(setup_.cloud); }

std::shared_ptr<collect::VoiceCloud> RealBackend::cloud_credentials_alt() {
  return collect::make_voice_cloud(setup_.cloud);
}

void RealBackend::stop_recorder() {
  if (setup_.recorder) setup_.recorder->stop();
}

}  // namespace vz::backend
