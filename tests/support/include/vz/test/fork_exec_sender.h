#pragma once
// A client that hands its connection to another program: process A connects to a Unix socket and
// forks B; A then execs `program` while B, once A runs it, sends one request over the inherited
// connection. A server that checks the process that connected sees `program`; only a check of
// the process that sent the request sees B (a copy of the test binary).
//
// Safe to call from a test with other threads: between fork and exec only async-signal-safe calls
// are made. The connecting process keeps running `program` until the result is destroyed.
#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace vz::test {

class ForkExecSender {
 public:
  // `argv[0]` is the program's path. Waits up to 10 s for B's answer.
  [[nodiscard]] static std::expected<ForkExecSender, std::string> run(const std::filesystem::path& socket,
                                                                      const std::vector<std::string>& argv,
                                                                      std::span<const std::uint8_t> request);
  ForkExecSender(ForkExecSender&& other) noexcept;
  ForkExecSender& operator=(ForkExecSender&&) = delete;
  ForkExecSender(const ForkExecSender&) = delete;
  ~ForkExecSender();  // kills and reaps the connecting process

  pid_t connector() const { return connector_; }
  pid_t sender() const { return sender_; }
  // The first packet the server sent back to B, empty when it closed the connection instead.
  const std::vector<std::uint8_t>& reply() const { return reply_; }

 private:
  ForkExecSender() = default;
  pid_t connector_ = -1;
  pid_t sender_ = -1;
  std::vector<std::uint8_t> reply_;
};

}  // namespace vz::test
