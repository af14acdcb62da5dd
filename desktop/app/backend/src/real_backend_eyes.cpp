// The eye-take operations over the shared EyeTakes, and the deletion of every recording.
#include <filesystem>
#include <system_error>

#include "vz/backend/eye_takes.h"
#include "vz/backend/real_backend.h"
#include "vz/collect/cloud/cloud.h"
#include "vz/collect/cloud/deletion.h"
#include "vz/collect/places/place_views.h"
#include "vz/collect/upload/stills.h"
#include "vz/collect/upload/uploader.h"
#include "vz/core/fluent.h"
#include "vz/core/log.h"

namespace vz::backend {

namespace {

inline constexpr std::string_view kRecordingOnText = "a recording is on";

}  // namespace

void RealBackend::install_eye_take_hook() {
  if (!setup_.eye_takes) return;
  std::weak_ptr<EyeTakes> weak = setup_.eye_takes;
  set_eye_take_hook(std::make_shared<const engine::FrameHook>([weak](const engine::FrameView& frame) {
    if (auto takes = weak.lock()) takes->on_video_frame(frame.pixels, frame.t_ms, frame.width, frame.height);
  }));
}

TextResult RealBackend::eye_take_begin() {
  if (!setup_.eye_takes) return NeutralBackend::eye_take_begin();
  if (recording_mode() != collect::RecordingMode::kOff) return std::unexpected(std::string(kRecordingOnText));
  if (auto running = engine(); !running) return std::unexpected(std::move(running.error()));
  return setup_.eye_takes->begin();
}

TextResult RealBackend::eye_take_mark(engine::SegKind kind, const std::optional<engine::DotPath>& dot,
                                      const std::optional<std::array<float, 2>>& screen) {
  if (!setup_.eye_takes) return NeutralBackend::eye_take_mark(kind, dot, screen);
  return setup_.eye_takes->mark(kind, dot, screen);
}

void RealBackend::eye_take_pause() {
  if (setup_.eye_takes) setup_.eye_takes->pause();
}

void RealBackend::eye_take_rewind(const std::string& word) {
  if (setup_.eye_takes) setup_.eye_takes->rewind(word);
}

std::expected<engine::EyeSummary, std::string> RealBackend::eye_take_end() {
  if (!setup_.eye_takes) return NeutralBackend::eye_take_end();
  return setup_.eye_takes->end();
}

TextResult RealBackend::eye_take_keep(bool keep, std::function<bool()> busy) {
  if (!setup_.eye_takes) return NeutralBackend::eye_take_keep(keep, std::move(busy));
  return setup_.eye_takes->keep(keep, std::move(busy));
}

void RealBackend::eye_take_discard() {
  if (setup_.eye_takes) setup_.eye_takes->discard();
}

EyeStatus RealBackend::eye_status() {
  if (!setup_.eye_takes) return {};
  return setup_.eye_takes->status();
}

void RealBackend::eye_train_if_needed(std::function<bool()> busy) {
  if (setup_.eye_takes) setup_.eye_takes->train_if_needed(std::move(busy));
}

void RealBackend::refresh_eye_model() {
  const std::filesystem::path model = setup_.eye_takes ? setup_.eye_takes->eye_model_path()
                                                       : setup_.models_dir / "eye_contact.onnx";
  auto running = engine();
  if (!running) return;
  // No model file at all (no personal model, and no stock one in this install) means no eye
  // contact, which is nothing to report; a personal model loaded before goes.
  std::error_code unreadable;
  if (!std::filesystem::exists(model, unreadable)) {
    (void)(*running)->set_eye_model(std::nullopt);
    return;
  }
  if (auto loaded = (*running)->set_eye_model(model); !loaded) {
    core::log_line(core::kAppLog, "the eye model didn't load: " + loaded.error());
  }
}

std::expected<collect::CloudCopies, std::string> RealBackend::delete_recordings() {
  if (setup_.eye_takes) setup_.eye_takes->remove_everything();
  const std::filesystem::path& root = setup_.cloud.recordings;
  std::error_code ignored;
  if (!root.empty()) {
    std::filesystem::remove_all(root / collect::kStillsFolder, ignored);
    std::filesystem::remove(root / collect::kPlaceViewsFile, ignored);
  }
  {
    std::lock_guard lock(recording_mode_mutex_);
    recording_mode_ = collect::RecordingMode::kOff;
  }
  const std::shared_ptr<collect::Recorder>& recorder = setup_.recorder;
  if (recorder) recorder->shared().active.store(false, std::memory_order_release);

  const std::shared_ptr<collect::Uploader>& uploader = setup_.cloud.uploader;
  if (!uploader) {
    if (recorder) {
      recorder->stop();
      recorder->delete_all();
    }
    return collect::CloudCopies::kNone;
  }
  std::expected<void, collect::CloudError> answer = std::unexpected(collect::CloudError::not_signed_in());
  std::expected<void, std::string> remembered;
  {
    collect::UploaderHold hold(*uploader);
    if (recorder) recorder->delete_all();
    if (!root.empty()) std::filesystem::remove(root / "voice_ledger.json", ignored);
    const std::shared_ptr<collect::Cloud>& cloud = uploader->cloud ? uploader->cloud : setup_.cloud.cloud;
    if (cloud) answer = collect::delete_cloud_recordings(*cloud);
    // What is on this computer is gone all the same; the service's copies are remembered before
    // the uploader may go on, and go after the next sign-in or once the service answers.
    if (!answer) {
      collect::log_cloud_failure("deleting the service's copies of the recordings", answer.error());
      if (!root.empty()) remembered = collect::remember_cloud_deletion(root);
    } else if (!root.empty()) {
      std::filesystem::remove(root / collect::kCloudDeletionFile, ignored);
    }
  }
  if (answer) return collect::CloudCopies::kDeleted;
  if (!remembered) {
    core::log_line(core::kAppLog, "couldn't remember to delete the service's copies: " + remembered.error());
    return std::unexpected(core::t("cloud-save-failed"));
  }
  const auto kind = answer.error().kind;
  if (kind == collect::CloudError::Kind::kNotSignedIn || kind == collect::CloudError::Kind::kSignInInvalid) {
    return collect::CloudCopies::kAfterSignIn;
  }
  return collect::CloudCopies::kLater;
}

}  // namespace vz::backend
