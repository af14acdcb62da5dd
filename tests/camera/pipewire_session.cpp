#include "pipewire_session.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <thread>

namespace vz::camera::test {

namespace {

using Clock = std::chrono::steady_clock;

// Waits until `ready` holds, checking every 50 ms, at most `limit`.
template <typename F>
bool wait_until(F ready, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  while (Clock::now() < deadline) {
    if (ready()) return true;
    pollfd none{-1, 0, 0};
    poll(&none, 0, 50);  // a pause between checks of another process, not a wait for a thread
  }
  return ready();
}

}  // namespace

std::expected<std::unique_ptr<PipeWireSession>, std::string> PipeWireSession::start(bool with_daemons) {
  std::unique_ptr<PipeWireSession> session(new PipeWireSession());
  session->runtime_ = session->dir_.path() / "run";
  std::filesystem::create_directory(session->runtime_);
  chmod(session->runtime_.c_str(), 0700);
  const auto home = session->dir_.path() / "home";
  std::filesystem::create_directory(home);
  session->env_ = {
      {"XDG_RUNTIME_DIR", session->runtime_.string()},      {"HOME", home.string()},
      {"XDG_CONFIG_HOME", (home / ".config").string()},     {"XDG_STATE_HOME", (home / ".local/state").string()},
      {"PIPEWIRE_RUNTIME_DIR", session->runtime_.string()}, {"PIPEWIRE_REMOTE", "pipewire-0"}};
  if (!with_daemons) return session;

  // A session bus of our own: its address is the first line it prints.
  core::SpawnOptions bus_options;
  bus_options.stdout_mode = core::Stdio::kPipe;
  bus_options.stderr_mode = core::Stdio::kNull;
  bus_options.env = session->env_;
  auto bus = core::Child::spawn({"dbus-daemon", "--session", "--nofork", "--print-address=1"}, bus_options);
  if (!bus) return std::unexpected("dbus-daemon: " + bus.error().detail);
  session->bus_ = std::move(*bus);
  LineReader bus_out(session->bus_->stdout_fd());
  auto address = bus_out.next(Clock::now() + std::chrono::seconds(10));
  if (!address) return std::unexpected(std::string("dbus-daemon printed no address"));
  session->env_.emplace_back("DBUS_SESSION_BUS_ADDRESS", *address);

  core::SpawnOptions options;
  options.stdout_mode = core::Stdio::kNull;
  options.stderr_mode = core::Stdio::kNull;
  options.env = session->env_;
  auto pipewire = core::Child::spawn({"pipewire"}, options);
  if (!pipewire) return std::unexpected("pipewire: " + pipewire.error().detail);
  session->pipewire_ = std::move(*pipewire);
  const auto socket = session->runtime_ / "pipewire-0";
  if (!wait_until([&] { return std::filesystem::exists(socket); }, std::chrono::seconds(10))) {
    return std::unexpected(std::string("pipewire made no socket"));
  }
  auto wireplumber = core::Child::spawn({"wireplumber"}, options);
  if (!wireplumber) return std::unexpected("wireplumber: " + wireplumber.error().detail);
  session->wireplumber_ = std::move(*wireplumber);
  PipeWireSession* raw = session.get();
  if (!wait_until(
          [raw] {
            auto dump = raw->dump();
            return dump && dump->find("\"WirePlumber\"") != std::string::npos;
          },
          std::chrono::seconds(10))) {
    return std::unexpected(std::string("wireplumber did not join the session"));
  }
  return session;
}

PipeWireSession::~PipeWireSession() {
  for (auto* child : {&wireplumber_, &pipewire_, &bus_}) {
    if (*child) (void)(*child)->kill_and_wait(SIGTERM, std::chrono::seconds(2));
  }
}

std::optional<std::string> PipeWireSession::dump() const {
  core::SpawnOptions options;
  options.env = env_;
  core::CaptureLimits limits;
  limits.time_limit = std::chrono::seconds(10);
  limits.max_output_bytes = 16 << 20;
  auto result = core::run_capture({"pw-dump"}, {}, limits, options);
  if (!result || !result->status.success()) return std::nullopt;
  return result->out;
}

}  // namespace vz::camera::test
