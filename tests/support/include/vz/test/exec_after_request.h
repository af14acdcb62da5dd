#pragma once
// A client that changes its program between its connection and the handling of its request:
// process A connects to a Unix socket; once the server holds the connection, the test stops the
// server, A sends one request and then execs `program` under the same pid, keeping the
// connection; once A runs `program` the test lets the server go on. A server that reads the
// sender's program only when it handles the request sees `program`.
//
// Safe to call from a test with other threads: between fork and exec only async-signal-safe calls
// are made. A keeps running `program` until the result is destroyed.
#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace vz::test {

struct ServerControl {
  std::function<bool()> holds_connection;  // true once the server accepted A's connection
  std::function<void()> stop;              // the server handles nothing until resume
  std::function<void()> resume;
};

class ExecAfterRequest {
 public:
  // `argv[0]` is the program's path; `descriptor`, when not -1, goes with the request. Waits up to
  // 10 s for each step; resumes the server in every case.
  [[nodiscard]] static std::expected<ExecAfterRequest, std::string> run(const std::filesystem::path& socket,
                                                                        const std::vector<std::string>& argv,
                                                                        std::span<const std::uint8_t> request,
                                                                        const ServerControl& server,
                                                                        int descriptor = -1);
  ExecAfterRequest(ExecAfterRequest&& other) noexcept;
  ExecAfterRequest& operator=(ExecAfterRequest&&) = delete;
  ExecAfterRequest(const ExecAfterRequest&) = delete;
  ~ExecAfterRequest();  // kills and reaps A

  pid_t pid() const { return pid_; }

 private:
  ExecAfterRequest() = default;
  pid_t pid_ = -1;
};

}  // namespace vz::test
