// The camera service's handling of what a client sends on its socket: a connection of this
// process (our own user, and the allowed feeder, so that the sink's requests are taken too)
// sends the input's packets, each a 2-byte length then that many bytes; the camera's loop runs
// until it has read them all or closed the connection.
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <filesystem>
#include <memory>
#include <vector>

#include "vz/camera/device.h"
#include "vz/camera/event_loop.h"
#include "vz/camera/service.h"
#include "vz/vcam/protocol.h"

namespace c = vz::camera;

namespace {

// Hands out one buffer at a time and drops what is sent.
class DroppingOutput final : public c::SourceOutput {
 public:
  std::expected<c::OutputBuffer, int> dequeue(const c::CameraFormat& format) override {
    bytes_.assign(c::packed_size(format), 0);
    return c::OutputBuffer{c::packed_view(format, bytes_.data()), 0};
  }
  std::expected<void, int> queue(const c::OutputBuffer&, std::uint64_t, std::uint64_t) override { return {}; }
  void discard(const c::OutputBuffer&) override {}

 private:
  std::vector<std::uint8_t> bytes_;
};

class StillTimers final : public c::DeviceTimers {
 public:
  void set_sink_poll(bool) override {}
  void set_placeholder_tick(bool) override {}
};

struct Camera {
  std::filesystem::path socket_path;
  std::unique_ptr<c::EventLoop> loop;
  DroppingOutput output;
  StillTimers timers;
  std::unique_ptr<c::Device> device;
  std::unique_ptr<c::CameraService> service;

  Camera() {
    static const std::filesystem::path path = [] {
      char dir[] = "/tmp/vz-fuzz-camera-XXXXXX";
      if (mkdtemp(dir) == nullptr) std::abort();
      return std::filesystem::path(dir) / "camera";
    }();
    socket_path = path;
    loop = std::move(*c::EventLoop::create());
    c::DeviceOptions options;
    options.device_id = "C0CA6E84-8D68-4F6A-9E5C-E854E3B48181";
    device = std::make_unique<c::Device>(
        options, output, timers, [] { return std::uint64_t{1'000'000'000}; }, [](const std::string&) {});
    auto fd = c::open_service_socket(socket_path);
    if (!fd) std::abort();
    c::PeerPolicy policy{getuid(), std::filesystem::read_symlink("/proc/self/exe")};
    service = std::make_unique<c::CameraService>(
        *loop, *device, policy, [](const std::string&) {}, *fd);
  }

  // Runs the loop until the camera has taken the connection and read all it was sent, or closed
  // it (or a bound of rounds passed).
  void serve(int client) {
    int rounds = 0;
    bool seen = false;
    std::function<void()> check = [&] {
      seen = seen || service->connections() > 0;
      int unread = 0;
      if (ioctl(client, SIOCOUTQ, &unread) != 0) unread = 0;
      if ((seen && (service->connections() == 0 || unread == 0)) || ++rounds > 2000) {
        loop->quit();
      } else {
        loop->post(check);
      }
    };
    loop->post(check);
    loop->run();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A loop that quit stays quit: a fresh camera for every input.
  Camera camera;
  const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, camera.socket_path.c_str(), sizeof(addr.sun_path) - 1);
  if (fd < 0 || connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) std::abort();
  // A few packets fit the socket's queue without the camera reading in between.
  for (int packets = 0; size >= 2 && packets < 32; ++packets) {
    std::size_t n = std::size_t(data[0]) | std::size_t(data[1]) << 8;
    data += 2;
    size -= 2;
    n = std::min({n, size, vz::vcam::kMaxMessageSize});
    if (send(fd, data, n, MSG_NOSIGNAL | MSG_DONTWAIT) < 0) break;
    data += n;
    size -= n;
  }
  camera.serve(fd);
  close(fd);
  return 0;
}
