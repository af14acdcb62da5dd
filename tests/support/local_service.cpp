#include "vz/test/local_service.h"

#include <csignal>

namespace vz::test {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

std::optional<std::string> printed_code(std::string_view line, std::string_view email) {
  const std::string prefix = "code for " + std::string(email) + ": ";
  if (!line.starts_with(prefix)) return std::nullopt;
  const std::string_view code = line.substr(prefix.size());
  if (code.size() != 6 || code.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  return std::string(code);
}

LocalService::LocalService(core::Child child) : child_(std::move(child)), out_(child_.stdout_fd()) {}

LocalService::~LocalService() { (void)child_.kill_and_wait(SIGTERM, 5s); }

std::expected<std::unique_ptr<LocalService>, std::string> LocalService::start(const Options& options) {
  std::vector<std::string> argv{options.program.string(), "--port", std::to_string(options.port), "--storage-port",
                                std::to_string(options.storage_port)};
  if (!options.state.empty()) argv.insert(argv.end(), {"--state", options.state.string()});
  core::SpawnOptions spawn;
  spawn.env = options.env;
  spawn.stdout_mode = core::Stdio::kPipe;
  spawn.stderr_mode = core::Stdio::kNull;  // its requests also go to its own log file
  auto child = core::Child::spawn(argv, spawn);
  if (!child) return std::unexpected("vesmor-local-service: " + child.error().detail);
  std::unique_ptr<LocalService> service(new LocalService(std::move(*child)));
  constexpr std::string_view kListening = "listening on http://127.0.0.1:";
  for (const auto deadline = Clock::now() + 20s;;) {
    const std::optional<std::string> line = service->out_.next(deadline);
    if (!line) return std::unexpected(std::string("the local service didn't say where it listens"));
    if (!line->starts_with(kListening)) continue;
    service->origin_ = line->substr(std::string_view("listening on ").size());
    service->port_ = std::atoi(line->c_str() + kListening.size());
    return service;
  }
}

std::expected<std::string, std::string> LocalService::code_for(std::string_view email,
                                                               std::chrono::milliseconds limit) {
  std::string seen;
  for (const auto deadline = Clock::now() + limit;;) {
    const std::optional<std::string> line = out_.next(deadline);
    if (!line) return std::unexpected("the local service printed no code for " + std::string(email) + seen);
    if (auto code = printed_code(*line, email)) return *code;
    seen += "\n" + *line;
  }
}

}  // namespace vz::test
