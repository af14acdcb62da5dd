// The service socket through the client library: a camera device on a real event loop in a
// thread, with the recording output, and clients in the test thread.
#include "vz/camera/service.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <latch>
#include <mutex>
#include <thread>

#include "fake_output.h"
#include "vz/camera/loop_timers.h"
#include "vz/core/peer.h"
#include "vz/test/exec_after_request.h"
#include "vz/test/fork_exec_sender.h"
#include "vz/test/run_on.h"
#include "vz/test/temp_dir.h"
#include "vz/vcam/client.h"

namespace vz::camera {
namespace {

namespace v = vz::vcam;
using std::chrono::milliseconds;

std::filesystem::path own_executable() { return std::filesystem::read_symlink("/proc/self/exe"); }

class ServiceTest : public ::testing::Test {
 protected:
  // With manual_ticks the sink is polled only when the test calls sink_tick on the loop.
  // A given listen_fd is served instead of a socket of the camera's own.
  void start(PeerPolicy policy, bool manual_ticks = false, int listen_fd = -1) {
    std::promise<void> ready;
    thread = std::thread([this, policy, manual_ticks, listen_fd, &ready] {
      auto created = EventLoop::create();
      ASSERT_TRUE(created.has_value());
      loop = std::move(*created);
      timers = std::make_unique<LoopTimers>(*loop);
      DeviceOptions options;
      options.device_id = "C0CA6E84-8D68-4F6A-9E5C-E854E3B48181";
      DeviceTimers& used = manual_ticks ? static_cast<DeviceTimers&>(manual_timers) : *timers;
      device = std::make_unique<Device>(options, output, used, host_time_ns, [this](const std::string& line) {
        std::lock_guard lock(log_lock);
        log.push_back(line);
      });
      timers->bind(device.get());
      auto fd = listen_fd >= 0 ? std::expected<int, SocketError>(listen_fd) : open_service_socket(socket_path);
      ASSERT_TRUE(fd.has_value());
      service = std::make_unique<CameraService>(*loop, *device, policy, device_log(), *fd);
      ready.set_value();
      loop->run();
      service.reset();
      timers->bind(nullptr);
      device.reset();
      timers.reset();
    });
    ready.get_future().wait();
  }

  LogSink device_log() {
    return [this](const std::string& line) {
      std::lock_guard lock(log_lock);
      log.push_back(line);
    };
  }

  void TearDown() override {
    if (loop) loop->quit();
    if (thread.joinable()) thread.join();
  }

  // Runs `task` on the camera's thread and waits for it.
  template <typename F>
  auto on_loop(F task) {
    return vz::test::run_on(*loop, std::move(task));
  }

  v::Connection connect() {
    auto connection = v::Connection::connect(socket_path);
    EXPECT_TRUE(connection.has_value()) << (connection ? "" : connection.error().detail);
    return std::move(*connection);
  }

  std::vector<std::string> log_lines() {
    std::lock_guard lock(log_lock);
    return log;
  }

  PeerPolicy feeder_policy() { return PeerPolicy{getuid(), own_executable()}; }

