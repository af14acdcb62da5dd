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
#include <string>
#include <variant>
#include <vector>

#include "vz/backend/neutral_backend.h"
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

// How the engine's occluder reaches the recorder; empty members mean there is no recorder yet.
struct RecorderLink {
  std::function<bool()> recording;                                  // the recorder's recording flag
  std::function<void(int32_t bits, double t_ms)> send_frame_event;  // never waits; may drop the event
};

// What the setup hands over: folders, the capture system, the neighbours, and the recorder's
// ends: where the camera name and the occluder's region reports go (none until it exists).
struct BackendSetup {
  std::filesystem::path models_dir;
  std::filesystem::path cache_dir;
  std::filesystem::path eye_store_dir;
  std::optional<std::string> camera;  // settings.json's "camera", "file:<path>" included
  std::shared_ptr<capture::Backend> capture_backend;
  std::shared_ptr<const engine::Neighbours> neighbours;
  engine::EngineWaits waits;
  std::function<void(std::string)> announce_to_recorder;
  RecorderLink recorder;
  // The cloud client, its switch (the uploader), the recordings folder and the app's hooks. No
  // client: the account operations keep the neutral answers.
  collect::CloudSide cloud;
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
  void set_enabled(bool on) override;
  void set_look_params(const core::LookParams& params) override;
  void set_window_open(bool open) override;
  void set_preview_sink(uint32_t width_limit, engine::PreviewCallback sink) override;
  void set_call_quality(uint32_t value) override;
  void set_frame_sink(FrameSink sink) override;
  void note_shot(const std::optional<ShotRecord>& shot) override;
  void start_engine_if_stopped() override;
  std::optional<PlaceRecord> place_none() override;
  float unit_factor() override;
  bool wants_shape_model() override;

  // The account operations of the cloud client (real_backend_cloud.cpp).
  TextResult send_code(const std::string& email) override;
  TextResult sign_in(const std::string& email, const std::string& code) override;
  std::expected<collect::Account, std::string> account() override;
  TextResult set_born(const std::string& date) override;
  TextResult report_calls(const std::vector<collect::Call>& calls) override;
  TextResult sign_out() override;
  std::optional<std::string> signed_in() override;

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

// The health report with the two camera failure texts the user can act on in the current
// language; every other text as it comes.
engine::EngineHealth with_user_texts(engine::EngineHealth health);

}  // namespace vz::backend
