#pragma once
// The engine side of the application's backend: the engine slot, the configuration that every
// new engine gets, the engine start, and the camera and look operations.
//
// Lock order: start lock -> engine slot lock; start lock -> configuration lock -> engine locks
// (only while a start applies the configuration). Every other operation copies values out of the
// backend before it calls into the engine.
#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "vz/backend/face_observer.h"
#include "vz/backend/frame_listener.h"
#include "vz/backend/mic_capture.h"
#include "vz/backend/mic_feed.h"
#include "vz/backend/neutral_backend.h"
#include "vz/backend/snapshot_slot.h"
#include "vz/backend/still.h"
#include "vz/collect/places/place_embed.h"
#include "vz/collect/recorder/recorder.h"
#include "vz/core/poison_lock.h"
#include "vz/engine/engine.h"

namespace vz::backend {

inline constexpr std::string_view kNotStartedText = "the camera engine hasn't started yet";

class EyeTakes;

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

// How the engine's occluder reaches the recorder; empty members mean there is no recorder yet.
struct RecorderLink {
  std::function<bool()> recording;                                  // the recorder's recording flag
  std::function<void(int32_t bits, double t_ms)> send_frame_event;  // never waits; may drop the event
};
// The link to this recorder (none: an empty link): while it takes frames, each report becomes a
// hand-only track row of the part it records.
RecorderLink recorder_link(const std::shared_ptr<collect::Recorder>& recorder);

// What the guided recording's shot table says of one shot.
struct ShotInfo {
  std::vector<std::string> bins;
  bool frontal = false;
};

inline constexpr std::string_view kNoFaceAnalysisText = "face analysis is not available yet";

// The face analysis of one picture: RGBA pixels, width, height, 478 landmarks, the look and the
// option word.
using FaceAnalysisFunction = std::function<std::expected<FaceAnalysis, std::string>(
    std::span<const uint8_t> rgba, uint32_t width, uint32_t height, std::span<const std::array<float, 2>> landmarks,
    const core::LookParams& look, uint32_t option)>;

// What the setup hands over: folders, the capture system, the neighbours, the recorder (none in
// tools and tests that run without one), where the camera name and the occluder's region reports
// go, and the services of subsystems that land later, each with the answer it gives until then.
struct BackendSetup {
  std::filesystem::path models_dir;
  std::filesystem::path cache_dir;
  std::optional<std::string> camera;  // settings.json's "camera", "file:<path>" included
  std::shared_ptr<capture::Backend> capture_backend;
  std::shared_ptr<const engine::Neighbours> neighbours;
  engine::EngineWaits waits;
  std::function<void(std::string)> announce_to_recorder;
  RecorderLink occluder_events;
  std::shared_ptr<collect::Recorder> recorder;
  // Where the microphone feed goes; empty: to `recorder`.
  MicFeedSink mic_sink;
  // The shared microphone capture; none: every start fails with "no microphone".
  std::shared_ptr<SharedMicCapture> mic_capture;
  // "granted", "denied" or "undetermined": Linux has no microphone permission.
  std::function<std::string()> mic_authorisation = [] { return std::string("granted"); };
  std::function<void()> request_mic_access = [] {};
  // Stops the virtual microphone's own feed once the recorder's capture has started.
  std::function<void()> stop_mic_ext = [] {};
  // The guided recording's shot by exact name; none until the shot table is bound.
  std::function<std::optional<ShotInfo>(std::string_view name)> find_shot = [](std::string_view) {
    return std::optional<ShotInfo>();
  };
  FaceAnalysisFunction face_analysis = [](std::span<const uint8_t>, uint32_t, uint32_t,
                                          std::span<const std::array<float, 2>>, const core::LookParams&,
                                          uint32_t) -> std::expected<FaceAnalysis, std::string> {
    return std::unexpected(std::string(kNoFaceAnalysisText));
  };
  // How long a recorder start and stop may take to confirm.
  std::chrono::milliseconds start_reply_wait{10000};
  // The cloud client, its switch (the uploader), the recordings folder and the app's hooks. No
  // client: the account operations keep the neutral answers.
  collect::CloudSide cloud;
  // How long the current place waits for each camera still, and between two.
  std::chrono::milliseconds still_wait{1500};
  std::chrono::milliseconds still_gap{300};
  // The eye takes of the personal eye model; none: the eye-take operations keep the neutral answers.
  std::shared_ptr<EyeTakes> eye_takes;
  // The place model once its loader has published it.
  std::shared_ptr<collect::PlaceModelCell> place_model = std::make_shared<collect::PlaceModelCell>();
};

class RealBackend final : public NeutralBackend {
 public:
  explicit RealBackend(BackendSetup setup);
  ~RealBackend() override;

