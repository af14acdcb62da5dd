#include "fakes/fake_capture.h"

namespace vz::engine::test {

class FakeStream : public capture::Stream {
 public:
  explicit FakeStream(FakeCaptureBackend& owner) : owner_(owner) {}
  ~FakeStream() override {
    std::lock_guard deliver(owner_.deliver_lock_);
    owner_.callback_ = nullptr;
  }
  bool interrupted() override {
    std::lock_guard guard(owner_.lock);
    return owner_.device_state.interrupted;
  }

 private:
  FakeCaptureBackend& owner_;
};

bool FakeCaptureBackend::deliver(const capture::RawFrame& frame) {
  std::lock_guard deliver(deliver_lock_);
  if (!callback_) return false;
  callback_(frame);
  return true;
}

bool FakeCaptureBackend::deliver_bgra(uint8_t b, uint8_t g, uint8_t r) {
  std::vector<uint8_t> pixels(uint64_t{frame_width} * frame_height * 4);
  for (std::size_t i = 0; i < pixels.size(); i += 4) {
    pixels[i] = b;
    pixels[i + 1] = g;
    pixels[i + 2] = r;
  }
  capture::RawFrame frame;
  frame.format = capture::PixelFormat::kBgra;
  frame.width = frame_width;
  frame.height = frame_height;
  frame.bytes_per_line = frame_width * 4;
  frame.data = pixels;
  return deliver(frame);
}

bool FakeCaptureBackend::streaming() {
  std::lock_guard deliver(deliver_lock_);
  return static_cast<bool>(callback_);
}

std::vector<capture::DeviceInfo> FakeCaptureBackend::devices() {
  std::lock_guard guard(lock);
  return device_list;
}

std::optional<std::string> FakeCaptureBackend::system_default() {
  std::lock_guard guard(lock);
  return default_id;
}

capture::Authorization FakeCaptureBackend::authorization() {
  std::lock_guard guard(lock);
  return authorization_status;
}

void FakeCaptureBackend::request_access(std::function<void(bool)> done) {
  std::optional<bool> answer;
  {
    std::lock_guard guard(lock);
    ++access_requests;
    answer = access_answer;
  }
  if (answer) done(*answer);
}

std::vector<capture::Format> FakeCaptureBackend::formats(const std::string& id) {
  std::lock_guard guard(lock);
  auto found = format_lists.find(id);
  return found == format_lists.end() ? std::vector<capture::Format>{} : found->second;
}

capture::DeviceState FakeCaptureBackend::state(const std::string&) {
  std::lock_guard guard(lock);
  return device_state;
}

std::expected<std::unique_ptr<capture::Stream>, capture::OpenError> FakeCaptureBackend::open(
    const std::string& id, const std::optional<capture::StreamRequest>& request, capture::FrameCallback on_frame) {
  int frames = 0;
  {
    std::lock_guard guard(lock);
    ++opens;
    last_opened = id;
    last_request = request;
    if (open_failure) return std::unexpected(*open_failure);
    frames = frames_at_open;
  }
  {
    std::lock_guard deliver(deliver_lock_);
    callback_ = std::move(on_frame);
  }
  auto stream = std::make_unique<FakeStream>(*this);
  for (int i = 0; i < frames; ++i) deliver_bgra(10, 20, 30);
  return stream;
}

}  // namespace vz::engine::test
