#pragma once
// The engine side of the application's backend: the engine slot, the configuration that every
// new engine gets, the engine start, and the camera and look operations.
//
// Lock order: start lock -> engine slot lock; start lock -> configuration lock -> engine locks
// (only while a start applies the configuration). Every other operation copies values out of the
// backend before it calls into the engine.
#include <array>
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "vz/backend/backend.h"
#include "vz/core/poison_lock.h"
#include "vz/engine/engine.h"

namespace vz::backend {

inline constexpr std::string_view kNotStartedText = "the camera engine hasn't started yet";

struct NotStarted {};
struct Running {
  std::shared_ptr<engine::Engine> engine;
};
struct Failed {
  std::string text;
};
using EngineSlot = std::variant<NotStarted, Running, Failed>;

struct BackendConfig {
  core::LookParams look_params;
  std::optional<std::string> camera;
  std::optional<std::string> hair_model_path;
  std::optional<std::string> face_model_path;
  uint32_t preview_width_limit = 0;
  std::shared_ptr<const engine::PreviewCallback> preview_sink;
  std::shared_ptr<const FrameSink> frame_sink;
  uint32_t call_quality = 0;
  bool window_open = false;
  std::optional<bool> enabled;
};

// The newest tracked face, written through the engine's face hook.
struct LatestFace {
  std::chrono::steady_clock::time_point at{};
  std::vector<std::array<float, 2>> points;
};

// What the setup hands over: folders, the capture system, the neighbours, and where the camera
// name goes for the recorder (none until the recorder exists).
struct BackendSetup {
  std::filesystem::path models_dir;
  std::filesystem::path cache_dir;
  std::filesystem::path eye_store_dir;
  std::optional<std::string> camera;  // settings.json's "camera", "file:<path>" included
  std::shared_ptr<capture::Backend> capture_backend;
  std::shared_ptr<const engine::Neighbours> neighbours;
  engine::EngineWaits waits;
  std::function<void(std::string)> announce_to_recorder;
};

class RealBackend final : public Backend {
 public:
  explicit RealBackend(BackendSetup setup);
  ~RealBackend() override;

  // The running engine, or the stored failure text, or the not-started text.
  [[nodiscard]] std::expected<std::shared_ptr<engine::Engine>, std::string> engine();
  void start_engine();

  std::vector<engine::Camera> cameras() override;
  engine::EngineHealth health() override;
  TextResult select_camera(const std::optional<std::string>& id) override;
  void set_enabled(bool on) override;
  void set_look_params(const core::LookParams& params) override;
  void set_window_open(bool open) override;
  void set_preview_sink(uint32_t width_limit, engine::PreviewCallback sink) override;
  void set_call_quality(uint32_t value) override;
  TextResult set_hair_model(std::optional<std::filesystem::path> path) override;
  void set_frame_sink(FrameSink sink) override;
  void note_shot(const std::optional<ShotRecord>& shot) override;
  std::expected<std::optional<FaceCrop>, std::string> still_face() override;
  std::expected<std::optional<FaceCrop>, std::string> turned_still(float direction) override;
  std::expected<FaceAnalysis, std::string> face_analysis(const core::LookParams& params, uint32_t option) override;
  std::expected<std::optional<std::string>, std::string> still_graph(const core::LookParams& params) override;
  TextResult set_face_model(std::optional<std::filesystem::path> path) override;
  void set_recording_mode(uint8_t mode) override;
  void note_microphone(const std::string& name) override;
  void set_mic_recording(bool on) override;
  std::string mic_permission() override;
  void request_mic_access() override;
  void shot_begin(const std::string& name, const std::string& text, const std::vector<Cue>& cues) override;
  void set_shot_active(bool active) override;
  void shot_mark() override;
  void shot_look(const core::Json& look, double a, double b) override;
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
  TextResult send_code(const std::string& email) override;
  TextResult sign_in(const std::string& email, const std::string& code) override;
  std::expected<AccountRecord, std::string> account() override;
  TextResult set_born(const std::string& date) override;
  TextResult report_calls(const std::vector<CallRecord>& calls) override;
  TextResult sign_out() override;
  bool signed_in() override;
  void start_engine_if_stopped() override;
  std::expected<std::optional<core::Json>, std::string> hair_current(const std::string& query) override;
  std::expected<std::optional<core::Json>, std::string> current_job(const std::string& query) override;
  TextResult pick_reference(const std::string& job, const std::string& reference) override;
  TextResult more_like(const std::string& job, const std::string& direction) override;
  std::expected<core::Json, std::string> coverage() override;
  TextResult select_now() override;
  uint32_t fill_count() override;
  std::vector<PlaceRecord> places() override;
  std::optional<PlaceRecord> place_none() override;
  std::optional<PlaceRecord> current_place() override;
  std::expected<core::Json, std::string> calltime() override;
  std::optional<core::Json> upload_status() override;
  TextResult collect_log() override;
  std::optional<core::Json> uploader_snapshot() override;
  TextResult delete_recordings() override;
  TextResult eye_take_begin() override;
  TextResult eye_take_mark(const core::Json& mark) override;
  TextResult eye_take_pause() override;
  TextResult eye_take_rewind() override;
  TextResult eye_take_end() override;
  TextResult eye_take_keep() override;
  TextResult eye_take_discard() override;
  TextResult load_eye_result() override;
  std::optional<core::Json> eye_result() override;
  TextResult reload_eye_model() override;
  TextResult delete_place(const std::string& id) override;
  std::vector<core::Json> stills_list() override;
  std::vector<core::Json> stills() override;
  std::vector<core::Json> skipped_stills() override;
  std::vector<core::Json> moments() override;
  std::optional<std::string> current_student(const std::string& look_id) override;
  TextResult check_look_model() override;
  TextResult ask_look(const core::Json& request) override;
  std::optional<core::Json> look_job() override;
  std::expected<core::Json, std::string> job(const std::string& id) override;
  TextResult cancel_job(const std::string& id) override;
  TextResult delete_look(const std::string& id) override;
  std::optional<std::string> installed_look_model(const std::string& look_id) override;
  std::optional<std::string> current_student_path() override;
  TextResult refresh_look_model() override;
  std::expected<core::Json, std::string> look_model(const std::string& job_id) override;
  std::expected<core::Json, std::string> needs(const std::string& query) override;
  TextResult redo_hair() override;
  std::optional<std::filesystem::path> recordings_dir_when_offline() override;
  std::optional<CredentialsView> cloud_credentials() override;
  std::optional<CredentialsView> cloud_credentials_alt() override;
  void stop_recorder() override;
  float unit_factor() override;
  bool wants_shape_model() override;

  // Sends the camera's display name to the recorder: the chosen one, or the first.
  void announce_camera(const std::optional<std::string>& camera_id);

  std::shared_ptr<core::Poisonable<std::optional<LatestFace>>> latest_face() const { return latest_face_; }

 private:
  void engine_rebuild(engine::Engine& engine, std::shared_ptr<const FrameSink> sink);

  BackendSetup setup_;
  std::mutex start_lock_;
  core::Poisonable<EngineSlot> slot_;
  core::Poisonable<BackendConfig> config_;
  std::shared_ptr<core::Poisonable<std::optional<LatestFace>>> latest_face_ =
      std::make_shared<core::Poisonable<std::optional<LatestFace>>>();
};

// The health report's two message mappings of camera failure texts.
engine::EngineHealth with_user_texts(engine::EngineHealth health);

}  // namespace vz::backend
