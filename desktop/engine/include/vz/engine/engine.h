#pragma once
// The shared state of one running camera engine. Every live setting is a field under its own
// lock (or an atomic word); setters store it and the stages read it on their next frame. No
// operation here holds two of the engine's locks at once.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <stop_token>
#include <thread>
#include <array>
#include <variant>
#include <vector>

#include "vz/core/poison_lock.h"
#include "vz/core/sliders.h"
#include "vz/core/thread.h"
#include "vz/engine/camera.h"
#include "vz/engine/camera_status.h"
#include "vz/engine/coach.h"
#include "vz/engine/eye_model.h"
#include "vz/engine/face_tracker.h"
#include "vz/engine/look_renderer.h"
#include "vz/engine/occluder.h"
#include "vz/engine/neighbours.h"
#include "vz/engine/timings.h"
#include "vz/engine/waits.h"

namespace vz::engine {

// The start configuration; never changed afterwards.
struct EngineConfig {
  std::filesystem::path models_dir;
  std::filesystem::path cache_dir;
  std::optional<std::string> hair_model_path;
  std::optional<std::string> face_model_path;
  std::optional<std::string> camera;  // a device id or "file:<path>"; none: the default camera
  uint32_t width = 1920;
  uint32_t height = 1080;
  uint32_t fps = 30;
};

// A student slot: nothing pending, cleared, or a newly loaded model. The stages move the value
// out and leave "nothing pending".
struct NothingPending {};
struct Cleared {};
using StudentSlot = std::variant<NothingPending, Cleared, std::unique_ptr<StudentModel>>;

struct EngineStatus {
  std::optional<std::string> camera;
  CameraStatus camera_status;
  std::shared_ptr<CaptureShared> capture;
  bool preview_on = false;
  bool camera_changed = false;
};

// A preview frame: RGBA, tightly packed, shared and immutable.
struct PreviewFrame {
  std::shared_ptr<const std::vector<uint8_t>> pixels;
  double t_ms = 0;
  uint32_t width = 0;
  uint32_t height = 0;
};
using PreviewCallback = std::function<void(PreviewFrame)>;

struct PreviewSink {
  uint32_t width_limit = 1;
  std::shared_ptr<const PreviewCallback> sink;
};

// The newest processed frame for the frame-out thread; empty when `processed` is null.
struct FrameOut {
  std::shared_ptr<const Frame> processed;
  double t_ms = 0;
};

// What the face hook sees of each tracked frame (valid during the call).
struct CoachSample {
  std::optional<double> window_x;
  std::optional<double> presence;
  std::optional<HeadPose> pose;
  std::optional<float> face_luma;
  std::optional<float> head_score;
  double t_ms = 0;
  const FaceLandmarks* landmarks = nullptr;
  std::optional<std::array<float, 4>> head_box;
  uint32_t frame_width = 0;
  uint32_t frame_height = 0;
  float face_height = 0;
  std::array<float, 2> face_centre = {0.5f, 0.5f};
  float edge_luma = 0;
};

using FrameListener = std::function<void(const FrameView&)>;
using FrameHook = std::function<void(const FrameView&)>;

class Engine {
 public:
  Engine(EngineConfig config, std::shared_ptr<const Neighbours> neighbours,
         std::shared_ptr<capture::Backend> capture_backend, EngineWaits waits = {});

  // Reads the hairline and shape amounts, then replaces the look as a whole.
  void set_params(const core::LookParams& params);
  // Loads the eye model (or removes it without a path); a failed load keeps the old one.
  [[nodiscard]] std::expected<void, std::string> set_eye_model(const std::optional<std::filesystem::path>& path);
  // Loads and warms up a student (or clears the slot without a path); a failure changes nothing.
  [[nodiscard]] std::expected<void, std::string> set_hair_model(const std::optional<std::filesystem::path>& path);
  [[nodiscard]] std::expected<void, std::string> set_face_model(const std::optional<std::filesystem::path>& path);
  // Stores max(width_limit, 1) and the sink.
  void set_preview_sink(uint32_t width_limit, std::shared_ptr<const PreviewCallback> sink);
  // The main window opened or closed; wakes the camera thread.
  void set_flag(bool on);
  // Face tracking of one still picture with `tracker`, which is reset before and after.
  [[nodiscard]] std::expected<std::optional<std::vector<std::array<float, 2>>>, std::string> track_still(
      FaceTracker& tracker, std::span<const uint8_t> rgba, uint32_t width, uint32_t height);

