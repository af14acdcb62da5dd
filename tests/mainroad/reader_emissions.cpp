#include "reader_emissions.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace vz::road {

namespace {

long long boottime_ns() {
  timespec now{};
  clock_gettime(CLOCK_BOOTTIME, &now);
  return static_cast<long long>(now.tv_sec) * 1'000'000'000LL + now.tv_nsec;
}

// The bytes a process has written so far, from its open /proc/<pid>/io; none once it has gone.
std::optional<std::uint64_t> written_bytes(int io_fd) {
  char text[1024];
  const ssize_t got = pread(io_fd, text, sizeof(text) - 1, 0);
  if (got <= 0) return std::nullopt;
  text[got] = '\0';
  const char* field = std::strstr(text, "wchar: ");
  if (!field) return std::nullopt;
  return std::strtoull(field + 7, nullptr, 10);
}

}  // namespace

std::optional<long long> process_start_ns(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  // After "pid (comm) ": state is field 3, the start time (clock ticks since boot) field 22.
  std::istringstream rest(stat.substr(close + 2));
  std::string field;
  for (int i = 3; i < 22 && rest >> field; ++i) {
  }
  long long ticks = 0;
  if (!(rest >> ticks)) return std::nullopt;
  return ticks * (1'000'000'000LL / sysconf(_SC_CLK_TCK));
}

ReaderEmissions::ReaderEmissions(std::function<std::optional<pid_t>()> find_reader, std::uint64_t frame_bytes)
    : find_reader_(std::move(find_reader)),
      frame_bytes_(frame_bytes),
      thread_([this](std::stop_token stop) { watch(stop); }) {}

ReaderEmissions::~ReaderEmissions() {
  thread_.request_stop();
  if (thread_.joinable()) thread_.join();
}

void ReaderEmissions::watch(std::stop_token stop) {
  pid_t reader = 0;
  int io_fd = -1;
  std::uint64_t frames_out = 0;
  // A reader that went away may linger as a zombie whose counters still read, so the newest
  // reader is looked for again every 100 samples too.
  constexpr int kLookAgainSamples = 100;
  for (int sample = 0; !stop.stop_requested(); ++sample) {
    std::uint64_t written = 0;
    bool running = false;
    if (io_fd >= 0) {
      if (auto bytes = written_bytes(io_fd)) {
        written = *bytes;
        running = true;
      } else {
        close(io_fd);
        io_fd = -1;
      }
    }
    if (!running || sample % kLookAgainSamples == 0) {
      if (std::optional<pid_t> found = find_reader_(); found && *found != reader) {
        if (io_fd >= 0) close(io_fd);
        running = false;
        io_fd = open(("/proc/" + std::to_string(*found) + "/io").c_str(), O_RDONLY | O_CLOEXEC);
        if (auto bytes = io_fd >= 0 ? written_bytes(io_fd) : std::nullopt) {
          reader = *found;
          written = *bytes;
          running = true;
          // What it wrote before it was seen has no time of its own.
          frames_out = written / frame_bytes_;
        }
      }
    }
    if (running) {
      const long long now = boottime_ns();
      std::lock_guard lock(mutex_);
      for (; frames_out < written / frame_bytes_; ++frames_out) {
        emissions_.push_back({reader, static_cast<long>(frames_out), now});
        if (frames_out == 0) {
          if (auto started = process_start_ns(reader)) first_frame_after_start_ns_ = now - *started;
        }
      }
    }
    // The sampling step: a frame's time is known to within it.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (io_fd >= 0) close(io_fd);
}

std::vector<Emission> ReaderEmissions::emissions() const {
  std::lock_guard lock(mutex_);
  return emissions_;
}

std::optional<long long> ReaderEmissions::emitted(long frame, long long before_ns) const {
  std::lock_guard lock(mutex_);
  std::optional<long long> newest;
  for (const Emission& emission : emissions_) {
    if (emission.frame == frame && emission.at_ns <= before_ns && (!newest || emission.at_ns > *newest)) {
      newest = emission.at_ns;
    }
  }
  return newest;
}

std::optional<long long> ReaderEmissions::first_frame_after_start_ns() const {
  std::lock_guard lock(mutex_);
  return first_frame_after_start_ns_;
}

}  // namespace vz::road