  vz::test::TempDir dir;
  std::filesystem::path socket_path = dir.path() / "com.vesmor.desktop.camera";
  test::RecordingOutput output;
  std::unique_ptr<EventLoop> loop;
  std::unique_ptr<LoopTimers> timers;
  test::FakeTimers manual_timers;
  std::unique_ptr<Device> device;
  std::unique_ptr<CameraService> service;
  std::thread thread;
  std::mutex log_lock;
  std::vector<std::string> log;
};

TEST_F(ServiceTest, DeviceStreamsAndProviderThroughTheClient) {
  start(feeder_policy());
  v::Connection a = connect();
  v::Connection b = connect();  // several clients at once
  for (v::Connection* c : {&a, &b}) {
    EXPECT_EQ(c->get_u32_list(v::kSystemObject, v::kPropDevices).value(), std::vector<std::uint32_t>{2});
    EXPECT_EQ(c->get_string(v::kSystemObject, v::kPropName).value(), "Vesmor Camera");
    EXPECT_EQ(c->get_string(v::kSystemObject, v::kPropManufacturer).value(), "Vesmor");
  }
  // A provider query for neither name nor maker succeeds with an empty value, also through the
  // typed getters.
  for (std::uint32_t selector : {v::kPropTransport, v::kPropModel, v::code("zzzz")}) {
    const auto none = a.get_property(v::kSystemObject, selector);
    ASSERT_TRUE(none.has_value()) << none.error().detail;
    EXPECT_TRUE(none->empty());
  }
  EXPECT_EQ(a.get_string(v::kSystemObject, v::kPropModel).value(), "");
  EXPECT_FALSE(a.get_u32(v::kSystemObject, v::kPropTransport).has_value()) << "no value is no number";
  EXPECT_EQ(a.get_string(v::kDeviceObject, v::kPropName).value(), "Vesmor Camera");
  EXPECT_EQ(a.get_string(v::kDeviceObject, v::kPropModel).value(), "Vesmor Camera");
  EXPECT_EQ(a.get_string(v::kDeviceObject, v::kPropUid).value(), "C0CA6E84-8D68-4F6A-9E5C-E854E3B48181");
  EXPECT_EQ(a.get_u32(v::kDeviceObject, v::kPropTransport).value(), v::code("virt"));
  EXPECT_EQ(a.get_u32(v::kDeviceObject, v::kPropRunningSomewhere).value(), 0u);
  const auto streams = a.get_u32_list(v::kDeviceObject, v::kPropStreams).value();
  ASSERT_EQ(streams.size(), 2u);
  struct Row {
    std::uint32_t object;
    const char* name;
    std::uint32_t direction;
  };
  for (const Row& row : {Row{streams[0], "Vesmor Camera source", 1}, Row{streams[1], "Vesmor Camera sink", 0}}) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(b.get_string(row.object, v::kPropName).value(), row.name);
    EXPECT_EQ(b.get_u32(row.object, v::kPropDirection).value(), row.direction);
    const auto formats = b.formats(row.object).value();
    ASSERT_EQ(formats.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
      EXPECT_EQ(formats[i].pixel_format, kCameraFormats[i].pixelFormat);
      EXPECT_EQ(formats[i].width, kCameraFormats[i].width);
      EXPECT_EQ(formats[i].height, kCameraFormats[i].height);
      EXPECT_EQ(formats[i].duration_value, 1);
      EXPECT_EQ(formats[i].duration_timescale, 30);
    }
  }
  EXPECT_EQ(a.get_u32(v::kSinkStreamObject, v::kPropSinkQueueSize).value(), 1u);
  EXPECT_EQ(a.get_u32(v::kSinkStreamObject, v::kPropSinkBuffersForStart).value(), 1u);
  EXPECT_EQ(a.get_u32_list(v::kSinkStreamObject, v::kPropAvailable).value().size(), 6u);
  EXPECT_FALSE(a.get_property(v::kSinkStreamObject, v::kPropSinkUnderrunCount).has_value());
  EXPECT_FALSE(a.get_property(v::kSourceStreamObject, v::kPropSinkQueueSize).has_value());
  // Property sets on the provider and device are ignored and succeed.
  EXPECT_TRUE(a.set_i32(v::kSystemObject, v::kPropName, 5).has_value());
  EXPECT_TRUE(a.set_i32(v::kDeviceObject, v::kPropModel, 5).has_value());
}

TEST_F(ServiceTest, ActiveFormatIndexOverTheSocket) {
  start(feeder_policy());
  v::Connection c = connect();
  for (int index : {4, -1}) {
    SCOPED_TRACE(index);
    const auto result = c.set_i32(v::kSinkStreamObject, v::kPropActiveFormat, index);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().status, v::kNope);
    EXPECT_EQ(c.get_i32(v::kSinkStreamObject, v::kPropActiveFormat).value(), 0);
  }
  EXPECT_TRUE(c.set_i32(v::kSinkStreamObject, v::kPropActiveFormat, 2).has_value());
  EXPECT_EQ(c.get_i32(v::kSinkStreamObject, v::kPropActiveFormat).value(), 2);
  // The source's format is chosen through PipeWire, not here.
  EXPECT_EQ(c.set_i32(v::kSourceStreamObject, v::kPropActiveFormat, 1).error().status, v::kNope);
  EXPECT_EQ(on_loop([&] { return device->format(); }), 0);
}

