// The operations whose subsystems have not landed yet. None reports success for work it did not
// do: errors say "not available yet", other answers are neutral.
#include "vz/backend/real_backend.h"

namespace vz::backend {

TextResult RealBackend::select_camera(const std::optional<std::string>&) {
  return std::unexpected(std::string(kNotAvailableText));
}

TextResult RealBackend::set_hair_model(std::optional<std::filesystem::path>) {
  return std::unexpected(std::string(kNotAvailableText));
}

std::expected<std::optional<FaceCrop>, std::string> RealBackend::still_face() {
  return std::unexpected(std::string(kNotAvailableText));
}

std::expected<std::optional<FaceCrop>, std::string> RealBackend::turned_still(float) {
  return std::unexpected(std::string(kNotAvailableText));
}

std::expected<FaceAnalysis, std::string> RealBackend::face_analysis(const core::LookParams&, uint32_t) {
  return std::unexpected(std::string(kNotAvailableText));
}

std::expected<std::optional<std::string>, std::string> RealBackend::still_graph(const core::LookParams&) {
  return std::unexpected(std::string(kNotAvailableText));
}

TextResult RealBackend::set_face_model(std::optional<std::filesystem::path>) {
  return std::unexpected(std::string(kNotAvailableText));
}

void RealBackend::set_recording_mode(uint8_t) {
}

void RealBackend::note_microphone(const std::string&) {
}

void RealBackend::set_mic_recording(bool) {
}

std::string RealBackend::mic_permission() {
  return "undetermined";
}

void RealBackend::request_mic_access() {
}

void RealBackend::shot_begin(const std::string&, const std::string&, const std::vector<Cue>&) {
}

void RealBackend::set_shot_active(bool) {
}

void RealBackend::shot_mark() {
}

void RealBackend::shot_look(const core::Json&, double, double) {
}

std::optional<std::string> RealBackend::upload_detail() {
  return std::nullopt;
}

float RealBackend::onboard_progress() {
  return 0.0f;
}

void RealBackend::remove_onboard_recordings() {
}

void RealBackend::remove_guided_recordings() {
}

bool RealBackend::has_onboard_recordings() {
  return false;
}

bool RealBackend::has_guided_recordings() {
  return false;
}

std::pair<bool, uint64_t> RealBackend::guided_bytes_left() {
  return std::pair<bool, uint64_t>{false, 0};
}

std::optional<std::string> RealBackend::upload_step() {
  return std::nullopt;
}

std::optional<std::string> RealBackend::upload_message() {
  return std::nullopt;
}

std::optional<std::string> RealBackend::recorder_stopped_why() {
  return std::nullopt;
}

bool RealBackend::cloud_ready() {
  return false;
}

TextResult RealBackend::send_code(const std::string&) {
  return std::unexpected(std::string(kNotAvailableText));
}

TextResult RealBackend::sign_in(const std::string&, const std::string&) {
  return std::unexpected(std::string(kNotAvailableText));
}

std::expected<AccountRecord, std::string> RealBackend::account() {
  return std::unexpected(std::string(kNotAvailableText));
}

TextResult RealBackend::set_born(const std::string&) {
  return std::unexpected(std::string(kNotAvailableText));
}

TextResult RealBackend::report_calls(const std::vector<CallRecord>&) {
  return std::unexpected(std::string(kNotAvailableText));
}

TextResult RealBackend::sign_out() {
  return std::unexpected(std::string(kNotAvailableText));
}

bool RealBackend::signed_in() {
  return false;
}

std::expected<std::optional<core::Json>, std::string> RealBackend::hair_current(const std::string&) {
  return std::unexpected(std::string(kNotAvailableText));
}

std::expected<std::optional<core::Json>, std::string> RealBackend::current_job(const std::string&) {
  return std::unexpected(std::string(kNotAvailableText));
}

TextResult RealBackend::pick_reference(const std::string&, const std::string&) {
  return std::unexpected(std::string(kNotAvailableText));
}

TextResult RealBackend::more_like(const std::string&, const std::string&) {
  return std::unexpected(std::string(kNotAvailableText));
}

std::expected<core::Json, std::string> RealBackend::coverage() {
  return std::unexpected(std::string(kNotAvailableText));
}

TextResult RealBackend::select_now() {
  return std::unexpected(std::string(kNotAvailableText));
}

uint32_t RealBackend::fill_count() {
  return 0;
}

std::vector<PlaceRecord> RealBackend::places() {
  return std::vector<PlaceRecord>{};
}

std::optional<PlaceRecord> RealBackend::current_place() {
  return std::nullopt;
}

std::expected<core::Json, std::string> RealBackend::calltime() {
  return std::unexpected(std::string(kNotAvailableText));
}

std::optional<core::Json> RealBackend::upload_status() {
  return std::nullopt;
}

TextResult RealBackend::collect_log() {
  return std::unexpected(std::string(kNotAvailableText));
}

std::optional<core::Json> RealBackend::uploader_snapshot() {
  return std::nullopt;
}

TextResult RealBackend::delete_recordings() {
  return std::unexpected(std::string(kNotAvailableText));
}

TextResult RealBackend::eye_take_begin() {
  return std::unexpected(std::string(kNotAvailableText));
}

TextResult RealBackend::eye_take_mark(const core::Json&) {
  return std::unexpected(std::string(kNotAvailableText));
}

TextResult RealBackend::eye_take_pause() {
  return std::unexpected(std::string(kNotAvailableText));
}

TextResult RealBackend::eye_take_rewind() {
  return std::unexpected(std::string(kNotAvailableText));
}

TextResult RealBackend::eye_take_end() {
  return std::unexpected(std::string(kNotAvailableText));
}

TextResult RealBackend::eye_take_keep() {
  return std::unexpected(std::string(kNotAvailableText));
}

TextResult RealBackend::eye_take_discard() {
  return std::unexpected(std::string(kNotAvailableText));
}

TextResult RealBackend::load_eye_result() {
  return std::unexpected(std::string(kNotAvailableText));
}

std::optional<core::Json> RealBackend::eye_result() {
  return std::nullopt;
}

TextResult RealBackend::reload_eye_model() {
  return std::unexpected(std::string(kNotAvailableText));
}

TextResult RealBackend::delete_place(const std::string&) {
  return std::unexpected(std::string(kNotAvailableText));
}

std::vector<core::Json> RealBackend::stills_list() {
  return std::vector<core::Json>{};
}

std::vector<core::Json> RealBackend::stills() {
  return std::vector<core::Json>{};
}

std::vector<core::Json> RealBackend::skipped_stills() {
  return std::vector<core::Json>{};
}

std::vector<core::Json> RealBackend::moments() {
  return std::vector<core::Json>{};
}

std::optional<std::string> RealBackend::current_student(const std::string&) {
  return std::nullopt;
}

TextResult RealBackend::check_look_model() {
  return std::unexpected(std::string(kNotAvailableText));
}

TextResult RealBackend::ask_look(const core::Json&) {
  return std::unexpected(std::string(kNotAvailableText));
}

std::optional<core::Json> RealBackend::look_job() {
  return std::nullopt;
}

std::expected<core::Json, std::string> RealBackend::job(const std::string&) {
  return std::unexpected(std::string(kNotAvailableText));
}

TextResult RealBackend::cancel_job(const std::string&) {
  return std::unexpected(std::string(kNotAvailableText));
}

TextResult RealBackend::delete_look(const std::string&) {
  return std::unexpected(std::string(kNotAvailableText));
}

std::optional<std::string> RealBackend::installed_look_model(const std::string&) {
  return std::nullopt;
}

std::optional<std::string> RealBackend::current_student_path() {
  return std::nullopt;
}

TextResult RealBackend::refresh_look_model() {
  return std::unexpected(std::string(kNotAvailableText));
}

std::expected<core::Json, std::string> RealBackend::look_model(const std::string&) {
  return std::unexpected(std::string(kNotAvailableText));
}

std::expected<core::Json, std::string> RealBackend::needs(const std::string&) {
  return std::unexpected(std::string(kNotAvailableText));
}

TextResult RealBackend::redo_hair() {
  return std::unexpected(std::string(kNotAvailableText));
}

std::optional<std::filesystem::path> RealBackend::recordings_dir_when_offline() {
  return std::nullopt;
}

std::optional<CredentialsView> RealBackend::cloud_credentials() {
  return std::nullopt;
}

std::optional<CredentialsView> RealBackend::cloud_credentials_alt() {
  return std::nullopt;
}

void RealBackend::stop_recorder() {
}

}  // namespace vz::backend
