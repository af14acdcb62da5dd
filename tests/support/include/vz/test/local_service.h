#pragma once
// vesmor-local-service as tests run it, the cloud service's stand-in: started with its state in a
// folder of the test's, on free ports of 127.0.0.1 unless told which, and ended with SIGTERM when
// the object goes. What it prints is read here: where it listens, and each sign-in code. One
// thread uses a LocalService.
#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vz/core/process.h"
#include "vz/test/line_reader.h"

namespace vz::test {

// The six digits of a line the service prints for `email` ("code for <email>: 123456"); nothing
// for any other line.
std::optional<std::string> printed_code(std::string_view line, std::string_view email);

class LocalService {
 public:
  struct Options {
    std::filesystem::path program;  // vesmor-local-service
    std::filesystem::path state;    // empty: its own default under $XDG_STATE_HOME
    int port = 0;                   // 0: a free one
    int storage_port = 0;
    std::vector<std::pair<std::string, std::string>> env;  // added to ours for it
  };

  // Starts it and waits (20 s at most) until it says where it listens; what failed otherwise.
  [[nodiscard]] static std::expected<std::unique_ptr<LocalService>, std::string> start(const Options& options);
  ~LocalService();
  LocalService(const LocalService&) = delete;
  LocalService& operator=(const LocalService&) = delete;

  // "http://127.0.0.1:<port>", its API host.
  const std::string& origin() const { return origin_; }
  int port() const { return port_; }
  // The code it prints next for `email` (the lines before it are passed over), waiting at most
  // `limit`; what it printed instead otherwise.
  [[nodiscard]] std::expected<std::string, std::string> code_for(std::string_view email,
                                                                 std::chrono::milliseconds limit);
  core::Child& child() { return child_; }

 private:
  explicit LocalService(core::Child child);
  core::Child child_;
  LineReader out_;
  std::string origin_;
  int port_ = 0;
};

}  // namespace vz::test
