#pragma once
// A file audio host installed as the process's host, and a subscriber that keeps every event.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "vz/audio/file_host.h"
#include "vz/voices/mic_capture.h"

namespace vz::voices::test {

// Two physical inputs, the virtual microphone and a speaker.
core::Json standard_fixture();
std::shared_ptr<audio::FileAudioHost> install_host(const core::Json& fixture);

struct Seen {
  MicEvent event;
  std::thread::id thread;
};

// Keeps the events; optionally blocks inside the callback on the first chunk until released.
class Recorder {
 public:
  MicCallback callback();
  // Waits until `done(events)` holds (at most 5 s).
  bool wait(const std::function<bool(const std::vector<Seen>&)>& done);
  bool wait_count(std::size_t n) {
    return wait([n](const std::vector<Seen>& e) { return e.size() >= n; });
  }
  std::vector<Seen> events();
  std::vector<MicChunk> chunks();
  // The devices named by the Info events, in order ("" for none).
  std::vector<std::string> infos();
  void block_on_first_chunk() { block_ = true; }
  bool wait_blocked();
  void release();

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Seen> events_;
  bool block_ = false;
  bool blocked_ = false;
  bool released_ = false;
};

}  // namespace vz::voices::test
