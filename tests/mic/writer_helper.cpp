// mic_writer_helper: a stand-in for the app's writer side. Connects to the broker as a writer and
// writes a sine tone a fixed time ahead of now.
//   --service NAME   broker socket name in $XDG_RUNTIME_DIR (default: the product's)
//   --tone HZ        tone frequency (default 1000)
//   --rate HZ        ring rate (default 48000)
//   --ahead-ms MS    how far ahead of now the stream is written (default 35)
//   --ramp           a ramp instead of the tone: ring frame n holds ((n mod 2^23) + 1) / 2^24, so a
//                    reader can tell from every sample which ring frame it is
//   --once           write one 10 ms block ending ahead-ms from now, print "head N" and exit
//   --wait-ms MS     write nothing for this long once connected (a copy of the app whose
//                    microphone is still opening when it takes the ring)
//   --halt-after-ms A --halt-ms B
//                    A ms into the stream, write nothing for B ms (a program's stream halting
//                    while it starts up), then go on
//   --private        keep the process private as the app does (the broker checks the connect
//                    helper beside this program instead)
// Prints "result N" once connected (N the connection result; non-zero exits with status 2), then
// "writing" once 50 ms of stream are committed.
#include <time.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "mic_ramp.h"
#include "vz/core/private_process.h"
#include "vz/core/server_connect.h"
#include "vz/mic/broker_client.h"

int main(int argc, char** argv) {
  std::string service = VZ_MIC_SERVICE;
  double tone = 1000, ahead_ms = 35, wait_ms = 0, halt_after_ms = -1, halt_ms = 0;
  uint32_t rate = 48000;
  bool once = false, ramp = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const char* value = i + 1 < argc ? argv[i + 1] : "";
    if (arg == "--service")
      service = value, ++i;
    else if (arg == "--tone")
      tone = std::atof(value), ++i;
    else if (arg == "--rate")
      rate = uint32_t(std::atoi(value)), ++i;
    else if (arg == "--ahead-ms")
      ahead_ms = std::atof(value), ++i;
    else if (arg == "--wait-ms")
      wait_ms = std::atof(value), ++i;
    else if (arg == "--halt-after-ms")
      halt_after_ms = std::atof(value), ++i;
    else if (arg == "--halt-ms")
      halt_ms = std::atof(value), ++i;
    else if (arg == "--once")
      once = true;
    else if (arg == "--ramp")
      ramp = true;
    else if (arg == "--private") {
      if (!vz::core::keep_process_private()) return 3;
      vz_mic_set_connect_hooks(vz::core::connect_to_server_hook, vz::core::release_server_hook);
    }
  }
  MicRing* ring = nullptr;
  uint32_t port = 0;
  const int32_t result = vz_mic_connect_to(service.c_str(), VZ_MIC_ROLE_WRITER, 500, &ring, &port);
  std::printf("result %d\n", result);
  std::fflush(stdout);
  if (result != 0) return 2;
  auto pause = [](double ms) {
    const timespec wait{time_t(ms / 1000), long(std::fmod(ms, 1000.0) * 1e6)};
    nanosleep(&wait, nullptr);
  };
  if (wait_ms > 0) pause(wait_ms);

  MicRingWriter writer{ring, 0};
  const int64_t ahead = int64_t(ahead_ms * rate / 1000.0);
  const uint32_t block = rate / 100;
  std::vector<float> samples(block);
  auto fill = [&](int64_t from) {
    for (uint32_t i = 0; i < block; ++i) {
      const double t = double(from + i) / rate;
      samples[i] = ramp ? vz::mic::test::ramp_value(from + i)
                        : float(0.5 * std::sin(2.0 * M_PI * tone * std::fmod(t, 1.0)));
    }
  };
  if (once) {
    const int64_t now = vz_mic_frame_at(vz_mic_host_ticks(), rate);
    fill(now + ahead - block);
    std::printf("head %lld\n", (long long)vz_mic_write(&writer, rate, now + ahead - block, samples.data(), block, now));
    return 0;
  }
  int64_t written = 0;
  bool announced = false;
  const uint64_t began = vz_mic_host_ticks();
  for (;;) {
    if (halt_after_ms >= 0 && double(vz_mic_host_ticks() - began) / 1e6 >= halt_after_ms) {
      pause(halt_ms);
      halt_after_ms = -1;
    }
    const int64_t now = vz_mic_frame_at(vz_mic_host_ticks(), rate);
    // Start, or start a new run once the stream lies further behind than the ring keeps readable. A
    // writer that woke late, even past its lead, goes on where it stopped, as the app's writer puts
    // every block at its own time: readers lag behind now by their own buffer (PipeWire's source by
    // some 60 ms), so what they have not read yet still reaches them, where jumping to the lead
    // would cut a gap into the stream at every wake-up later than the lead.
    if (written < now + ahead + block - VZ_MIC_WINDOW) written = now + ahead;
    while (written < now + ahead + block) {
      fill(written);
      written = vz_mic_write(&writer, rate, written, samples.data(), block, now);
      if (written == 0) return 3;
    }
    // Announced once 50 ms of stream are committed, so a reader finds whole blocks behind head.
    if (!announced && ring->head - ring->start >= int64_t(rate / 20)) {
      std::printf("writing\n");
      std::fflush(stdout);
      announced = true;
    }
    timespec pause{0, 5 * 1000 * 1000};
    nanosleep(&pause, nullptr);
  }
}
