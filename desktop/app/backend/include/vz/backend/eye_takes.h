#pragma once
// The eye takes of the personal eye model: the take being recorded (fed by the engine's video
// frame hook and its tracking results), its end, keep and discard, the eye model's status and the
// start of its training.
//
// Locks: the take lock guards the open take; the file lock guards the eye folder's model files
// against a deletion while a keep or a training's last steps write them. Neither is held while
// the other is taken.
#include <array>
#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vz/backend/backend.h"
#include "vz/collect/media/writer.h"
#include "vz/engine/eye_take.h"

namespace vz::backend {

inline constexpr std::string_view kNoEyeTakeText = "no eye take";
// The shipped starting weights of every training; an install without them can't train.
inline constexpr std::string_view kEyeStartingPack = "eye_personal.safetensors";
inline constexpr std::string_view kNoEyeTakeToKeepText = "no eye take to keep";
inline constexpr std::string_view kCameraChangedSizeText = "the camera changed size";
// Takes stop collecting beyond four minutes.
inline constexpr double kEyeTakeLimitMs = 240000;
// After a pause the take's clock goes on this long after its last frame.
inline constexpr double kEyeTakeResumeGapMs = 33;

// One tracking result received while recording: its take time and the 956 landmark values.
struct EyeRecord {
  double t_ms = 0;
  std::optional<std::vector<float>> landmarks;
};

// Where an open take is: waiting for the frame that starts its video, recording, or paused until
// the next frame resumes it.
enum class TakePhase : std::uint8_t { kWaiting, kRecording, kPaused };

struct OpenTake {
  TakePhase phase = TakePhase::kWaiting;
  double origin_ms = 0;
  std::vector<double> frame_times;  // whole ms, strictly increasing
  std::vector<EyeRecord> records;
  std::vector<engine::Seg> segs;
  std::optional<std::string> failure;
  std::optional<collect::Writer> writer;
  uint64_t width = 0, height = 0;
  std::optional<engine::ScreenPoint> screen;
  // A take that waits for its first frame stays waiting.
  void pause() {
    if (phase == TakePhase::kRecording) phase = TakePhase::kPaused;
  }
};

class EyeTakes;

// What a training run gets: the folders, the shared takes, the busy test and its generation.
struct EyeTrainingRun {
  std::filesystem::path eye_dir;
  std::filesystem::path models_dir;
  std::shared_ptr<EyeTakes> takes;
  std::function<bool()> busy;
  uint64_t generation = 0;
};
using EyeTrainingJob = std::function<void(const EyeTrainingRun&)>;

class EyeTakes : public std::enable_shared_from_this<EyeTakes> {
 public:
  // Completes a keep that a crash interrupted (see keep).
  EyeTakes(std::filesystem::path eye_dir, std::filesystem::path models_dir, EyeTrainingJob job);

  const std::filesystem::path& eye_dir() const { return eye_dir_; }
  const std::filesystem::path& models_dir() const { return models_dir_; }

  // Creates the eye folder and opens a take, or resumes the open one. The backend checks the
  // recording and the engine before.
  TextResult begin();
  // The engine's video frame hook (RGBA, at least width x height x 4 bytes). Never waits on the
  // encoder: a frame that finds the writer's pool full is not written.
  void on_video_frame(std::span<const uint8_t> rgba, double t_ms, uint32_t width, uint32_t height);
  // A tracking result: 956 landmark values, or none without a face.
  void on_tracked_frame(double t_ms, std::optional<std::span<const float>> landmarks);
  TextResult mark(engine::SegKind kind, const std::optional<engine::DotPath>& dot,
                  const std::optional<engine::ScreenPoint>& screen);
  void pause();
  void rewind(std::string_view word);
  std::expected<engine::EyeSummary, std::string> end();
  TextResult keep(bool keep, std::function<bool()> busy);
  void discard();
  EyeStatus status();
  void train_if_needed(std::function<bool()> busy);
  void start_training(std::function<bool()> busy);
  // The model file the engine should use: the personal one when it is a regular file.
  std::filesystem::path eye_model_path() const;
  // Drops the open take, stops any training and removes the eye folder.
  void remove_everything();

  // Held by a keep, a deletion and a training's last steps (which re-check the generation under it).
  std::mutex& file_lock() { return file_lock_; }

  std::atomic<uint64_t> generation{0};
  std::atomic<int32_t> progress{-1};  // per mille while a training runs, else -1
  std::atomic<int32_t> eta_s{-1};
  std::atomic<bool> collecting{false};
  std::atomic<bool> training_paused{false};
  std::atomic<bool> told_untrainable{false};  // the missing starting pack is logged once

  // Test hooks.
  void set_training_job(EyeTrainingJob job);
  // Runs `body` on the open take's writer (none: nothing), under the take lock.
  void with_writer_for_test(const std::function<void(collect::Writer&)>& body);
  // The open take's frame times and segments; none without a take.
  std::optional<std::pair<std::vector<double>, std::vector<engine::Seg>>> take_state_for_test();

 private:
  // The take as take.json records it; the last segment is clamped to the end first.
  engine::Take build_take(OpenTake& take);
  TextResult write_take(const engine::Take& take);
  // Completes a keep that died between dropping the old take and moving the new one in.
  void finish_interrupted_keep();
  // Moves take.tmp.mp4 (unless it moved already) and then take.tmp.json to the kept names.
  TextResult move_take_files();
  std::filesystem::path file(std::string_view name) const { return eye_dir_ / name; }
  bool can_train() const;

  const std::filesystem::path eye_dir_;
  const std::filesystem::path models_dir_;
  std::mutex take_lock_;
  std::optional<OpenTake> take_;
  std::mutex file_lock_;
  std::mutex job_lock_;
  EyeTrainingJob job_;
};

}  // namespace vz::backend
