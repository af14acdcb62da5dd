#pragma once
// The camera's service socket: it answers device and stream queries of the app and takes the
// app's frames into the sink. Runs on the event loop's thread.
//
// Who may talk to it: a connecting process must run as our own user (else the connection is
// closed at once); who may start the sink: only a request sent by a process of our user that runs
// the allowed feeder program (the sender's credentials, then its /proc/<pid>/exe) on a connection
// whose process ran it too when it was accepted (and, when it is the sender, runs it still), and
// only such a connection feeds it (of several, the one that first started last; see
// Stream::start_stream). Every socket is non-blocking, every connection's registered
// buffers and unsent messages are capped, and a malformed message closes its connection only.
#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "vz/camera/device.h"
#include "vz/camera/event_loop.h"
#include "vz/core/unique_fd.h"

namespace vz::camera {

struct PeerPolicy {
  uid_t uid = 0;                         // the only user that may connect
  std::filesystem::path allowed_feeder;  // the app that may start and feed the sink (any version folder of its install)
};

enum class SocketProblem { kAnotherCopyRuns, kFailed };
struct SocketError {
  SocketProblem problem;
  std::string detail;
};

// Makes the listening socket at `path` (mode 0600, non-blocking). A socket that answers as the
// camera means another copy runs (kAnotherCopyRuns); one nobody listens on is stale and replaced;
// one held by a program that does not answer as the camera is left alone and fails (kFailed,
// naming the process that holds it), as does a path that is not a socket.
[[nodiscard]] std::expected<int, SocketError> open_service_socket(const std::filesystem::path& path);

class CameraService {
 public:
  // Takes the listening socket; the service owns it from here.
  CameraService(EventLoop& loop, Device& device, PeerPolicy policy, LogSink log, int listen_fd);
  ~CameraService();
  CameraService(const CameraService&) = delete;
  CameraService& operator=(const CameraService&) = delete;

  std::size_t connections() const { return connections_.size(); }

 private:
  class Connection;
  void accept_all();
  void close_connection(Connection* connection);

  EventLoop& loop_;
  Device& device_;
  PeerPolicy policy_;
  LogSink log_;
  core::UniqueFd listen_fd_;
  std::map<Connection*, std::unique_ptr<Connection>> connections_;
};

}  // namespace vz::camera
