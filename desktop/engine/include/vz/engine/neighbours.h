#pragma once
// What the engine needs of the subsystems around it, each behind a small interface. The product
// defaults answer "not in this build" until the real subsystem replaces them; tests install fakes.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "vz/core/error.h"
#include "vz/core/sliders.h"
#include "vz/engine/face_tracker.h"
#include "vz/engine/frame_ring.h"
#include "vz/engine/occluder.h"
#include "vz/engine/timings.h"

namespace vz::engine {

// A personal look model: a student network with a fixed input window.
enum class StudentKind { kF32, kF16 };

// Where a student works in the frame, in frame pixels.
struct StudentWindow {
  double x = 0, y = 0, w = 0, h = 0;
};

// A cropped model input of six planes of height x width (R, G, B of the current frame, then of the
// older one), one can serve two students of the same kind and size. The planes live in `values`
// for kF32 and in `halves` (IEEE half-float bits) for kF16.
struct StudentInput {
  StudentKind kind = StudentKind::kF32;
  uint64_t height = 0, width = 0;
  std::vector<float> values;
  std::vector<uint16_t> halves;
};

// A student's output for one frame, ready to blend.
struct StudentPatch {
  StudentWindow window;
  std::vector<uint8_t> rgba;  // width x height pixels of R, G, B and coverage, rows top first
  uint64_t width = 0, height = 0;
  float strength = 0;
  double crop_ms = 0, run_ms = 0, infer_ms = 0;
};

class StudentModel {
 public:
  virtual ~StudentModel() = default;
  virtual uint64_t height() const = 0;
  virtual uint64_t width() const = 0;
  virtual StudentKind kind() const = 0;
  // The last inference's time in milliseconds.
  virtual double infer_ms() const = 0;
  // One inference on a 6 x height x width input (the warm-up runs it on zeros).
  virtual std::expected<void, std::string> run_patch(std::span<const float> input) = 0;
  // Crops the current and the older frame in the window into `input`.
  virtual std::expected<void, std::string> crop(StudentInput& input, const Frame& current, const Frame& older,
                                                const StudentWindow& window) = 0;
  // Runs on a prepared input; the patch fades in with `strength`.
  virtual std::expected<StudentPatch, std::string> run(const StudentInput& input, const StudentWindow& window,
                                                       float strength) = 0;
  // Crop into the model's own input, then run.
  virtual std::expected<StudentPatch, std::string> step(const Frame& current, const Frame& older,
                                                        const StudentWindow& window, float strength) = 0;
  // Blends the patch into the working frame with `amount`.
  virtual void blend(Frame& working, const StudentPatch& patch, float amount) = 0;
};

using StudentLoader = std::function<std::expected<std::unique_ptr<StudentModel>, std::string>(
    const std::filesystem::path& model, const std::filesystem::path& cache_dir)>;

// The face graph's renderer for one engine.
class GpuRenderer {
 public:
  virtual ~GpuRenderer() = default;
  // Draws the look into the RGBA frame in place.
  virtual std::expected<void, std::string> graph_frame(std::span<uint8_t> rgba, uint32_t width, uint32_t height,
                                                       const FaceLandmarks* landmarks, const OccluderMask* mask,
                                                       const core::LookParams& params, double t_ms) = 0;
};

struct RendererNeighbour {
  // Whether the resolved look changes the picture (its effect, its strokes or its makeup).
  std::function<bool(const core::LookParams&)> look_changes_picture;
  std::function<std::expected<std::unique_ptr<GpuRenderer>, std::string>()> make_gpu_renderer;
};

// The virtual camera's sink stream.
struct VcamIds {
  uint32_t device = 0;
  uint32_t stream = 0;
};

// What the feeder and the engine run share: the newest processed frame and the in-use poll.
struct VcamShared {
  bool stop = false;
  bool poll_request = false;
  uint8_t poll_answer = 2;  // 0 not in use, 1 in use, 2 no answer yet
  std::optional<std::pair<Instant, std::shared_ptr<const Frame>>> frame;
};
struct VcamSlot {
  std::mutex lock;
  std::condition_variable changed;
  VcamShared shared;
  // Written by the feeder, read by the engine run without the lock: whether the feeder has the
  // camera's sink now.
  std::atomic<bool> connected = false;
  // Set by the engine before the feeder starts: the log last said the camera is missing, so the
  // feeder's finding it is news.
  bool said_missing = false;
};

// The feeder's start report: success or the error text.
using VcamStarted = std::function<void(std::expected<void, core::Error>)>;

// What writing one picture into the sink came to.
enum class SinkWrite {
  kShown,    // enqueued
  kDropped,  // no free buffer, or the sink was full: the next picture may go
  kGone,     // the camera went away: this sink is done
};

// The running sink stream of one camera process, used by the feeder thread only. Destroying it
// stops the stream.
class VcamSink {
 public:
  virtual ~VcamSink() = default;
  // Writes the picture (sink-sized, see kSinkWidth) into a shared buffer and enqueues it.
  virtual SinkWrite write(const std::shared_ptr<const Frame>& picture) = 0;
  // Whether another program runs the device, read while our own stream is stopped (then the last
  // picture goes out again); none when the camera went away.
  virtual std::optional<bool> in_use() = 0;
};

// Why no sink could be opened.
struct VcamOpenError {
  enum class Kind {
    kAbsent,   // no camera to talk to (not running, not installed): waited for quietly
    kRefused,  // a camera that would not start our sink: worth one log line
  };
  Kind kind = Kind::kAbsent;
  std::string detail;
};

struct VcamNeighbour {
  std::function<std::expected<VcamIds, std::string>(const std::vector<std::string>& names)> find_vcam_sink;
  // Finds "Vesmor Camera" and starts its sink stream for the feeder; called again whenever the
  // feeder has no sink, so it must be cheap while no camera runs.
  std::function<std::expected<std::unique_ptr<VcamSink>, VcamOpenError>()> open_sink;
  // Whether some program reads the virtual camera device.
  std::function<bool()> device_in_use;
};

struct Neighbours {
  StudentLoader load_student;
  RendererNeighbour renderer;
  VcamNeighbour vcam;
};

// The process's video delay in microseconds (0: none, at most 2 s): the microphone feed writes
// it so the picture stays with the converted voice; the virtual camera's feeder reads it.
std::shared_ptr<std::atomic<uint64_t>> process_video_delay();

// The product's defaults: the ONNX student models; the face graph's renderer on Vulkan;
// the virtual camera "Vesmor Camera" through its socket.
std::shared_ptr<const Neighbours> product_neighbours();

}  // namespace vz::engine
