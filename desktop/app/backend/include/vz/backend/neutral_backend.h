#pragma once
// A backend that does nothing yet: every operation answers "not available yet" or a neutral
// value, never a success it did not earn. Stand-ins and doubles override what they do.
#include "vz/backend/backend.h"

namespace vz::backend {

class NeutralBackend : public Backend {
 public:
  std::vector<engine::Camera> cameras() override;
  engine::EngineHealth health() override;
  TextResult select_camera(const std::optional<std::string>&) override;
  void set_enabled(bool) override;
  void set_look_params(const core::LookParams&) override;
  void set_window_open(bool) override;
  void set_preview_sink(uint32_t, engine::PreviewCallback) override;
  void set_call_quality(uint32_t) override;
  TextResult set_hair_model(std::optional<std::filesystem::path>) override;
  void set_frame_sink(FrameSink) override;
  void note_shot(const std::optional<ShotRecord>&) override;
  std::expected<std::optional<FaceCrop>, std::string> still_face() override;
  std::expected<std::optional<FaceCrop>, std::string> turned_still(float) override;
  std::expected<FaceAnalysis, std::string> face_analysis(const core::LookParams&, uint32_t) override;
  std::expected<std::optional<std::string>, std::string> still_graph(const core::LookParams&) override;
  TextResult set_face_model(std::optional<std::filesystem::path>) override;
  TextResult set_recording_mode(collect::RecordingMode) override;
  void note_microphone(const std::string&) override;
  void set_mic_recording(bool) override;
  MicPermission mic_permission() override;
  void request_mic_access() override;
  void shot_begin(const std::string&, const std::string&, const std::vector<Cue>&) override;
  void set_shot_active(bool) override;
  void shot_mark() override;
  void shot_look(const core::Json&, double, double) override;
  std::optional<std::string> upload_detail() override;
  float onboard_progress() override;
  void remove_onboard_recordings() override;
  void remove_guided_recordings() override;
  bool has_onboard_recordings() override;
  bool has_guided_recordings() override;
  std::pair<bool, uint64_t> guided_bytes_left() override;
  std::optional<std::string> upload_step() override;
  std::optional<std::string> upload_message() override;
  std::optional<std::string> recorder_stopped_why() override;
  bool cloud_ready() override;
  TextResult send_code(const std::string&) override;
  TextResult sign_in(const std::string&, const std::string&) override;
  std::expected<collect::Account, std::string> account() override;
  TextResult set_born(const std::string&) override;
  TextResult report_calls(const std::vector<collect::Call>&) override;
  TextResult sign_out() override;
  std::optional<std::string> signed_in() override;
  void start_engine_if_stopped() override;
  std::expected<std::string, std::string> hair_current(const collect::HairProgress&) override;
  collect::JobLookup current_job() override;
  TextResult pick_reference(const std::string&, std::optional<uint64_t>, const core::Sliders&) override;
  TextResult more_like(const std::string&, uint64_t, const std::optional<std::string>&) override;
  std::expected<std::optional<collect::CoverageSummary>, std::string> coverage() override;
  collect::FillAnswer select_now(const std::string& light) override;
  collect::FillAnswer fill_count(const std::string& light) override;
  std::expected<std::optional<collect::Places>, std::string> places() override;
  std::optional<PlaceRecord> place_none() override;
  std::expected<PlaceRecord, std::string> current_place() override;
  std::vector<collect::CallTimeEntry> calltime() override;
  collect::UploadStatus upload_status() override;
  std::vector<collect::LogEntry> collect_log() override;
  std::optional<std::string> waiting_reason() override;
  std::expected<collect::CloudCopies, std::string> delete_recordings() override;
  TextResult eye_take_begin() override;
  TextResult eye_take_mark(engine::SegKind, const std::optional<engine::DotPath>&,
                           const std::optional<std::array<float, 2>>&) override;
  void eye_take_pause() override;
  void eye_take_rewind(const std::string&) override;
  std::expected<engine::EyeSummary, std::string> eye_take_end() override;
  TextResult eye_take_keep(bool keep, std::function<bool()> busy) override;
  void eye_take_discard() override;
  EyeStatus eye_status() override;
  void refresh_eye_model() override;
  TextResult delete_place(const std::string&) override;
  std::vector<collect::Still> stills_list() override;
  std::optional<std::vector<uint8_t>> still_picture(const std::string&) override;
  std::vector<std::string> skipped_stills() override;
  std::expected<uint32_t, std::string> moments(uint32_t) override;
  std::optional<std::string> current_student() override;
  std::expected<std::optional<std::string>, std::string> check_look_model() override;
  std::expected<collect::LookAsked, std::string> ask_look(const collect::LookRequest&,
                                                          const std::optional<std::string>&) override;
  collect::JobLookup look_job() override;
  collect::JobLookup job(const std::string&) override;
  TextResult cancel_job(const std::string&) override;
  TextResult delete_look(const std::string&) override;
  void delete_look_model(const std::string&) override;
  std::optional<std::filesystem::path> current_student_path() override;
  std::expected<std::optional<std::filesystem::path>, std::string> refresh_look_model() override;
  std::expected<std::optional<std::filesystem::path>, std::string> look_model(const std::string&) override;
  std::expected<collect::NeedsSummary, std::string> needs(const std::string&, const std::vector<std::string>&,
                                                          const std::string&) override;
  std::expected<collect::JobAnswer, std::string> redo_hair() override;
  std::optional<std::filesystem::path> recordings_dir_when_offline() override;
  std::shared_ptr<collect::AiCloud> cloud_credentials() override;
  std::shared_ptr<collect::VoiceCloud> cloud_credentials_alt() override;
  void stop_recorder() override;
  double unit_factor() override;
  bool wants_shape_model() override;
  void eye_train_if_needed(std::function<bool()> busy) override;
  std::optional<RefusalReport> refusal_report() override;
  std::optional<UnusableReport> unusable_report() override;
  void set_recording_source(const std::string& source) override;
  bool quick_timers() override;
};

}  // namespace vz::backend