TEST_F(ServiceTest, FeederFramesReachTheSource) {
  start(feeder_policy());
  on_loop([&] { device->source().start_stream(); });
  v::Connection c = connect();
  ASSERT_TRUE(c.start_stream(v::kSinkStreamObject).has_value());
  EXPECT_EQ(c.get_u32(v::kDeviceObject, v::kPropRunningSomewhere).value(), 1u);
  auto queue = v::SinkQueue::create(c, 2, 1920, 1080);
  ASSERT_TRUE(queue.has_value()) << queue.error().detail;
  auto slot = queue->take();
  ASSERT_TRUE(slot.has_value());
  std::memset(slot->pixels, 0x40, static_cast<std::size_t>(slot->stride) * slot->height);
  slot->pixels[0] = 1;
  slot->pixels[1] = 2;
  slot->pixels[2] = 3;
  ASSERT_TRUE(queue->enqueue(*slot, 123, 77).has_value());
  // The buffer comes back once the camera has taken the frame.
  for (int i = 0; i < 100 && queue->free_count() < 2; ++i) queue->collect(milliseconds(50));
  EXPECT_EQ(queue->free_count(), 2);
  const auto sent = on_loop([&] { return output.sent; });
  ASSERT_FALSE(sent.empty());
  const test::SentFrame& frame = sent.back();
  EXPECT_EQ(frame.format, kCameraFormats[0]);
  EXPECT_EQ(frame.bytes[0], 1);
  EXPECT_EQ(frame.bytes[2], 3);
  EXPECT_EQ(frame.bytes[3], 0x40);

  // A client that goes away counts as stopping the sink it started.
  { v::Connection gone = std::move(c); }
  v::Connection other = connect();
  for (int i = 0; i < 100 && on_loop([&] { return device->sink_running(); }); ++i) {
    std::this_thread::yield();
    (void)other.get_u32(v::kDeviceObject, v::kPropRunningSomewhere);  // one round trip: the loop has run
  }
  EXPECT_FALSE(on_loop([&] { return device->sink_running(); }));
}

TEST_F(ServiceTest, SinkQueueFailsAtOnceWhenFullAndWhenItsPoolIsEmpty) {
  start(feeder_policy(), true);
  v::Connection c = connect();
  EXPECT_FALSE(v::SinkQueue::create(c, 17, 64, 64).has_value()) << "at most 16 buffers";
  EXPECT_FALSE(v::SinkQueue::create(c, 0, 64, 64).has_value());
  auto queue = v::SinkQueue::create(c, 2, 64, 64);
  ASSERT_TRUE(queue.has_value()) << queue.error().detail;
  auto first = queue->take();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(queue->enqueue(*first, 1, 1).error().status, v::kNope) << "the sink is not started";
  ASSERT_TRUE(c.start_stream(v::kSinkStreamObject).has_value());
  first = queue->take();
  ASSERT_TRUE(first.has_value());
  ASSERT_TRUE(queue->enqueue(*first, 1, 1).has_value());
  auto second = queue->take();
  ASSERT_TRUE(second.has_value());
  const auto full = queue->enqueue(*second, 2, 2);
  ASSERT_FALSE(full.has_value()) << "the sink holds one frame";
  EXPECT_EQ(full.error().status, v::kFull);
  EXPECT_EQ(queue->free_count(), 1) << "a refused buffer goes back to the pool";
  second = queue->take();
  ASSERT_TRUE(second.has_value());
  EXPECT_FALSE(queue->take().has_value()) << "every buffer is out";
  // The camera takes the frame and gives its buffer back.
  on_loop([&] { device->sink_tick(); });
  for (int i = 0; i < 50 && queue->free_count() == 0; ++i) queue->collect(milliseconds(100));
  EXPECT_EQ(queue->free_count(), 1);
  EXPECT_TRUE(queue->enqueue(*second, 3, 3).has_value());
}

TEST_F(ServiceTest, OnlyTheAllowedFeederStartsOrFeedsTheSink) {
  start(PeerPolicy{getuid(), "/usr/bin/true"});
  v::Connection c = connect();
  for (int attempt = 0; attempt < 2; ++attempt) {
    const auto started = c.start_stream(v::kSinkStreamObject);
    ASSERT_FALSE(started.has_value());
    EXPECT_EQ(started.error().status, v::kNope);
  }
  EXPECT_FALSE(on_loop([&] { return device->sink_running(); }));
  auto fd = v::make_sealed_memfd("frame", 64 * 64 * 4);
  ASSERT_TRUE(fd.has_value());
  ASSERT_TRUE(c.register_buffer(0, *fd, kPixelBGRA, 64, 64, 256, 0, 0).has_value());
  close(*fd);
  EXPECT_EQ(c.enqueue(0, 1, 1).error().status, v::kNope);
  const auto lines = log_lines();
  ASSERT_EQ(lines.size(), 1u) << "one line per refused client";
  EXPECT_NE(lines[0].find("refused a sink client"), std::string::npos);
}

