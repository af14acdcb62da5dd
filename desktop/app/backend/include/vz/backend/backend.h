#pragma once
// The one interface between the application state and the engine, the devices and the cloud.
// Every operation may be called from any thread at the same time. The operations keep this
// order (their slot numbers 0-96 are what the application side relies on).
#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vz/collect/cloud/ai.h"
#include "vz/collect/cloud/backend.h"
#include "vz/collect/cloud/jobs.h"
#include "vz/collect/cloud/looks.h"
#include "vz/collect/cloud/needs.h"
#include "vz/collect/places/place_list.h"
#include "vz/collect/recorder/delete_recordings.h"
#include "vz/collect/recorder/recording_folder.h"
#include "vz/collect/select/fill_count.h"
#include "vz/collect/upload/calltime.h"
#include "vz/collect/upload/collect_log.h"
#include "vz/collect/upload/stills.h"
#include "vz/collect/upload/upload_status.h"
#include "vz/core/json.h"
#include "vz/core/sliders.h"
#include "vz/engine/camera.h"
#include "vz/engine/engine.h"
#include "vz/engine/eye_take.h"
#include "vz/engine/timings.h"
#include "vz/backend/mic_permission.h"
#include "vz/graph/analysis_report.h"

namespace vz::backend {

// Success, or an already translated message for the UI.
using TextResult = std::expected<void, std::string>;
using FrameSink = std::function<void(const engine::FrameReport&)>;

// Answer of the operations whose subsystem has not landed yet.
inline constexpr std::string_view kNotAvailableText = "not available yet";

// The personal eye model as the page shows it (state key "eyes").
struct EyeStatus {
  bool take = false;                   // take.mp4 and take.json are saved
  std::optional<float> training;       // 0..1 while a training runs
  std::optional<std::uint32_t> eta_s;  // seconds left, when known
  bool paused = false;                 // a running training waits for the call to end
  bool own = false;                    // the personal model exists
  bool fitted = false;                 // the saved take has its result and nothing runs
  bool untrainable = false;            // a saved take waits, but this install can't train eye models
  bool operator==(const EyeStatus&) const = default;
};

// The shot being recorded, as the recorder's side notes it.
struct ShotRecord {
  std::string name;
};
// A square picture of the face: the JPEG and where it lies in the camera picture ("frame_w",
// "frame_h", "x", "y", "side", "size", "face", in this order).
struct FaceCrop {
  std::vector<uint8_t> jpeg;
  core::Json meta = core::Json::object();
};
// The face analysis of one picture with the two picture texts that go with it (empty from the
// camera engine).
struct FaceAnalysis {
  std::string before;
  std::string after;
  graph::FaceReport report;
};
struct Cue {
  double at_ms = 0;
  std::string text;
};
// What the camera sees now: a known place by its id, or a room not seen before (no id). `sure`
// is set when the answer is conclusive.
struct PlaceRecord {
  std::optional<std::string> id;
  bool sure = false;
  bool operator==(const PlaceRecord&) const = default;
};
// The uploader's latest refusal of an upload and its latest unusable recording; the sequence
// numbers only grow.
struct RefusalReport {
  uint64_t seq = 0;
  std::string job;     // the upload job's name
  std::string reason;  // in English, as the service gave it
};
struct UnusableReport {
  uint64_t seq = 0;
  std::string reason;
};

class Backend {
 public:
  virtual ~Backend() = default;
  virtual std::vector<engine::Camera> cameras() = 0;                                              // 0
  virtual engine::EngineHealth health() = 0;                                                      // 1
  virtual TextResult select_camera(const std::optional<std::string>& id) = 0;                     // 2
  virtual void set_enabled(bool on) = 0;                                                          // 3
  virtual void set_look_params(const core::LookParams& params) = 0;                               // 4
  virtual void set_window_open(bool open) = 0;                                                    // 5
  virtual void set_preview_sink(uint32_t width_limit, engine::PreviewCallback sink) = 0;          // 6
  virtual void set_call_quality(uint32_t value) = 0;                                              // 7
  virtual TextResult set_hair_model(std::optional<std::filesystem::path> path) = 0;               // 8
  virtual void set_frame_sink(FrameSink sink) = 0;                                                // 9
  virtual void note_shot(const std::optional<ShotRecord>& shot) = 0;                              // 10
  virtual std::expected<std::optional<FaceCrop>, std::string> still_face() = 0;                   // 11
  virtual std::expected<std::optional<FaceCrop>, std::string> turned_still(float direction) = 0;  // 12
  virtual std::expected<FaceAnalysis, std::string> face_analysis(const core::LookParams& params,
                                                                 uint32_t option) = 0;                             // 13
  virtual std::expected<std::optional<std::string>, std::string> still_graph(const core::LookParams& params) = 0;  // 14
  virtual TextResult set_face_model(std::optional<std::filesystem::path> path) = 0;                                // 15
  // A start the recorder refused (its folder can't be made) answers why, in the user's words.
  virtual TextResult set_recording_mode(collect::RecordingMode mode) = 0;                                       // 16
  virtual void note_microphone(const std::string& name) = 0;                                                    // 17
  virtual void set_mic_recording(bool on) = 0;                                                                  // 18
  virtual MicPermission mic_permission() = 0;                                                                   // 19
  virtual void request_mic_access() = 0;                                                                        // 20
  virtual void shot_begin(const std::string& name, const std::string& text, const std::vector<Cue>& cues) = 0;  // 21
  virtual void set_shot_active(bool active) = 0;                                                                // 22
  virtual void shot_mark() = 0;                                                                                 // 23
  virtual void shot_look(const core::Json& look, double a, double b) = 0;                                       // 24
  virtual std::optional<std::string> upload_detail() = 0;                                                       // 25
  virtual float onboard_progress() = 0;                                                                         // 26
  virtual void remove_onboard_recordings() = 0;                                                                 // 27
  virtual void remove_guided_recordings() = 0;                                                                  // 28
  virtual bool has_onboard_recordings() = 0;                                                                    // 29
  virtual bool has_guided_recordings() = 0;                                                                     // 30
  virtual std::pair<bool, uint64_t> guided_bytes_left() = 0;                                                    // 31
  virtual std::optional<std::string> upload_step() = 0;                                                         // 32
  virtual std::optional<std::string> upload_message() = 0;                                                      // 33
  virtual std::optional<std::string> recorder_stopped_why() = 0;                                                // 34
  virtual bool cloud_ready() = 0;                                                                               // 35
  virtual TextResult send_code(const std::string& email) = 0;                                                   // 36
  virtual TextResult sign_in(const std::string& email, const std::string& code) = 0;                            // 37
  virtual std::expected<collect::Account, std::string> account() = 0;                                           // 38
  virtual TextResult set_born(const std::string& date) = 0;                                                     // 39
  virtual TextResult report_calls(const std::vector<collect::Call>& calls) = 0;                                 // 40
  virtual TextResult sign_out() = 0;                                                                            // 41
  virtual std::optional<std::string> signed_in() = 0;  // 42: the user id while signed in
  virtual void start_engine_if_stopped() = 0;          // 43
  // Waits until the onboarding recordings are sent and the service has a hair job; its id.
  virtual std::expected<std::string, std::string> hair_current(const collect::HairProgress& progress) = 0;  // 44
  virtual collect::JobLookup current_job() = 0;                                                             // 45
  // A reference picture by index with the look, or none for another round of references.
  virtual TextResult pick_reference(const std::string& job_id, std::optional<uint64_t> index,
                                    const core::Sliders& look) = 0;  // 46
  virtual TextResult more_like(const std::string& job_id, uint64_t index,
                               const std::optional<std::string>& direction) = 0;               // 47
  virtual std::expected<std::optional<collect::CoverageSummary>, std::string> coverage() = 0;  // 48
  virtual collect::FillAnswer select_now(const std::string& light) = 0;                        // 49
  virtual collect::FillAnswer fill_count(const std::string& light) = 0;                        // 50
  // The places the service knows; none when the cloud is off or the service has no coverage yet.
  virtual std::expected<std::optional<collect::Places>, std::string> places() = 0;  // 51
  virtual std::optional<PlaceRecord> place_none() = 0;                              // 52
  virtual std::expected<PlaceRecord, std::string> current_place() = 0;              // 53
  // The call time ledger's seconds per (place, light, cell) over its kept days.
  virtual std::vector<collect::CallTimeEntry> calltime() = 0;  // 54
  virtual collect::UploadStatus upload_status() = 0;           // 55
  virtual std::vector<collect::LogEntry> collect_log() = 0;    // 56
  // "battery" or "retry" while recordings wait for the upload; none otherwise.
  virtual std::optional<std::string> waiting_reason() = 0;  // 57
  // Everything local goes; the answer says what became of the service's copies.
  virtual std::expected<collect::CloudCopies, std::string> delete_recordings() = 0;  // 58
  // Starts or resumes the eye take: "a recording is on", or the engine's start-failure text.
  virtual TextResult eye_take_begin() = 0;  // 59
  // Ends the open segment at the last frame and opens one of `kind`: "no eye take" without a take.
  virtual TextResult eye_take_mark(engine::SegKind kind, const std::optional<engine::DotPath>& dot,
                                   const std::optional<std::array<float, 2>>& screen) = 0;  // 60
  virtual void eye_take_pause() = 0;                                                        // 61
  // Voids segments: "last", "turn", "camera" or "screen"; another word changes nothing.
  virtual void eye_take_rewind(const std::string& word) = 0;  // 62
  // Ends the take being recorded: its summary, or why there is none.
  virtual std::expected<engine::EyeSummary, std::string> eye_take_end() = 0;  // 63
  // Keeps the ended take (and starts training, which asks `busy` whether to wait) or drops it.
  virtual TextResult eye_take_keep(bool keep, std::function<bool()> busy) = 0;  // 64
  virtual void eye_take_discard() = 0;                                          // 65
  virtual EyeStatus eye_status() = 0;                                           // 66-67
  // Hands the engine the personal eye model when there is one, else the stock one.
  virtual void refresh_eye_model() = 0;                                                    // 68
  virtual TextResult delete_place(const std::string& id) = 0;                              // 69
  virtual std::vector<collect::Still> stills_list() = 0;                                   // 70
  virtual std::optional<std::vector<uint8_t>> still_picture(const std::string& name) = 0;  // 71: the JPEG
  virtual std::vector<std::string> skipped_stills() = 0;                                   // 72
  virtual std::expected<uint32_t, std::string> moments(uint32_t count) = 0;                // 73
  virtual std::optional<std::string> current_student() = 0;                                // 74
  virtual std::expected<std::optional<std::string>, std::string> check_look_model() = 0;   // 75: a new student.onnx
  virtual std::expected<collect::LookAsked, std::string> ask_look(
      const collect::LookRequest& request, const std::optional<std::string>& target_upload_id) = 0;  // 76
  virtual collect::JobLookup look_job() = 0;                                                         // 77
  virtual collect::JobLookup job(const std::string& id) = 0;                                         // 78
  virtual TextResult cancel_job(const std::string& id) = 0;                                          // 79
  virtual TextResult delete_look(const std::string& id) = 0;                                         // 80
  // Removes an installed look model by its folder name in the look-model store.
  virtual void delete_look_model(const std::string& folder) = 0;                                      // 81
  virtual std::optional<std::filesystem::path> current_student_path() = 0;                            // 82
  virtual std::expected<std::optional<std::filesystem::path>, std::string> refresh_look_model() = 0;  // 83
  virtual std::expected<std::optional<std::filesystem::path>, std::string> look_model(
      const std::string& job_id) = 0;  // 84
  virtual std::expected<collect::NeedsSummary, std::string> needs(const std::string& kind,
                                                                  const std::vector<std::string>& regions,
                                                                  const std::string& words) = 0;  // 85
  virtual std::expected<collect::JobAnswer, std::string> redo_hair() = 0;                         // 86
  virtual std::optional<std::filesystem::path> recordings_dir_when_offline() = 0;                 // 87
  // The AI and voice doors over the cloud client; none when the cloud is off.
  virtual std::shared_ptr<collect::AiCloud> cloud_credentials() = 0;         // 88
  virtual std::shared_ptr<collect::VoiceCloud> cloud_credentials_alt() = 0;  // 89
  virtual void stop_recorder() = 0;                                          // 90
  virtual double unit_factor() = 0;                                          // 91
  virtual bool wants_shape_model() = 0;                                      // 92
  // Starts the eye training when a saved take has no result yet and none runs.
  virtual void eye_train_if_needed(std::function<bool()> busy) = 0;  // 92a
  virtual std::optional<RefusalReport> refusal_report() = 0;         // 93
  virtual std::optional<UnusableReport> unusable_report() = 0;       // 94
  virtual void set_recording_source(const std::string& source) = 0;  // 95: "call" or "app"
  virtual bool quick_timers() = 0;  // 96: shortens the hair model's day-long waits (tests)

