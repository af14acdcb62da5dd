#include "vz/collect/recorder/recorder.h"

#include <cstdlib>

#include "recorder_core.h"
#include "vz/collect/recorder/recorder_log.h"
#include "vz/core/log.h"
#include "vz/core/thread.h"

namespace vz::collect {

namespace fs = std::filesystem;

std::unique_ptr<Recorder> Recorder::start(const fs::path& root, RecorderConfig config) {
  std::unique_ptr<Recorder> recorder(new Recorder());
  recorder->shared_ = std::make_shared<RecorderShared>();
  auto [command_tx, command_rx] = core::channel<RecorderMsg>(kCommandChannelCapacity);
  auto [row_tx, row_rx] = core::channel<TrackRow>(kRowChannelCapacity);
  auto [audio_tx, audio_rx] = core::channel<AudioMsg>(kAudioChannelCapacity);
  recorder->commands_.emplace(std::move(command_tx));
  recorder->rows_.emplace(std::move(row_tx));
  recorder->audio_.emplace(audio_tx);
  try {
    recorder->audio_thread_ = core::start_named_thread(
        "vz-recorder-aud", [rx = std::move(audio_rx), clock = config.clock](std::stop_token) mutable {
          audio_thread(std::move(rx), std::move(clock));
        });
  } catch (const std::system_error&) {
    core::log_line(kRecorderLog, "spawn recorder audio thread");
    std::abort();
  }
  try {
    auto state = std::make_shared<RecorderCore>(root, std::move(command_rx), std::move(row_rx), std::move(audio_tx),
                                                recorder->shared_, std::move(config));
    recorder->recorder_thread_ = core::start_named_thread("vz-recorder", [state](std::stop_token) { state->run(); });
  } catch (const std::system_error&) {
    core::log_line(kRecorderLog, "spawn recorder thread");
    std::abort();
  }
  return recorder;
}

std::unique_ptr<Recorder> Recorder::over_channels(core::ChannelSender<RecorderMsg> commands,
                                                  core::ChannelSender<AudioMsg> audio,
                                                  std::optional<core::ChannelSender<TrackRow>> rows,
                                                  std::chrono::milliseconds reply_wait) {
  std::unique_ptr<Recorder> recorder(new Recorder());
  recorder->shared_ = std::make_shared<RecorderShared>();
  recorder->commands_.emplace(std::move(commands));
  recorder->audio_.emplace(std::move(audio));
  recorder->rows_ = std::move(rows);
  recorder->reply_wait_ = reply_wait;
  return recorder;
}

Recorder::~Recorder() { shutdown(); }

void Recorder::send(RecorderMsg message) {
  if (commands_) (void)commands_->send(std::move(message));
}

void Recorder::send_and_wait(RecorderMsg message, core::OneshotReceiver<std::monostate> reply) {
  send(std::move(message));
  (void)reply.recv_for(reply_wait_);
}

void Recorder::stop() {
  // Before the stop message: nothing offered after these stores is queued.
  shared_->active.store(false);
  shared_->audio_on.store(false);
  auto [tx, rx] = core::oneshot<std::monostate>();
  send_and_wait(StopMsg{std::move(tx)}, std::move(rx));
}

void Recorder::delete_all() {
  shared_->active.store(false, std::memory_order_release);
  shared_->audio_on.store(false, std::memory_order_release);
  auto [tx, rx] = core::oneshot<std::monostate>();
  send_and_wait(DeleteAllMsg{std::move(tx)}, std::move(rx));
}

RecorderStatus Recorder::status() {
  RecorderStatus status;
  {
    std::lock_guard lock(shared_->status_mutex);
    status = shared_->status;
  }
  status.dropped += shared_->frames_refused.load();
  status.audio_dropped = shared_->audio_dropped.load();
  return status;
}

void Recorder::shutdown() {
  std::lock_guard lock(threads_mutex_);
  if (recorder_thread_.joinable()) {
    send(ExitMsg{});
    recorder_thread_.join();
  }
  if (audio_thread_.joinable()) {
    if (audio_) (void)audio_->send(AudioQuit{});
    audio_thread_.join();
  }
}

void Recorder::send_frame_to_recorder(std::span<const std::uint8_t> rgba, double t, std::uint32_t width,
                                      std::uint32_t height) {
  const std::size_t size = 4 * std::size_t(width) * height;
  if (!shared_->active.load(std::memory_order_acquire) || rgba.size() < size || !commands_) return;
  std::vector<std::uint8_t> buffer;
  {
    std::lock_guard lock(shared_->spare_mutex);
    if (!shared_->spare_buffers.empty()) {
      buffer = std::move(shared_->spare_buffers.back());
      shared_->spare_buffers.pop_back();
    }
  }
  buffer.assign(rgba.begin(), rgba.begin() + static_cast<std::ptrdiff_t>(size));
  auto sent = commands_->try_send(FrameMsg{std::move(buffer), t, width, height});
  if (!sent) {
    shared_->frames_refused.fetch_add(1);
    if (auto* frame = std::get_if<FrameMsg>(&sent.error().value)) {
      std::lock_guard lock(shared_->spare_mutex);
      shared_->spare_buffers.push_back(std::move(frame->rgba));
    }
  }
}

bool Recorder::offer_track_row(const TrackRow& row) {
  // Rows offered after a stop cleared the flag belong to no part.
  if (!shared_->active.load(std::memory_order_acquire)) return false;
  return rows_ && rows_->try_send(row).has_value();
}

void Recorder::forward_mic_chunk(std::vector<float> samples, double t_ms, std::uint32_t rate) {
  if (!shared_->audio_on.load(std::memory_order_acquire) || !audio_) return;
  if (!audio_->try_send(AudioChunk{std::move(samples), t_ms, rate})) shared_->audio_dropped.fetch_add(1);
}

void Recorder::report_audio_devices(std::optional<DeviceInfo> devices) {
  if (audio_) (void)audio_->send(AudioDevices{std::move(devices)});
}

void Recorder::send_camera_label(std::string label) { send(SetCameraMsg{std::move(label)}); }

void Recorder::set_from(std::string label) {
  if (audio_) (void)audio_->send(AudioFrom{label});
  send(SetFromMsg{std::move(label)});
}

}  // namespace vz::collect