  // The running engine, or the stored failure text, or the not-started text.
  [[nodiscard]] std::expected<std::shared_ptr<engine::Engine>, std::string> engine();
  void start_engine();

  // The engine's operations; those of subsystems that have not landed yet keep the neutral answers.
  std::vector<engine::Camera> cameras() override;
  engine::EngineHealth health() override;
  TextResult select_camera(const std::optional<std::string>& id) override;
  TextResult set_hair_model(std::optional<std::filesystem::path> path) override;
  TextResult set_face_model(std::optional<std::filesystem::path> path) override;
  std::expected<std::optional<FaceCrop>, std::string> still_face() override;
  std::expected<std::optional<FaceCrop>, std::string> turned_still(float direction) override;
  std::expected<FaceAnalysis, std::string> face_analysis(const core::LookParams& params, uint32_t option) override;
  std::expected<std::optional<std::string>, std::string> still_graph(const core::LookParams& params) override;
  void set_enabled(bool on) override;
  void set_look_params(const core::LookParams& params) override;
  void set_window_open(bool open) override;
  void set_preview_sink(uint32_t width_limit, engine::PreviewCallback sink) override;
  void set_call_quality(uint32_t value) override;
  void set_frame_sink(FrameSink sink) override;
  void note_shot(const std::optional<ShotRecord>& shot) override;
  void start_engine_if_stopped() override;
  std::optional<PlaceRecord> place_none() override;
  double unit_factor() override;
  bool wants_shape_model() override;

  // The recorder, the microphone feed and the recordings (real_recording.cpp).
  TextResult set_recording_mode(collect::RecordingMode mode) override;
  void note_microphone(const std::string& name) override;
  void set_mic_recording(bool on) override;
  MicPermission mic_permission() override;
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
  // Where the next recordings come from ("call" or "app"), for the video and the audio recorder.
  void set_recording_source(const std::string& source) override;
  // The uploader's last failed recording and why, numbered anew whenever it changes.
  std::optional<RefusalReport> refusal_report() override;
  // The uploader's last guided recording that had nothing usable, numbered by its count of them.
  std::optional<UnusableReport> unusable_report() override;

  // The eye takes, the eye model and the deletion of every recording (real_backend_eyes.cpp).
  std::expected<collect::CloudCopies, std::string> delete_recordings() override;
  TextResult eye_take_begin() override;
  TextResult eye_take_mark(engine::SegKind kind, const std::optional<engine::DotPath>& dot,
                           const std::optional<std::array<float, 2>>& screen) override;
  void eye_take_pause() override;
  void eye_take_rewind(const std::string& word) override;
  std::expected<engine::EyeSummary, std::string> eye_take_end() override;
  TextResult eye_take_keep(bool keep, std::function<bool()> busy) override;
  void eye_take_discard() override;
  EyeStatus eye_status() override;
  void refresh_eye_model() override;
  void eye_train_if_needed(std::function<bool()> busy) override;

  // The account operations of the cloud client (real_backend_cloud.cpp).
  TextResult send_code(const std::string& email) override;
  TextResult sign_in(const std::string& email, const std::string& code) override;
  std::expected<collect::Account, std::string> account() override;
  TextResult set_born(const std::string& date) override;
  TextResult report_calls(const std::vector<collect::Call>& calls) override;
  TextResult sign_out() override;
  std::optional<std::string> signed_in() override;

  // Place deletion, the still store, moments and the plain student model (real_backend_places.cpp).
  TextResult delete_place(const std::string& id) override;
  std::vector<collect::Still> stills_list() override;
  std::optional<std::vector<uint8_t>> still_picture(const std::string& name) override;
  std::vector<std::string> skipped_stills() override;
  std::expected<uint32_t, std::string> moments(uint32_t count) override;
  std::optional<std::string> current_student() override;
  std::expected<std::optional<std::string>, std::string> check_look_model() override;

  // The place the camera shows, by the place model once it is handed in (real_backend_places.cpp).
  std::expected<PlaceRecord, std::string> current_place() override;
  // Where the place model's loader publishes it; the first one handed in stays.
  const std::shared_ptr<collect::PlaceModelCell>& place_model_cell() const { return setup_.place_model; }

  // The places list, the call time totals and the calls view's status (real_backend_places.cpp).
  std::expected<std::optional<collect::Places>, std::string> places() override;
  std::vector<collect::CallTimeEntry> calltime() override;
  collect::UploadStatus upload_status() override;
  std::vector<collect::LogEntry> collect_log() override;
  std::optional<std::string> waiting_reason() override;

  // What the onboarding screens read of the coverage (real_backend_cloud.cpp).
  std::expected<std::optional<collect::CoverageSummary>, std::string> coverage() override;
  collect::FillAnswer select_now(const std::string& light) override;
  collect::FillAnswer fill_count(const std::string& light) override;