  // Other names the callers use for the same operations.
  void set_window_shown(bool shown) { set_window_open(shown); }
  void set_preview_shown(bool shown) { set_window_open(shown); }
  void set_frame_callback(FrameSink sink) { set_frame_sink(std::move(sink)); }
  TextResult set_student_model(std::optional<std::filesystem::path> path) { return set_face_model(std::move(path)); }
  bool is_signed_in() { return signed_in().has_value(); }
  std::optional<std::string> user_id() { return signed_in(); }
  bool is_mock() { return wants_shape_model(); }
  TextResult use_camera(const std::optional<std::string>& id) { return select_camera(id); }
  engine::EngineHealth engine_report() { return health(); }
  std::expected<FaceAnalysis, std::string> analyze_frame(const core::LookParams& params, uint32_t option) {
    return face_analysis(params, option);
  }
  void begin_segment(const std::string& name, const std::string& text, const std::vector<Cue>& cues) {
    shot_begin(name, text, cues);
  }
  void set_output_width(uint32_t value) { set_call_quality(value); }
  void set_shot(const std::optional<ShotRecord>& shot) { note_shot(shot); }
  std::optional<std::filesystem::path> local_folder() { return recordings_dir_when_offline(); }
  std::expected<collect::CloudCopies, std::string> delete_all_recordings() { return delete_recordings(); }
  bool has_onboard_recording() { return has_onboard_recordings(); }
  TextResult start_eye_take() { return eye_take_begin(); }
  TextResult mark_eye_take(engine::SegKind kind, const std::optional<engine::DotPath>& dot,
                           const std::optional<std::array<float, 2>>& screen) {
    return eye_take_mark(kind, dot, screen);
  }
  void rewind_eye_take(const std::string& word) { eye_take_rewind(word); }
  std::expected<engine::EyeSummary, std::string> end_eye_take() { return eye_take_end(); }
  TextResult keep_eye_take(bool keep, std::function<bool()> busy) { return eye_take_keep(keep, std::move(busy)); }
  void discard_eye_take() { eye_take_discard(); }
  EyeStatus load_eye_result() { return eye_status(); }
  void reload_eye_model() { refresh_eye_model(); }
};

}  // namespace vz::backend
