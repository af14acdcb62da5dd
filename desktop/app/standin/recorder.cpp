#include "standin/recorder.h"

#include <chrono>
#include <system_error>

#include "vz/core/thread.h"

namespace vz::app {
namespace {

// Starts a recorder or uploader thread; a refusal carries `what` for the start-up's message.
std::jthread start_or_explain(const char* name, const char* what,
                              std::move_only_function<void(std::stop_token)> body) {
  try {
    return vz::core::start_named_thread(name, std::move(body));
  } catch (const std::system_error& e) {
    throw std::system_error(e.code(), what);
  }
}

}  // namespace

Recorder::Recorder(std::filesystem::path recordings) : recordings_(std::move(recordings)) {
  // "vz-recorder-audio" cut to the 15 bytes the kernel keeps for a thread name.
  audio_thread_ = start_or_explain("vz-recorder-aud", "spawn recorder audio thread", [this](std::stop_token) {
    while (audio_.receive()) {
    }
  });
  thread_ = start_or_explain("vz-recorder", "spawn recorder thread", [this](std::stop_token) {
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
  thread_ = start_or_explain("vz-uploader", "spawn uploader thread", [this](std::stop_token) {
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