TEST_F(ServiceTest, TheFeederCheckIsOnTheProcessThatAsksNotTheOneThatConnected) {
  // A connects and execs the allowed feeder; B, its fork, starts the sink on A's connection.
  const std::filesystem::path feeder = std::filesystem::canonical("/usr/bin/sleep");
  start(PeerPolicy{getuid(), feeder});
  const std::vector<std::uint8_t> request = v::MessageWriter(v::kStartStream, 1, v::kSinkStreamObject).finish();
  auto handed = vz::test::ForkExecSender::run(socket_path, {feeder.string(), "30"}, request);
  ASSERT_TRUE(handed.has_value()) << handed.error();
  const auto header = v::read_header(handed->reply().data(), handed->reply().size());
  ASSERT_TRUE(header.has_value());
  EXPECT_EQ(header->type, v::kStartStream);
  v::MessageReader body(handed->reply().data() + v::kHeaderSize, handed->reply().size() - v::kHeaderSize);
  EXPECT_EQ(body.i32(), v::kNope);
  EXPECT_FALSE(on_loop([&] { return device->sink_running(); }));
  const auto lines = log_lines();
  ASSERT_EQ(lines.size(), 1u) << "one line per refused client";
  EXPECT_NE(lines[0].find("refused a sink client (pid " + std::to_string(handed->sender()) + ")"), std::string::npos)
      << lines[0];
}

TEST_F(ServiceTest, AClientThatBecomesTheFeederAfterAskingIsRefused) {
  // A connects as another program; while the camera is held up it asks for the sink and execs
  // the allowed feeder under the same pid; then the camera handles the request.
  const std::filesystem::path feeder = std::filesystem::canonical("/usr/bin/sleep");
  start(PeerPolicy{getuid(), feeder});
  const std::vector<std::uint8_t> request = v::MessageWriter(v::kStartStream, 1, v::kSinkStreamObject).finish();
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  vz::test::ServerControl camera;
  camera.holds_connection = [&] { return on_loop([&] { return service->connections() == 1; }); };
  camera.stop = [&] {
    std::promise<void> holding;
    loop->post([&holding, released] {
      holding.set_value();
      released.wait();
    });
    holding.get_future().wait();
  };
  camera.resume = [&] { release.set_value(); };
  auto client = vz::test::ExecAfterRequest::run(socket_path, {feeder.string(), "30"}, request, camera);
  ASSERT_TRUE(client.has_value()) << client.error();
  // The request is handled once the camera goes on; the log line says it was refused.
  std::vector<std::string> lines;
  for (int i = 0; i < 500 && lines.empty(); ++i) {
    lines = log_lines();
    if (lines.empty()) std::this_thread::sleep_for(milliseconds(10));  // the camera's thread
  }
  EXPECT_FALSE(on_loop([&] { return device->sink_running(); }));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("refused a sink client (pid " + std::to_string(client->pid()) + ")"), std::string::npos)
      << lines[0];
}

// A listening socket without SO_PASSCRED, as socket activation may hand one over.
int plain_listener(const std::filesystem::path& path) {
  const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", path.c_str());
  if (fd < 0 || bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 || listen(fd, 16) != 0) {
    if (fd >= 0) close(fd);
    return -1;
  }
  return fd;
}

