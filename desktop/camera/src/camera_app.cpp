#include "vz/camera/camera_app.h"

#include <pthread.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "vz/camera/camera_log.h"
#include "vz/camera/device.h"
#include "vz/camera/event_loop.h"
#include "vz/camera/loop_timers.h"
#include "vz/camera/loopback_output.h"
#include "vz/camera/pipewire_output.h"
#include "vz/camera/service.h"
#include "vz/core/paths.h"
#include "vz/core/plist.h"
#include "vz/core/thread.h"
#include "vz/core/unique_fd.h"
#include "vz/vcam/protocol.h"

namespace vz::camera {

namespace {

// How often a missing v4l2loopback device is looked for.
constexpr std::uint64_t kLoopbackScanNs = 2'000'000'000;

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

[[noreturn]] void fatal(const std::string& message) {
  camera_log(message);
  std::exit(1);
}

// Everything runs here, on the one thread that is the device's queue.
int serve(const CameraSettings& settings, const std::string& device_id, const std::string& source_id,
          const std::string& sink_id, const std::filesystem::path& socket_path, int signal_fd) {
  auto loop = EventLoop::create();
  if (!loop) fatal("can't add the device: " + loop.error());

  auto listen_fd = open_service_socket(socket_path);
  if (!listen_fd) {
    // Only a camera that serves the path makes this copy redundant; anything else is a failure,
    // so the service manager tries again.
    if (listen_fd.error().problem == SocketProblem::kAnotherCopyRuns) {
      camera_log("another copy of the camera is running (" + listen_fd.error().detail + ")");
      return 0;
    }
    fatal("can't add the device: " + listen_fd.error().detail);
  }

  LogSink log = [](const std::string& line) { camera_log(line); };
  DeviceOptions options;
  options.device_id = device_id;
  options.source_id = source_id;
  options.sink_id = sink_id;
  options.placeholder.icon_png = settings.icon_png;
  options.placeholder.web_address = settings.web_address;

  Device* device_ref = nullptr;
  PipeWireOutput::Events events;
  events.format_chosen = [&device_ref](int index) {
    if (device_ref == nullptr) return;
    Stream::Properties values;
    values.active_format_index = index;
    (void)device_ref->source().set_stream_properties(values);
  };
  events.started = [&device_ref] {
    if (device_ref != nullptr) device_ref->source().start_stream();
  };
  events.stopped = [&device_ref] {
    if (device_ref != nullptr) device_ref->source().stop_stream();
  };
  PipeWireOutput output(**loop, events, log);
  // A v4l2loopback device labelled "Vesmor Camera", when there is one, gets the frames too and
  // reads the source while it is open. Its close may come from inside the frame path: the source
  // is stopped after that round.
  std::unique_ptr<VideoDevices> video_devices = system_video_devices();
  EventLoop* loop_ref = loop->get();
  LoopbackOutput::Events loopback_events;
  loopback_events.opened = [&device_ref] {
    if (device_ref != nullptr) device_ref->source().start_stream();
  };
  loopback_events.closed = [&device_ref, loop_ref] {
    loop_ref->defer([&device_ref] {
      if (device_ref != nullptr) device_ref->source().stop_stream();
    });
  };
  LoopbackOutput loopback(output, *video_devices, loopback_events, log);
  LoopTimers timers(**loop);
  Device device(options, loopback, timers, host_time_ns, log);
  device_ref = &device;
  timers.bind(&device);
  RepeatingTimer look_for_loopback(**loop, kLoopbackScanNs, [&loopback] { loopback.look_for_device(); });

  PeerPolicy policy;
  policy.uid = getuid();
  policy.allowed_feeder = settings.allowed_feeder;
  CameraService service(**loop, device, policy, log, *listen_fd);

  EventLoop* raw_loop = loop->get();
  (*loop)->add(signal_fd, EPOLLIN, [raw_loop, signal_fd, &socket_path](std::uint32_t) {
    signalfd_siginfo info{};
    if (read(signal_fd, &info, sizeof(info)) != sizeof(info)) return;
    unlink(socket_path.c_str());
    raw_loop->quit();
  });
  output.start();
  look_for_loopback.set_running(true);
  (*loop)->run();
  device_ref = nullptr;
  timers.bind(nullptr);
  return 0;
}

}  // namespace

bool is_uuid(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? text[i] != '-' : !std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
  }
  return true;
}

std::string plist_uuid(std::string_view plist, std::string_view key) {
  std::optional<std::string> value = core::plist_string(plist, key);
  if (!value || !is_uuid(*value)) fatal("Info.plist has no valid " + std::string(key));
  return *value;
}

std::expected<void, std::string> read_camera_arguments(int argc, char** argv, CameraSettings& settings) {
  for (int i = 1; i < argc; i += 2) {
    const std::string_view option = argv[i];
    if (option != "--feeder" || i + 1 >= argc) return std::unexpected("usage: vesmor-camera [--feeder ABSOLUTE-PATH]");
    const std::filesystem::path feeder = argv[i + 1];
    if (!feeder.is_absolute())
      return std::unexpected("the allowed feeder must be an absolute path: " + feeder.string());
    settings.allowed_feeder = feeder;
  }
  return {};
}

int run_camera(const CameraSettings& settings) {
  const std::string plist = read_text(settings.info_plist);
  const std::string device_id = plist_uuid(plist, kDeviceUuidKey);
  const std::string source_id = plist_uuid(plist, kSourceUuidKey);
  const std::string sink_id = plist_uuid(plist, kSinkUuidKey);

  // The socket lives only in the user's private runtime folder, never in a shared one.
  auto runtime = core::runtime_dir();
  if (!runtime) fatal("can't add the device: XDG_RUNTIME_DIR is not set (" + runtime.error().detail + ")");
  const std::filesystem::path socket_path = *runtime / vcam::kSocketName;

  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  const core::UniqueFd signals_fd(signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK));
  if (!signals_fd) fatal("can't add the device: signalfd failed");

  int status = 0;
  // The device queue "com.vesmor.desktop.camera", its name cut to the 15 bytes a thread keeps.
  std::jthread queue = core::start_named_thread("com.vesmor.desk", [&](std::stop_token) {
    try {
      status = serve(settings, device_id, source_id, sink_id, socket_path, signals_fd.get());
    } catch (const std::exception& error) {
      camera_log(std::string("stopped by an error: ") + error.what());
      status = 1;
    } catch (...) {
      camera_log("stopped by an unknown error");
      status = 1;
    }
  });
  queue.join();
  return status;
}

}  // namespace vz::camera
