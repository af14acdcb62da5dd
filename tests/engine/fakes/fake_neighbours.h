#pragma once
// Stand-ins for the student models and the renderer.
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "vz/engine/neighbours.h"

namespace vz::engine::test {

// A student of H x W that counts its runs and fails on run `fail_on_run` (1-based; 0: never).
class FakeStudent : public StudentModel {
 public:
  FakeStudent(uint64_t height, uint64_t width, StudentKind kind, int fail_on_run, std::atomic<int>* alive)
      : height_(height), width_(width), kind_(kind), fail_on_run_(fail_on_run), alive_(alive) {
    if (alive_) ++*alive_;
  }
  ~FakeStudent() override {
    if (alive_) --*alive_;
  }
  uint64_t height() const override { return height_; }
  uint64_t width() const override { return width_; }
  StudentKind kind() const override { return kind_; }
  double infer_ms() const override { return 1.5; }
  std::expected<void, std::string> run_patch(std::span<const float> input) override {
    ++runs;
    if (input.size() != 6 * height_ * width_) return std::unexpected("wrong input size");
    if (runs == fail_on_run_) return std::unexpected("student failed on run " + std::to_string(runs));
    return {};
  }
  std::expected<void, std::string> crop(StudentInput& input, const Frame&, const Frame& older,
                                        const StudentWindow& window) override {
    ++crops;
    last_older = &older;
    input.kind = kind_;
    input.height = height_;
    input.width = width_;
    input.values.assign(6 * height_ * width_, 0.0f);
    last_window = window;
    return {};
  }
  std::expected<StudentPatch, std::string> run(const StudentInput& input, const StudentWindow& window,
                                               float strength) override {
    ++runs;
    last_input = &input;
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    ran_on = name;
    if (runs == fail_on_run_) return std::unexpected("student failed on run " + std::to_string(runs));
    if (throws || (throws_while && throws_while->load())) throw std::runtime_error("student exploded");
    StudentPatch patch;
    patch.window = window;
    patch.strength = strength;
    patch.infer_ms = 1.5;
    patch.run_ms = 2;
    last_strength = strength;
    return patch;
  }
  std::expected<StudentPatch, std::string> step(const Frame& current, const Frame& older, const StudentWindow& window,
                                                float strength) override {
    auto cropped = crop(own_input, current, older, window);
    if (!cropped) return std::unexpected(cropped.error());
    auto patch = run(own_input, window, strength);
    if (patch) patch->crop_ms = 0.5;
    return patch;
  }
  // Paints the window's pixels with the paint colour scaled by amount x strength.
  void blend(Frame& working, const StudentPatch& patch, float amount) override {
    const auto x0 = static_cast<uint64_t>(std::max(patch.window.x, 0.0));
    const auto x1 = std::min<uint64_t>(working.width, static_cast<uint64_t>(patch.window.x + patch.window.w));
    const auto y1 = std::min<uint64_t>(working.height, static_cast<uint64_t>(patch.window.h));
    for (uint64_t y = 0; y < y1; ++y) {
      for (uint64_t x = x0; x < x1; ++x) {
        working.pixels[(y * working.width + x) * working.channels + channel] =
            static_cast<uint8_t>(255.0f * amount * patch.strength);
      }
    }
  }
  int runs = 0;
  bool throws = false;
  const std::atomic<bool>* throws_while = nullptr;  // also throws while this flag is set
  int crops = 0;
  int channel = 1;  // which colour byte blend() paints
  float last_strength = -1;
  StudentWindow last_window;
  const StudentInput* last_input = nullptr;
  const Frame* last_older = nullptr;
  std::string ran_on;  // the name of the thread of the last run
  StudentInput own_input;

 private:
  uint64_t height_, width_;
  StudentKind kind_;
  int fail_on_run_;
  std::atomic<int>* alive_;
};

// A renderer that marks the pixels inside the landmarks' box and records its calls.
class FakeRenderer : public GpuRenderer {
 public:
  struct Call {
    double t_ms;
    bool mask;
    bool landmarks;
    bool eye_contact_key;  // the look held "face.eyes.contact"
  };
  explicit FakeRenderer(std::shared_ptr<std::vector<Call>> calls, std::shared_ptr<std::mutex> lock, int fail_on_frame)
      : calls_(std::move(calls)), lock_(std::move(lock)), fail_on_frame_(fail_on_frame) {}
  std::expected<void, std::string> graph_frame(std::span<uint8_t> rgba, uint32_t width, uint32_t height,
                                               const FaceLandmarks* landmarks, const OccluderMask* mask,
                                               const core::LookParams&, double t_ms) override;

 private:
  std::shared_ptr<std::vector<Call>> calls_;
  std::shared_ptr<std::mutex> lock_;
  int fail_on_frame_;
  int frames_ = 0;
};

// Where the fake renderer's build waits while the test keeps it shut, as the device probe of a
// busy machine holds up the real one; it counts the builds that came to it.
class Door {
 public:
  void shut();
  void open();
  // Waits while the door is shut.
  void pass();
  // Waits until `count` builds came to the door; false after `limit`.
  bool wait_for_arrivals(int count, std::chrono::milliseconds limit);
  int arrivals();

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool shut_ = false;
  int arrivals_ = 0;
};

// Opens the door when the test ends however it ends, so that a build waiting at it is joined.
struct OpenAtEnd {
  Door& door;
  ~OpenAtEnd() { door.open(); }
};

// Neighbours with fake students and a fake renderer. `look_changes_picture` answers whether the
// look holds the key "test.effect".
struct FakeNeighbours {
  uint64_t student_height = 32, student_width = 24;
  StudentKind student_kind = StudentKind::kF32;
  int student_fail_on_run = 0;
  bool student_load_fails = false;
  int renderer_fail_on_frame = 0;
  bool renderer_start_fails = false;
  std::atomic<int> students_alive = 0;
  std::atomic<int> renderers_built = 0;
  Door renderer_door;  // every renderer build passes it first
  // Virtual camera: there or not, how its sink opens, and what its polls answer. kSilent: opening
  // the sink throws, so the feeder thread ends without a word.
  enum class VcamMode { kOk, kError, kSilent };
  std::atomic<bool> vcam_present = false;
  std::atomic<bool> vcam_starts_after_lookup = false;  // a lookup that misses it starts the camera
  VcamMode vcam_mode = VcamMode::kOk;
  std::atomic<int> vcam_camera = 0;  // which camera process runs: a sink of an earlier one is gone
  std::atomic<bool> vcam_device_in_use = false;
  std::atomic<uint8_t> vcam_poll_answer = 1;
  std::atomic<int> vcam_zero_answers = 0;  // this many polls answer 0 before vcam_poll_answer
  std::atomic<int> vcam_frames = 0;
  std::atomic<int> vcam_polls = 0;
  std::atomic<int> vcam_lookups = 0;
  std::atomic<int> vcam_opens = 0;           // sinks opened
  std::atomic<bool> student_throws = false;  // every loaded student throws from run() while set

  std::shared_ptr<std::vector<FakeRenderer::Call>> render_calls = std::make_shared<std::vector<FakeRenderer::Call>>();
  std::shared_ptr<std::mutex> render_lock = std::make_shared<std::mutex>();

  // The neighbours refer to this object, which must outlive them.
  std::shared_ptr<const Neighbours> make();
};

}  // namespace vz::engine::test
