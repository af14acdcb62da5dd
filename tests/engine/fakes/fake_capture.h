#pragma once
// A scripted capture backend: devices, default, permission, formats and device state are plain
// fields; frames are delivered by the test (or a few at open) through the open stream's callback.
#include <atomic>
#include <map>
#include <mutex>

#include "vz/capture/capture.h"

namespace vz::engine::test {

class FakeCaptureBackend : public capture::Backend {
 public:
  // The script; set before use, or under `lock` while a stream runs.
  std::mutex lock;
  std::vector<capture::DeviceInfo> device_list;
  std::optional<std::string> default_id;
  capture::Authorization authorization_status = capture::Authorization::kAuthorized;
  std::optional<bool> access_answer;  // none: the user never answers
  std::map<std::string, std::vector<capture::Format>> format_lists;
  capture::DeviceState device_state;
  std::optional<capture::OpenError> open_failure;
  int frames_at_open = 1;  // BGRA frames delivered inside open(), before it returns
  uint32_t frame_width = 8, frame_height = 4;

  // What the engine asked for; the counts are read while the camera thread runs.
  std::atomic<int> opens{0};
  std::atomic<int> access_requests{0};
  std::optional<capture::StreamRequest> last_request;
  std::string last_opened;

  // Delivers one picture to the open stream; false when none is open.
  bool deliver(const capture::RawFrame& frame);
  // A uniform BGRA picture of the fake's frame size.
  bool deliver_bgra(uint8_t b, uint8_t g, uint8_t r);
  bool streaming();

  std::vector<capture::DeviceInfo> devices() override;
  std::optional<std::string> system_default() override;
  capture::Authorization authorization() override;
  void request_access(std::function<void(bool)> done) override;
  std::vector<capture::Format> formats(const std::string& id) override;
  capture::DeviceState state(const std::string& id) override;
  std::expected<std::unique_ptr<capture::Stream>, capture::OpenError> open(
      const std::string& id, const std::optional<capture::StreamRequest>& request,
      capture::FrameCallback on_frame) override;

 private:
  friend class FakeStream;
  std::mutex deliver_lock_;  // held while a callback runs, so a stopped stream is never called
  capture::FrameCallback callback_;
};

}  // namespace vz::engine::test
