#include <time.h>

#include <fmt/format.h>
#include <mutex>

#include "vz/audio/audio_host.h"
#include "vz/audio/pipewire_host.h"

namespace vz::audio {

uint64_t host_now_ns() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1'000'000'000u + static_cast<uint64_t>(now.tv_nsec);
}

std::expected<void, core::Error> os_status_error(int status, std::string_view step) {
  if (status == 0) return {};
  return core::fail(fmt::format("{} failed ({})", step, status));
}

namespace {
std::mutex g_host_mutex;
std::shared_ptr<AudioHost> g_host;
}  // namespace

std::shared_ptr<AudioHost> process_audio_host() {
  std::lock_guard lock(g_host_mutex);
  if (!g_host) g_host = make_pipewire_host();
  return g_host;
}

void set_process_audio_host(std::shared_ptr<AudioHost> host) {
  std::lock_guard lock(g_host_mutex);
  g_host = std::move(host);
}

}  // namespace vz::audio