  // The newest look, shared.
  std::shared_ptr<const core::LookParams> params_now();

  const EngineConfig config;
  const Instant started;
  const std::shared_ptr<const Neighbours> neighbours;
  const std::shared_ptr<capture::Backend> capture_backend;
  const EngineWaits waits;

  core::Poisonable<StudentSlot> hair_model;
  core::Poisonable<StudentSlot> face_model;
  core::Poisonable<std::shared_ptr<const std::function<void(const CoachSample&)>>> face_hook;
  std::atomic<float> hairline_amount = 0;
  std::atomic<float> shape_amount = 0;
  std::atomic<bool> enabled = false;
  const std::shared_ptr<std::atomic<uint64_t>> call_quality = std::make_shared<std::atomic<uint64_t>>(0);
  const std::shared_ptr<std::atomic<uint64_t>> video_delay = process_video_delay();
  const std::shared_ptr<VcamTimes> vcam_times = std::make_shared<VcamTimes>();
  core::Poisonable<std::shared_ptr<const core::LookParams>> params{std::make_shared<const core::LookParams>()};
  core::Poisonable<std::optional<LookRenderer>> renderer;
  core::Poisonable<std::optional<EyeModel>> eye_model;
  std::mutex occluder_mutex;  // the occluder step's own locks
  OccluderState occluder;
  std::mutex recorder_tap_mutex;
  std::optional<RecorderTap> recorder_tap;
  core::Poisonable<EngineStatus> status;
  std::condition_variable wake;  // with `status`
  core::Poisonable<std::optional<std::string>> vcam_found;
  // The log's last word on the virtual camera was that it is missing (the first lookup found
  // none, or the feeder lost it); the feeder says when it finds it.
  std::atomic<bool> vcam_said_missing = false;
  core::Poisonable<PreviewSink> preview;
  core::Poisonable<FrameOut> frame_out_slot;
  std::condition_variable frame_out_changed;
  core::Poisonable<std::shared_ptr<const FrameListener>> frame_listener;
  core::Poisonable<std::shared_ptr<const FrameHook>> frame_hook;
  TimingWindow timing_window;
  core::Poisonable<std::optional<std::vector<FrameTimes>>> timing_log;
  core::Poisonable<std::vector<core::Thread>> threads;
  std::atomic<bool> renderer_wants_frame = false;
  std::atomic<bool> vcam_in_use = false;

 private:
  [[nodiscard]] std::expected<std::unique_ptr<StudentModel>, std::string> load_warm_student(
      const std::filesystem::path& path);

 private:
  // Loads and warms up the student at `path` into `pending` (Cleared without a path).
  [[nodiscard]] std::expected<void, std::string> set_student(core::Poisonable<StudentSlot>& pending,
                                                             const std::optional<std::filesystem::path>& path);
};

// The amount of a look key: its number / 100, clamped to [0, 1]; 0 when missing or not a number.
float look_amount(const core::LookParams& params, std::string_view key);

// Moves the pending value of a student slot (the engine's hair_model or face_model) out, leaving
// nothing pending.
StudentSlot take_student(core::Poisonable<StudentSlot>& pending);

// The camera status and the report of the last five seconds.
EngineHealth timings_report(Engine& engine);

// One delivery of the frame-out thread: waits for a processed frame, scales it to the preview
// width and hands it to the preview sink (dropped when none is installed).
// Returns without delivering once `stop` is requested.
void frame_out_once(Engine& engine, std::stop_token stop = {});
// Body of the thread "engine-preview"; returns only when `stop` is requested (tests).
void frame_out(std::shared_ptr<Engine> engine, std::stop_token stop);
// The editor stage's hand-over: replaces the waiting frame and wakes the frame-out thread.
void put_frame_out(Engine& engine, std::shared_ptr<const Frame> processed, double t_ms);

}  // namespace vz::engine