TEST_F(ServiceTest, TheFeederThatConnectedAndAskedBeforeTheServiceRanIsAccepted) {
  // As when the camera restarts: the feeder connects once the socket exists and asks for the sink
  // at once, before the camera is ready to serve; its request is then judged by its credentials.
  struct Case {
    const char* name;
    std::function<int()> listener;
  };
  const Case cases[] = {
      {"the camera's own socket", [&] { return open_service_socket(socket_path).value_or(-1); }},
      {"a socket handed over without the option", [&] { return plain_listener(socket_path); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(socket_path);
    const int listener = c.listener();
    ASSERT_GE(listener, 0);
    const int feeder = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", socket_path.c_str());
    ASSERT_EQ(::connect(feeder, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    const std::vector<std::uint8_t> request = v::MessageWriter(v::kStartStream, 1, v::kSinkStreamObject).finish();
    ASSERT_EQ(send(feeder, request.data(), request.size(), 0), static_cast<ssize_t>(request.size()));
    start(feeder_policy(), false, listener);

    std::uint8_t answer[v::kMaxMessageSize];
    pollfd ready{feeder, POLLIN, 0};
    ASSERT_EQ(poll(&ready, 1, 5000), 1);
    const ssize_t n = recv(feeder, answer, sizeof(answer), 0);
    ASSERT_GT(n, 0);
    ASSERT_GE(static_cast<std::size_t>(n), v::kHeaderSize);
    v::MessageReader body(answer + v::kHeaderSize, static_cast<std::size_t>(n) - v::kHeaderSize);
    EXPECT_EQ(body.i32(), v::kOk);
    EXPECT_TRUE(on_loop([&] { return device->sink_running(); }));
    EXPECT_TRUE(log_lines().empty()) << log_lines().front();
    close(feeder);
    TearDown();
    loop.reset();
    std::lock_guard lock(log_lock);
    log.clear();
  }
}

TEST_F(ServiceTest, AnotherUserIsRefusedAtConnect) {
  start(PeerPolicy{getuid() + 1, own_executable()});
  v::Connection c = connect();  // the kernel accepts; the camera closes it at once
  const auto answer = c.get_string(v::kSystemObject, v::kPropName);
  EXPECT_FALSE(answer.has_value());
  const auto lines = log_lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines[0].find("refused a connection from uid"), std::string::npos);
}

TEST_F(ServiceTest, UnsafeOrMalformedBuffersAreRefused) {
  start(feeder_policy());
  v::Connection c = connect();
  const int unsealed = memfd_create("frame", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  ASSERT_EQ(ftruncate(unsealed, 64 * 64 * 4), 0);
  auto short_fd = v::make_sealed_memfd("frame", 64 * 63 * 4);
  auto good = v::make_sealed_memfd("frame", 64 * 64 * 4);
  ASSERT_TRUE(short_fd && good);
  struct Row {
    const char* name;
    int fd;
    std::uint32_t format;
    int width, height, stride0, stride1;
    std::uint32_t offset1;
  };
  const Row rows[] = {
      {"unsealed", unsealed, kPixelBGRA, 64, 64, 256, 0, 0},
      {"shorter than its rows", *short_fd, kPixelBGRA, 64, 64, 256, 0, 0},
      {"another format", *good, fourcc("YUY2"), 64, 64, 256, 0, 0},
      {"zero side", *good, kPixelBGRA, 0, 64, 256, 0, 0},
      {"side over 8192", *good, kPixelBGRA, 8193, 1, 8193 * 4, 0, 0},
      {"stride too small", *good, kPixelBGRA, 64, 64, 255, 0, 0},
      {"odd NV12", *good, kPixel420v, 63, 64, 64, 64, 64 * 64},
      {"NV12 plane beyond the end", *good, kPixel420v, 64, 64, 64, 64, 64 * 64 * 4 - 64},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto result =
        c.register_buffer(1, row.fd, row.format, row.width, row.height, row.stride0, row.stride1, row.offset1);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().status, v::kNope);
  }
  EXPECT_TRUE(c.register_buffer(1, *good, kPixelBGRA, 64, 64, 256, 0, 0).has_value());
  EXPECT_FALSE(c.register_buffer(1, *good, kPixelBGRA, 64, 64, 256, 0, 0).has_value()) << "ids are unique";
  close(unsealed);
  close(*short_fd);
  close(*good);
}

TEST_F(ServiceTest, HostileClientsCloseOnlyTheirOwnConnection) {
  start(feeder_policy());
  v::Connection good = connect();

  // A malformed message: a header whose size field lies.
  const int bad = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, socket_path.c_str());
  ASSERT_EQ(::connect(bad, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  std::vector<std::uint8_t> lie = v::MessageWriter(v::kGetProperty, 1, 1).u32(v::kPropName).finish();
  lie[4] = 99;
  ASSERT_EQ(send(bad, lie.data(), lie.size(), 0), static_cast<ssize_t>(lie.size()));
  std::uint8_t answer[64];
  EXPECT_EQ(recv(bad, answer, sizeof(answer), 0), 0) << "closed without an answer";
  close(bad);

  // A client that sends requests and never reads the replies.
  const int deaf = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  ASSERT_EQ(::connect(deaf, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  const std::vector<std::uint8_t> ask = v::MessageWriter(v::kGetProperty, 1, 1).u32(v::kPropName).finish();
  // It keeps asking (waiting whenever its own send would block) until the camera hangs up.
  bool closed = false;
  int sent = 0;
  for (int i = 0; i < 5000 && !closed; ++i) {
    if (send(deaf, ask.data(), ask.size(), MSG_NOSIGNAL) >= 0) {
      ++sent;
      continue;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      pollfd p{deaf, POLLOUT, 0};
      poll(&p, 1, 100);
      continue;
    }
    closed = true;  // EPIPE or ECONNRESET: the camera closed it
  }
  EXPECT_TRUE(closed) << sent << " requests sent";
  EXPECT_GE(sent, 64);
  // The camera keeps serving the others.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(good.get_string(v::kSystemObject, v::kPropName).value(), "Vesmor Camera");
  close(deaf);
  EXPECT_EQ(good.get_string(v::kSystemObject, v::kPropName).value(), "Vesmor Camera");
}

// What holds the socket path decides: a camera that answers is another copy; a socket nobody
// listens on is stale and replaced; a program that listens but does not answer as the camera, or
// anything that is not a socket, is left alone and fails, naming what holds the path.
TEST_F(ServiceTest, WhatHoldsTheSocketPath) {
  const std::string own_pid = "process " + std::to_string(getpid());
  {
    auto made = open_service_socket(socket_path);
    ASSERT_TRUE(made.has_value());
    EXPECT_EQ((std::filesystem::status(socket_path).permissions() & std::filesystem::perms::all),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    // Listening, never answering (a program that took the path, or a camera that hangs).
    auto silent = open_service_socket(socket_path);
    ASSERT_FALSE(silent.has_value());
    EXPECT_EQ(silent.error().problem, SocketProblem::kFailed);
    EXPECT_NE(silent.error().detail.find(own_pid), std::string::npos) << silent.error().detail;
    EXPECT_TRUE(std::filesystem::exists(socket_path)) << "a socket someone listens on is not removed";
    close(*made);  // the file stays: stale
  }
  {
    auto stale = open_service_socket(socket_path);
    ASSERT_TRUE(stale.has_value()) << stale.error().detail;
    // Listening and answering, but not as the camera: it closes every connection at once.
    std::atomic<bool> done = false;
    std::thread closer([&] {
      while (!done) {
        pollfd p{*stale, POLLIN, 0};
        if (poll(&p, 1, 20) == 1) close(accept4(*stale, nullptr, nullptr, SOCK_CLOEXEC));
      }
    });
    auto foreign = open_service_socket(socket_path);
    done = true;
    closer.join();
    close(*stale);
    ASSERT_FALSE(foreign.has_value());
    EXPECT_EQ(foreign.error().problem, SocketProblem::kFailed);
    EXPECT_NE(foreign.error().detail.find("does not answer as the camera"), std::string::npos);
  }
  // A camera that serves the path.
  start(feeder_policy());
  auto live = open_service_socket(socket_path);
  ASSERT_FALSE(live.has_value());
  EXPECT_EQ(live.error().problem, SocketProblem::kAnotherCopyRuns);
  EXPECT_EQ(connect().get_string(v::kSystemObject, v::kPropName).value_or(""), "Vesmor Camera") << "still served";

  // Something that is not a socket is never removed.
  vz::test::TempDir other;
  const auto directory = other.path() / "com.vesmor.desktop.camera";
  std::filesystem::create_directory(directory);
  auto not_socket = open_service_socket(directory);
  ASSERT_FALSE(not_socket.has_value());
  EXPECT_EQ(not_socket.error().problem, SocketProblem::kFailed);
  EXPECT_TRUE(std::filesystem::is_directory(directory));
}

TEST(PeerCheck, ProcessRunsRefusesOnDoubt) {
  const pid_t self = getpid();
  const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, self, 0));
  ASSERT_GE(pidfd, 0);
  EXPECT_TRUE(core::process_runs(self, pidfd, own_executable()));
  EXPECT_TRUE(core::process_runs(self, own_executable()));
  EXPECT_FALSE(core::process_runs(self, pidfd, "/usr/bin/true"));
  EXPECT_FALSE(core::process_runs(self, pidfd, ""));
  EXPECT_FALSE(core::process_runs(self, -1, own_executable())) << "no handle on the process: refuse";
  EXPECT_FALSE(core::process_runs(999999999, pidfd, own_executable()));
  EXPECT_FALSE(core::process_runs(999999999, own_executable()));
  close(pidfd);
}

}  // namespace
}  // namespace vz::camera
