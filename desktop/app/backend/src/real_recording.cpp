// The backend's recording operations: the recorder's mode, the microphone feed, the guided
// recording's shots, the local recordings and what the uploader is doing.
#include <algorithm>
#include <cmath>
#include <set>
#include <sstream>

#include "vz/backend/real_backend.h"
#include "vz/backend/recorder_messages.h"
#include "vz/collect/recorder/recording_folder.h"
#include "vz/collect/upload/uploader.h"
#include "vz/core/fluent.h"
#include "vz/core/log.h"

namespace vz::backend {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kOnboard = "_onboard";
constexpr std::string_view kGuided = "_guided";
constexpr std::string_view kMicNotAllowed = "the microphone isn't allowed";

// Direct sub-folders of `root` whose names end with one of `suffixes`. Links and plain files are
// never listed, so nothing outside the folder is counted or removed.
std::vector<fs::path> recording_folders(const fs::path& root, std::initializer_list<std::string_view> suffixes) {
  std::vector<fs::path> found;
  std::error_code error;
  fs::directory_iterator it(root, error);
  if (error) return found;
  for (const fs::directory_entry& entry : it) {
    std::error_code status_error;
    const fs::file_status status = entry.symlink_status(status_error);
    if (status_error || !fs::is_directory(status)) continue;
    const std::string name = entry.path().filename().string();
    for (std::string_view suffix : suffixes) {
      if (name.size() >= suffix.size() && name.ends_with(suffix)) {
        found.push_back(entry.path());
        break;
      }
    }
  }
  return found;
}

// The recorder's reason for stopping by itself, in the user's words.
std::string stopped_reason_text(const std::string& reason) {
  if (reason.starts_with("only")) {
    std::istringstream words(reason);
    std::string first, gb;
    words >> first >> gb;
    if (gb.empty()) gb = "?";
    return core::ts("cloud-stopped-disk", {{"gb", gb}});
  }
  if (reason.starts_with("recordings waiting")) return core::t("cloud-stopped-backlog");
  return core::t("cloud-stopped-encoder");
}

core::Json rounded_cue(double seconds) {
  if (!std::isfinite(seconds)) return nullptr;
  return std::round(seconds * 1000) / 1000;
}

}  // namespace

collect::RecordingMode RealBackend::recording_mode() {
  std::lock_guard lock(recording_mode_mutex_);
  return recording_mode_;
}

TextResult RealBackend::set_recording_mode(collect::RecordingMode mode) {
  std::lock_guard lock(recording_mode_mutex_);
  if (mode == recording_mode_) return {};
  if (mode == collect::RecordingMode::kOff) {
    if (setup_.recorder) {
      setup_.recorder->stop();  // clears its flags and waits for the confirmation
      setup_.recorder->shared().active.store(false, std::memory_order_release);
    }
    recording_mode_ = collect::RecordingMode::kOff;
    return {};
  }
  if (const auto& uploader = setup_.cloud.uploader) {
    uploader->update_status([](collect::UploaderState& status) {
      status.pending_onboard_selection.reset();
      status.pending_guided_selection.reset();
    });
  }
  // A guided session's own parts are the guided folders that appear from here on: the finished
  // takes already waiting to be sent are not the session's.
  if (mode == collect::RecordingMode::kGuided) {
    guided_before_session_.clear();
    for (const fs::path& folder : recording_folders(setup_.cloud.recordings, {kGuided}))
      guided_before_session_.insert(folder.filename().string());
  }
  recording_mode_ = mode;  // stored even without an answer
  if (!setup_.recorder) return {};
  setup_.recorder->shared().active.store(true, std::memory_order_release);
  if (!send_recorder_start(*setup_.recorder, mode, setup_.start_reply_wait)) return {};
  // The switch clears the recorder's reason, so a reason in its answer is why this start failed.
  const collect::RecorderStatus status = setup_.recorder->status();
  if (!status.reason) return {};
  core::log_line(core::kAppLog, "the recorder couldn't start: " + *status.reason);
  // A pausing auto run stays asked.
  if (status.mode == collect::RecordingMode::kOff) recording_mode_ = collect::RecordingMode::kOff;
  return std::unexpected(stopped_reason_text(*status.reason));
}

void RealBackend::note_microphone(const std::string&) {
  // The recorder has no message for a microphone name: the feed's description names the device.
}

void RealBackend::report_mic_error(const std::string& error) {
  if (mic_feed_.last_error == error) return;
  core::log_line(core::kAppLog, "her voice isn't saved: " + error);
  mic_feed_.last_error = error;
}

