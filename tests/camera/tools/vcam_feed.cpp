// vcam-feed: feeds the camera's sink through the client library, as the app does, with BGRA
// 1920×1080 frames of a known pattern: the first pixel is (B, G, R) = (10, 200, 30), the rest
// a gradient that moves with the frame number.
//
//   vcam-feed [--frames N] [--fps F] [--width W] [--height H] [--linger-ms T]
//
// With --linger-ms the sink stays started for T ms after the last frame (a feeder that falls
// silent); without it the sink is stopped right after the last frame.
// Exits 0 once N frames were enqueued (frames the full sink refuses are retried on the next
// tick), 1 when the camera cannot be reached or refuses the sink.
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "vz/vcam/client.h"

namespace {

long argument(int argc, char** argv, const char* name, long fallback) {
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], name) == 0) return std::strtol(argv[i + 1], nullptr, 10);
  }
  return fallback;
}

std::uint64_t now_ns() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000ull + static_cast<std::uint64_t>(now.tv_nsec);
}

}  // namespace

int main(int argc, char** argv) {
  namespace v = vz::vcam;
  const long frames = argument(argc, argv, "--frames", 30);
  const long fps = std::max(1L, argument(argc, argv, "--fps", 30));
  const int width = static_cast<int>(argument(argc, argv, "--width", 1920));
  const int height = static_cast<int>(argument(argc, argv, "--height", 1080));
  const long linger_ms = argument(argc, argv, "--linger-ms", 0);

  auto connection = v::Connection::connect();
  if (!connection) {
    std::fprintf(stderr, "vcam-feed: %s\n", connection.error().detail.c_str());
    return 1;
  }
  if (auto started = connection->start_stream(v::kSinkStreamObject); !started) {
    std::fprintf(stderr, "vcam-feed: starting the sink: %s\n", started.error().detail.c_str());
    return 1;
  }
  auto queue = v::SinkQueue::create(*connection, 4, width, height);
  if (!queue) {
    std::fprintf(stderr, "vcam-feed: %s\n", queue.error().detail.c_str());
    return 1;
  }
  const std::uint64_t period_ns = 1'000'000'000ull / static_cast<std::uint64_t>(fps);
  std::uint64_t next = now_ns();
  long sent = 0;
  while (sent < frames) {
    queue->collect(std::chrono::milliseconds(0));
    auto slot = queue->take();
    if (slot) {
      for (int y = 0; y < slot->height; ++y) {
        std::uint8_t* row = slot->pixels + static_cast<std::size_t>(y) * slot->stride;
        for (int x = 0; x < slot->width; ++x) {
          row[4 * x + 0] = static_cast<std::uint8_t>(x + sent);
          row[4 * x + 1] = static_cast<std::uint8_t>(y);
          row[4 * x + 2] = static_cast<std::uint8_t>(128);
          row[4 * x + 3] = 255;
        }
      }
      slot->pixels[0] = 10;
      slot->pixels[1] = 200;
      slot->pixels[2] = 30;
      if (queue->enqueue(*slot, now_ns(), static_cast<std::uint64_t>(sent))) ++sent;
    }
    next += period_ns;
    const std::uint64_t now = now_ns();
    if (next > now) {
      const std::uint64_t wait = next - now;
      timespec pause{static_cast<time_t>(wait / 1'000'000'000ull), static_cast<long>(wait % 1'000'000'000ull)};
      nanosleep(&pause, nullptr);
    }
  }
  if (linger_ms > 0) {
    timespec pause{static_cast<time_t>(linger_ms / 1000), (linger_ms % 1000) * 1'000'000};
    nanosleep(&pause, nullptr);
  }
  (void)connection->stop_stream(v::kSinkStreamObject);
  std::printf("vcam-feed: sent %ld frames\n", sent);
  return 0;
}
