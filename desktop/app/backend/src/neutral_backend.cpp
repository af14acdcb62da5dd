#include "vz/backend/neutral_backend.h"

namespace vz::backend {

std::vector<engine::Camera> NeutralBackend::cameras() { return {}; }
engine::EngineHealth NeutralBackend::health() { return {}; }
TextResult NeutralBackend::select_camera(const std::optional<std::string>&) {
  return std::unexpected(std::string(kNotAvailableText));
}
void NeutralBackend::set_enabled(bool) {}
void NeutralBackend::set_look_params(const core::LookParams&) {}
void NeutralBackend::set_window_open(bool) {}
void NeutralBackend::set_preview_sink(uint32_t, engine::PreviewCallback) {}
void NeutralBackend::set_call_quality(uint32_t) {}
TextResult NeutralBackend::set_hair_model(std::optional<std::filesystem::path>) {
  return std::unexpected(std::string(kNotAvailableText));
}
void NeutralBackend::set_frame_sink(FrameSink) {}
void NeutralBackend::note_shot(const std::optional<ShotRecord>&) {}
std::expected<std::optional<FaceCrop>, std::string> NeutralBackend::still_face() {
  return std::unexpected(std::string(kNotAvailableText));
}
std::expected<std::optional<FaceCrop>, std::string> NeutralBackend::turned_still(float) {
  return std::unexpected(std::string(kNotAvailableText));
}
std::expected<FaceAnalysis, std::string> NeutralBackend::face_analysis(const core::LookParams&, uint32_t) {
  return std::unexpected(std::string(kNotAvailableText));
}
std::expected<std::optional<std::string>, std::string> NeutralBackend::still_graph(const core::LookParams&) {
  return std::unexpected(std::string(kNotAvailableText));
}
TextResult NeutralBackend::set_face_model(std::optional<std::filesystem::path>) {
  return std::unexpected(std::string(kNotAvailableText));
}
TextResult NeutralBackend::set_recording_mode(collect::RecordingMode) { return {}; }
void NeutralBackend::note_microphone(const std::string&) {}
void NeutralBackend::set_mic_recording(bool) {}
MicPermission NeutralBackend::mic_permission() { return MicPermission::kUndetermined; }
void NeutralBackend::request_mic_access() {}
void NeutralBackend::shot_begin(const std::string&, const std::string&, const std::vector<Cue>&) {}
void NeutralBackend::set_shot_active(bool) {}
void NeutralBackend::shot_mark() {}
void NeutralBackend::shot_look(const core::Json&, double, double) {}
std::optional<std::string> NeutralBackend::upload_detail() { return std::nullopt; }
float NeutralBackend::onboard_progress() { return {}; }
void NeutralBackend::remove_onboard_recordings() {}
void NeutralBackend::remove_guided_recordings() {}
bool NeutralBackend::has_onboard_recordings() { return false; }
bool NeutralBackend::has_guided_recordings() { return false; }
std::pair<bool, uint64_t> NeutralBackend::guided_bytes_left() { return {}; }
std::optional<std::string> NeutralBackend::upload_step() { return std::nullopt; }
std::optional<std::string> NeutralBackend::upload_message() { return std::nullopt; }
std::optional<std::string> NeutralBackend::recorder_stopped_why() { return std::nullopt; }
bool NeutralBackend::cloud_ready() { return false; }
TextResult NeutralBackend::send_code(const std::string&) { return std::unexpected(std::string(kNotAvailableText)); }
TextResult NeutralBackend::sign_in(const std::string&, const std::string&) {
  return std::unexpected(std::string(kNotAvailableText));
}
std::expected<collect::Account, std::string> NeutralBackend::account() {
  return std::unexpected(std::string(kNotAvailableText));
}
TextResult NeutralBackend::set_born(const std::string&) { return std::unexpected(std::string(kNotAvailableText)); }
TextResult NeutralBackend::report_calls(const std::vector<collect::Call>&) {
  return std::unexpected(std::string(kNotAvailableText));
}
TextResult NeutralBackend::sign_out() { return std::unexpected(std::string(kNotAvailableText)); }
std::optional<std::string> NeutralBackend::signed_in() { return std::nullopt; }
void NeutralBackend::start_engine_if_stopped() {}
std::expected<std::string, std::string> NeutralBackend::hair_current(const collect::HairProgress&) {
  return std::unexpected(std::string(kNotAvailableText));
}
collect::JobLookup NeutralBackend::current_job() { return std::unexpected(std::string(kNotAvailableText)); }
TextResult NeutralBackend::pick_reference(const std::string&, std::optional<uint64_t>, const core::Sliders&) {
  return std::unexpected(std::string(kNotAvailableText));
}
TextResult NeutralBackend::more_like(const std::string&, uint64_t, const std::optional<std::string>&) {
  return std::unexpected(std::string(kNotAvailableText));
}
std::expected<std::optional<collect::CoverageSummary>, std::string> NeutralBackend::coverage() {
  return std::unexpected(std::string(kNotAvailableText));
}
collect::FillAnswer NeutralBackend::select_now(const std::string&) { return std::nullopt; }
collect::FillAnswer NeutralBackend::fill_count(const std::string&) { return std::nullopt; }
std::expected<std::optional<collect::Places>, std::string> NeutralBackend::places() { return std::nullopt; }
std::optional<PlaceRecord> NeutralBackend::place_none() { return std::nullopt; }
std::expected<PlaceRecord, std::string> NeutralBackend::current_place() {
  return std::unexpected(std::string(kNotAvailableText));
}
std::vector<collect::CallTimeEntry> NeutralBackend::calltime() { return {}; }
collect::UploadStatus NeutralBackend::upload_status() { return {}; }
std::vector<collect::LogEntry> NeutralBackend::collect_log() { return {}; }
std::optional<std::string> NeutralBackend::waiting_reason() { return std::nullopt; }
std::expected<collect::CloudCopies, std::string> NeutralBackend::delete_recordings() {
  return std::unexpected(std::string(kNotAvailableText));
}
TextResult NeutralBackend::eye_take_begin() { return std::unexpected(std::string(kNotAvailableText)); }
TextResult NeutralBackend::eye_take_mark(engine::SegKind, const std::optional<engine::DotPath>&,
                                         const std::optional<std::array<float, 2>>&) {
  return std::unexpected(std::string(kNotAvailableText));
}
void NeutralBackend::eye_take_pause() {}
void NeutralBackend::eye_take_rewind(const std::string&) {}
std::expected<engine::EyeSummary, std::string> NeutralBackend::eye_take_end() {
  return std::unexpected(std::string(kNotAvailableText));
}
TextResult NeutralBackend::eye_take_keep(bool, std::function<bool()>) {
  return std::unexpected(std::string(kNotAvailableText));
}
void NeutralBackend::eye_take_discard() {}
EyeStatus NeutralBackend::eye_status() { return {}; }
void NeutralBackend::refresh_eye_model() {}
TextResult NeutralBackend::delete_place(const std::string&) { return std::unexpected(std::string(kNotAvailableText)); }
std::vector<collect::Still> NeutralBackend::stills_list() { return {}; }
std::optional<std::vector<uint8_t>> NeutralBackend::still_picture(const std::string&) { return std::nullopt; }
std::vector<std::string> NeutralBackend::skipped_stills() { return {}; }
std::expected<uint32_t, std::string> NeutralBackend::moments(uint32_t) {
  return std::unexpected(std::string(kNotAvailableText));
}
std::optional<std::string> NeutralBackend::current_student() { return std::nullopt; }
std::expected<std::optional<std::string>, std::string> NeutralBackend::check_look_model() {
  return std::unexpected(std::string(kNotAvailableText));
}
std::expected<collect::LookAsked, std::string> NeutralBackend::ask_look(const collect::LookRequest&,
                                                                        const std::optional<std::string>&) {
  return std::unexpected(std::string(kNotAvailableText));
}
collect::JobLookup NeutralBackend::look_job() { return std::nullopt; }
collect::JobLookup NeutralBackend::job(const std::string&) { return std::unexpected(std::string(kNotAvailableText)); }
TextResult NeutralBackend::cancel_job(const std::string&) { return std::unexpected(std::string(kNotAvailableText)); }
TextResult NeutralBackend::delete_look(const std::string&) { return std::unexpected(std::string(kNotAvailableText)); }
void NeutralBackend::delete_look_model(const std::string&) {}
std::optional<std::filesystem::path> NeutralBackend::current_student_path() { return std::nullopt; }
std::expected<std::optional<std::filesystem::path>, std::string> NeutralBackend::refresh_look_model() {
  return std::unexpected(std::string(kNotAvailableText));
}
std::expected<std::optional<std::filesystem::path>, std::string> NeutralBackend::look_model(const std::string&) {
  return std::unexpected(std::string(kNotAvailableText));
}
std::expected<collect::NeedsSummary, std::string> NeutralBackend::needs(const std::string&,
                                                                        const std::vector<std::string>&,
                                                                        const std::string&) {
  return std::unexpected(std::string(kNotAvailableText));
}
std::expected<collect::JobAnswer, std::string> NeutralBackend::redo_hair() {
  return std::unexpected(std::string(kNotAvailableText));
}
std::optional<std::filesystem::path> NeutralBackend::recordings_dir_when_offline() { return std::nullopt; }
std::shared_ptr<collect::AiCloud> NeutralBackend::cloud_credentials() { return nullptr; }
std::shared_ptr<collect::VoiceCloud> NeutralBackend::cloud_credentials_alt() { return nullptr; }
void NeutralBackend::stop_recorder() {}
double NeutralBackend::unit_factor() { return 1.0; }
bool NeutralBackend::wants_shape_model() { return false; }
void NeutralBackend::eye_train_if_needed(std::function<bool()>) {}
std::optional<RefusalReport> NeutralBackend::refusal_report() { return std::nullopt; }
std::optional<UnusableReport> NeutralBackend::unusable_report() { return std::nullopt; }
void NeutralBackend::set_recording_source(const std::string&) {}
bool NeutralBackend::quick_timers() { return false; }

}  // namespace vz::backend