void RealBackend::set_mic_recording(bool on) {
  std::lock_guard lock(mic_feed_mutex_);
  if (!on) {
    if (!mic_feed_.subscribed) return;
    if (setup_.mic_capture) setup_.mic_capture->mic_unsubscribe(mic_feed_.id, mic_feed_.slot);
    mic_feed_.subscribed = false;
    if (setup_.mic_sink.devices) setup_.mic_sink.devices(std::nullopt);
    return;
  }
  if (mic_feed_.subscribed) return;
  const MicPermission permission = mic_permission();
  if (permission == MicPermission::kUndetermined) {
    if (!mic_feed_.asked) {
      mic_feed_.asked = true;
      request_mic_access();
    }
    return;
  }
  if (permission != MicPermission::kGranted) return report_mic_error(std::string(kMicNotAllowed));
  auto running = engine();
  if (!running) return;
  if (!setup_.mic_capture) return report_mic_error(std::string(kNoMicrophoneText));
  auto subscriber = std::make_shared<MicSubscriber>(setup_.mic_sink, (*running)->started);
  const MicSubscription subscription =
      setup_.mic_capture->mic_subscribe([subscriber](const MicEvent& event) { subscriber->on_event(event); });
  if (subscription.first) {
    auto started = setup_.mic_capture->mic_checked_start();
    if (!started) {
      setup_.mic_capture->mic_unsubscribe(subscription.id, subscription.slot);
      return report_mic_error(started.error());
    }
    if (setup_.stop_mic_ext) setup_.stop_mic_ext();
  }
  // The first description: the microphone the running capture uses.
  subscriber->on_event(MicDescription{setup_.mic_capture->capture_info()});
  mic_feed_.subscribed = true;
  mic_feed_.id = subscription.id;
  mic_feed_.slot = subscription.slot;
  mic_feed_.last_error.reset();
}

// The system's word is decoded here, where it enters the backend.
MicPermission RealBackend::mic_permission() {
  return setup_.mic_authorisation ? read_mic_permission(setup_.mic_authorisation()) : MicPermission::kDenied;
}

void RealBackend::request_mic_access() {
  if (setup_.request_mic_access) setup_.request_mic_access();
}

void RealBackend::shot_begin(const std::string& name, const std::string& text, const std::vector<Cue>& cues) {
  core::Json meta = core::Json::object();
  if (auto shot = setup_.find_shot ? setup_.find_shot(name) : std::nullopt) {
    meta["bins"] = shot->bins;
    meta["frontal"] = shot->frontal;
  }
  core::Json entries = core::Json::array();
  for (const Cue& cue : cues) entries.push_back(core::Json::array({rounded_cue(cue.at_ms), cue.text}));
  if (setup_.recorder) send_recorder_shot(*setup_.recorder, name, text, std::move(meta), std::move(entries));
}

void RealBackend::set_shot_active(bool active) {
  if (setup_.recorder) send_recorder_shot_active(*setup_.recorder, active);
}

void RealBackend::shot_mark() {
  if (setup_.recorder) send_recorder_shot_mark(*setup_.recorder);
}

void RealBackend::shot_look(const core::Json& look, double, double) {
  if (setup_.recorder) send_recorder_shot_look(*setup_.recorder, look);
}

std::optional<std::string> RealBackend::upload_detail() {
  if (!setup_.cloud.uploader) return std::nullopt;
  return setup_.cloud.uploader->status().sending_name;
}

float RealBackend::onboard_progress() {
  if (!setup_.cloud.uploader || recording_folders(setup_.cloud.recordings, {kOnboard}).empty()) return 0.0f;
  const collect::UploaderStatus status = setup_.cloud.uploader->status();
  // The item's counters: the bytes still to send and the bytes it holds.
  const uint64_t left = status.total_bytes - std::min(status.done_bytes, status.total_bytes);
  if (status.sending_name && status.sending_name->size() >= kOnboard.size() &&
      status.sending_name->ends_with(kOnboard) && status.total_bytes != 0) {
    return static_cast<float>(1.0 - static_cast<double>(left) / static_cast<double>(status.total_bytes));
  }
  return 1.0f;
}

void RealBackend::remove_recordings(std::string_view suffix, const std::set<std::string>* kept) {
  set_recording_mode(collect::RecordingMode::kOff);
  std::optional<collect::UploaderHold> hold;
  if (setup_.cloud.uploader) hold.emplace(*setup_.cloud.uploader);
  for (const fs::path& folder : recording_folders(setup_.cloud.recordings, {suffix})) {
    if (kept && kept->contains(folder.filename().string())) continue;
    std::error_code error;  // a folder that can't go stays; the others still go
    fs::remove_all(folder, error);
  }
}