  // The jobs, look requests, look models, needs and doors of the cloud client
  // (real_backend_looks.cpp).
  std::expected<std::string, std::string> hair_current(const collect::HairProgress& progress) override;
  collect::JobLookup current_job() override;
  TextResult pick_reference(const std::string& job_id, std::optional<uint64_t> index,
                            const core::Sliders& look) override;
  TextResult more_like(const std::string& job_id, uint64_t index, const std::optional<std::string>& direction) override;
  std::expected<collect::LookAsked, std::string> ask_look(const collect::LookRequest& request,
                                                          const std::optional<std::string>& target_upload_id) override;
  collect::JobLookup look_job() override;
  collect::JobLookup job(const std::string& id) override;
  TextResult cancel_job(const std::string& id) override;
  TextResult delete_look(const std::string& id) override;
  void delete_look_model(const std::string& folder) override;
  std::optional<std::filesystem::path> current_student_path() override;
  std::expected<std::optional<std::filesystem::path>, std::string> refresh_look_model() override;
  std::expected<std::optional<std::filesystem::path>, std::string> look_model(const std::string& job_id) override;
  std::expected<collect::NeedsSummary, std::string> needs(const std::string& kind,
                                                          const std::vector<std::string>& regions,
                                                          const std::string& words) override;
  std::expected<collect::JobAnswer, std::string> redo_hair() override;
  std::optional<std::filesystem::path> recordings_dir_when_offline() override;
  std::shared_ptr<collect::AiCloud> cloud_credentials() override;
  std::shared_ptr<collect::VoiceCloud> cloud_credentials_alt() override;
  void stop_recorder() override;

  // Sends the camera's display name to the recorder: the chosen one, or the first.
  void announce_camera(const std::optional<std::string>& camera_id);

  std::shared_ptr<core::Poisonable<std::optional<LatestFace>>> latest_face() const { return latest_face_; }
  const std::shared_ptr<SnapshotSlot>& snapshot_slot() const { return snapshot_slot_; }
  // The eye-take video hook, called third for every frame; none removes it.
  void set_eye_take_hook(std::shared_ptr<const engine::FrameHook> hook);
  // Nothing in the product fills the still picture yet; tests do.
  void set_still_for_test(StillPicture still);
  bool still_renderer_built();
  collect::RecordingMode recording_mode();
  // A copy of the configuration that every new engine gets.
  BackendConfig configuration();

 private:
  struct StillState;
  struct MicFeed {
    bool subscribed = false;
    uint64_t id = 0;
    uint32_t slot = 0;
    std::optional<std::string> last_error;
    bool asked = false;
  };

  void engine_rebuild(engine::Engine& engine, std::shared_ptr<const FrameSink> sink);
  // The video frame hook of the eye takes, when there are any.
  void install_eye_take_hook();
  // The still tracker, loaded on first use; the still mutex is held.
  std::expected<engine::FaceTracker*, std::string> still_tracker();
  std::expected<std::optional<FaceCrop>, std::string> still_crop(std::optional<float> direction);
  void report_mic_error(const std::string& error);  // mic_feed_mutex_ is held
  // Removes the folders ending in `suffix`, except those named in `kept`; the recorder stops first.
  void remove_recordings(std::string_view suffix, const std::set<std::string>* kept = nullptr);
  std::expected<std::optional<std::string>, std::string> find_current_place();

  BackendSetup setup_;
  std::mutex start_lock_;
  core::Poisonable<EngineSlot> slot_;
  core::Poisonable<BackendConfig> config_;
  std::shared_ptr<core::Poisonable<std::optional<LatestFace>>> latest_face_ =
      std::make_shared<core::Poisonable<std::optional<LatestFace>>>();
  const std::shared_ptr<SnapshotSlot> snapshot_slot_ = std::make_shared<SnapshotSlot>();
  const std::shared_ptr<EyeTakeHookSlot> eye_take_hook_ = std::make_shared<EyeTakeHookSlot>();
  std::mutex still_mutex_;  // held for a whole still operation
  std::unique_ptr<StillState> still_;
  std::mutex recording_mode_mutex_;  // held across the recorder's reply wait
  collect::RecordingMode recording_mode_ = collect::RecordingMode::kOff;
  std::set<std::string> guided_before_session_;  // guided folders as the current guided session began
  std::mutex mic_feed_mutex_;
  MicFeed mic_feed_;
  std::mutex refusal_mutex_;
  std::optional<RefusalReport> refusal_;  // the last one reported
};

// The health report with the two camera failure texts the user can act on in the current
// language; every other text as it comes.
engine::EngineHealth with_user_texts(engine::EngineHealth health);

}  // namespace vz::backend
