// private_client: the app's two connections to the servers of its account, on the product's road,
// in a process kept private as the app keeps itself: the microphone ring's writer (the broker
// client with the connect helper's hooks, as the app sets them) and the camera's sink (the
// engine's feeder neighbour). Whichever went away is connected again.
//   private_client BROKER-NAME CAMERA-SOCKET
// BROKER-NAME is the broker's socket name in $XDG_RUNTIME_DIR. Prints "private" once it keeps
// itself private, and "broker N" and "camera N" after the N-th connection of each.
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "vz/core/private_from_start.h"
#include "vz/core/private_process.h"
#include "vz/core/server_connect.h"
#include "vz/engine/frame.h"
#include "vz/engine/neighbours.h"
#include "vz/engine/vcam_feeder.h"
#include "vz/mic/broker_client.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  if (!vz::core::keep_process_private()) return 3;
  std::printf("private\n");
  std::fflush(stdout);
  vz_mic_set_connect_hooks(vz::core::connect_to_server_hook, vz::core::release_server_hook);
  const vz::engine::VcamNeighbour camera = vz::engine::vcam_neighbour({argv[2]});
  const auto picture = std::make_shared<const vz::engine::Frame>(
      std::vector<uint8_t>(std::size_t{vz::engine::kSinkWidth} * vz::engine::kSinkHeight * 4, 128),
      vz::engine::kSinkWidth, vz::engine::kSinkHeight, 4);
  MicRing* ring = nullptr;
  uint32_t port = 0;
  std::unique_ptr<vz::engine::VcamSink> sink;
  int brokers = 0, cameras = 0;
  for (;;) {
    if (port == 0 || !vz_mic_broker_alive(port)) {
      vz_mic_disconnect(ring, port);
      ring = nullptr;
      port = 0;
      if (vz_mic_connect_to(argv[1], VZ_MIC_ROLE_WRITER, 500, &ring, &port) == 0) std::printf("broker %d\n", ++brokers);
    }
    if (!sink) {
      auto opened = camera.open_sink();
      if (opened) {
        sink = std::move(*opened);
        std::printf("camera %d\n", ++cameras);
      }
    }
    if (sink && sink->write(picture) == vz::engine::SinkWrite::kGone) sink.reset();
    std::fflush(stdout);
    usleep(10'000);
  }
}