void RealBackend::remove_onboard_recordings() { remove_recordings(kOnboard); }

// Only the running guided session's parts go; without one, nothing does, but the recorder still
// stops.
void RealBackend::remove_guided_recordings() {
  std::optional<std::set<std::string>> before;
  {
    std::lock_guard lock(recording_mode_mutex_);
    if (recording_mode_ == collect::RecordingMode::kGuided) before = guided_before_session_;
  }
  if (!before) {
    set_recording_mode(collect::RecordingMode::kOff);
    return;
  }
  remove_recordings(kGuided, &*before);
}

bool RealBackend::has_onboard_recordings() { return !recording_folders(setup_.cloud.recordings, {kOnboard}).empty(); }

bool RealBackend::has_guided_recordings() {
  if (!setup_.cloud.uploader) return false;
  return !recording_folders(setup_.cloud.recordings, {kOnboard, kGuided}).empty();
}

std::pair<bool, uint64_t> RealBackend::guided_bytes_left() {
  if (!setup_.cloud.uploader) return {false, 0};
  std::vector<fs::path> folders = recording_folders(setup_.cloud.recordings, {kOnboard, kGuided});
  std::erase_if(folders, [](const fs::path& folder) { return !collect::is_recording_dir(folder.filename().string()); });
  if (folders.empty()) return {false, 0};
  const collect::UploaderStatus status = setup_.cloud.uploader->status();
  uint64_t total = 0;
  for (const fs::path& folder : folders) {
    if (status.sending_name && folder.filename() == *status.sending_name) {
      total += status.total_bytes - std::min(status.done_bytes, status.total_bytes);
      continue;
    }
    collect::FileIdentities seen;
    collect::dir_size(folder, seen, total);
  }
  return {true, total};
}

std::optional<std::string> RealBackend::upload_step() {
  // The uploader's status has no step of its own yet.
  return std::nullopt;
}

std::optional<std::string> RealBackend::upload_message() {
  if (!setup_.cloud.uploader) return std::nullopt;
  return setup_.cloud.uploader->status().status;
}

std::optional<std::string> RealBackend::recorder_stopped_why() {
  const collect::RecordingMode mode = recording_mode();
  if (mode == collect::RecordingMode::kOff || mode == collect::RecordingMode::kAuto || !setup_.recorder) {
    return std::nullopt;
  }
  // Asked for a first-time or guided recording: only a recorder that has stopped has a reason.
  // Stopped without one, it reached the recording's length.
  const collect::RecorderStatus status = setup_.recorder->status();
  if (status.reason) return stopped_reason_text(*status.reason);
  if (status.mode != collect::RecordingMode::kOff) return std::nullopt;
  return core::t("cloud-stopped-time");
}

void RealBackend::set_recording_source(const std::string& source) {
  if (setup_.recorder) setup_.recorder->set_from(source);
}

std::optional<RefusalReport> RealBackend::refusal_report() {
  if (!setup_.cloud.uploader) return std::nullopt;
  const std::optional<collect::Refused> failed = setup_.cloud.uploader->status().last_refused;
  if (!failed) return std::nullopt;
  std::lock_guard lock(refusal_mutex_);
  if (!refusal_ || refusal_->job != failed->name || refusal_->reason != failed->message) {
    refusal_ = RefusalReport{refusal_ ? refusal_->seq + 1 : 1, failed->name, failed->message};
  }
  return refusal_;
}

RecorderLink recorder_link(const std::shared_ptr<collect::Recorder>& recorder) {
  if (!recorder) return {};
  RecorderLink link;
  link.recording = [recorder] { return recorder->shared().active.load(std::memory_order_acquire); };
  link.send_frame_event = [recorder](int32_t bits, double t_ms) {
    collect::TrackRow row;
    row.t_ms = t_ms;
    row.hand = static_cast<std::uint8_t>(bits & 0xff);  // six region bits
    row.hand_only = true;
    (void)recorder->offer_track_row(row);
  };
  return link;
}

std::optional<UnusableReport> RealBackend::unusable_report() {
  if (!setup_.cloud.uploader) return std::nullopt;
  const collect::UploaderStatus status = setup_.cloud.uploader->status();
  if (!status.last_kept_none || status.kept_none_count == 0) return std::nullopt;
  return UnusableReport{status.kept_none_count, status.last_kept_none->reason};
}

bool RealBackend::cloud_ready() {
  if (!setup_.cloud.uploader) return true;
  return setup_.cloud.cloud && setup_.cloud.cloud->signed_in();
}

}  // namespace vz::backend
