#include "standin/recorder.h"

#include <chrono>

#include "vz/core/thread.h"

namespace vz::app {

Recorder::Recorder(std::filesystem::path recordings) : recordings_(std::move(recordings)) {
  audio_thread_ = vz::core::start_named_thread("vz-recorder-audio", [this](std::stop_token) {
    while (audio_.receive()) {
    }
  });
  thread_ = vz::core::start_named_thread("vz-recorder", [this](std::stop_token) {
    while (auto message = commands_.receive()) {
      if (auto* stop = std::get_if<StopRecorder>(&*message)) stop->done.set_value();
    }
  });
}

Recorder::~Recorder() {
  audio_.close();
  commands_.close();
  frames_.close();
}

void Recorder::end_capture_segment(bool keep) { commands_.send(EndSegment{keep}); }

void Recorder::stop() {
  StopRecorder message;
  std::future<void> done = message.done.get_future();
  if (!commands_.send(std::move(message))) return;
  done.wait_for(std::chrono::seconds(120));
}

Uploader::Uploader() {
  thread_ = vz::core::start_named_thread("vz-uploader", [this](std::stop_token) {
    std::unique_lock lock(mutex_);
    wake_.wait(lock, [&] { return stopping_; });
  });
}

Uploader::~Uploader() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
}

}  // namespace vz::app
