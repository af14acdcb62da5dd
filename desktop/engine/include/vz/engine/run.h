#pragma once
// The camera thread ("engine"): decides when a source should run, opens the camera or the video
// file, starts the virtual-camera feeder and runs the engine run (camera loop plus the three
// stage threads); on failure it reports a camera status and tries again.
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <variant>

#include "vz/core/error.h"
#include "vz/core/thread.h"
#include "vz/engine/camera.h"
#include "vz/engine/engine.h"
#include "vz/engine/head_detector.h"
#include "vz/engine/stages.h"
#include "vz/engine/video_source.h"

namespace vz::engine {

// Starts one stage thread of an engine run; throws std::system_error when it can't.
using StageSpawner = std::function<core::Thread(std::move_only_function<void(std::stop_token)>)>;

// What the engine start hands to the camera thread for the stages.
struct RunContext {
  std::shared_ptr<Engine> engine;
  FaceTracker tracker;
  HeadDetector head;
  StudentModels students;
  StageSpawner spawn_stage;  // empty: a thread named "vz-<stage>" on the engine's stack size (tests fail it)
};

struct VideoInput {
  std::string path;
  std::unique_ptr<VideoSource> video;
  uint64_t number_offset = 0;
  uint64_t last_number = 0;
};
using Source = std::variant<std::unique_ptr<Capture>, VideoInput>;

struct VcamHandle {
  std::shared_ptr<VcamSlot> slot;
  core::Thread thread;
  ~VcamHandle();  // stops and joins the feeder
};

struct PollState {
  Instant last_poll{};
  bool unsure = false;
  bool connected = false;  // the feeder had the camera's sink at the last look
};

inline constexpr std::string_view kVcamName = "Vesmor Camera";

CameraStatus status_of(const CameraError& error);
void set_camera_status(Engine& engine, CameraStatus status);
// Waits up to `duration` unless the camera changed; any wake ends it early.
void wait_engine(Engine& engine, std::chrono::milliseconds duration, std::stop_token stop = {});

// One engine run over an open source. Writes why the source failed into `reason`; fails only when
// a stage thread failed. A stage thread that can't be started throws, after the
// stages already started have been stopped and joined.
[[nodiscard]] std::expected<void, core::Error> engine_run(RunContext& context, Source& source, VcamHandle* vcam,
                                                          PollState& poll, std::optional<CameraError>& reason);

// Body of the thread "engine"; returns only when `stop` is requested (tests).
void camera_thread(RunContext& context, std::stop_token stop);

// Starts the feeder, which finds the sink itself (also one that appears later); none (after one
// log line) when its thread can't run.
std::unique_ptr<VcamHandle> start_feeder(Engine& engine);

}  // namespace vz::engine
