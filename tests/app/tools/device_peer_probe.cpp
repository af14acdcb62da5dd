// device-peer-probe: asks the program's two devices for what only the app may do, as the app
// would. Copied into an install's version folder as bin/vesmor it stands for the installed app.
//   device-peer-probe camera          start the camera's sink; prints "camera N" (N the status, 0: started,
//                                     -1: no answer)
//   device-peer-probe mic SERVICE     connect to the broker socket SERVICE as the ring's writer;
//                                     prints "mic N" (N the connection result, 0: given the ring)
// Exits 0 when the device said yes, 1 when it said no, 2 on a usage error or no device.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "vz/core/paths.h"
#include "vz/mic/broker_client.h"
#include "vz/vcam/client.h"
#include "vz/vcam/protocol.h"

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "camera") == 0) {
    auto runtime = vz::core::runtime_dir();
    if (!runtime) return 2;
    auto connection = vz::vcam::Connection::connect(*runtime / vz::vcam::kSocketName);
    if (!connection) return 2;
    const auto started = connection->start_stream(vz::vcam::kSinkStreamObject);
    const int status = started ? 0 : started.error().status != 0 ? started.error().status : -1;
    std::printf("camera %d\n", status);
    return status == 0 ? 0 : 1;
  }
  if (argc == 3 && std::strcmp(argv[1], "mic") == 0) {
    MicRing* ring = nullptr;
    uint32_t port = 0;
    const int32_t result = vz_mic_connect_to(argv[2], VZ_MIC_ROLE_WRITER, 500, &ring, &port);
    std::printf("mic %d\n", int(result));
    if (result == 0) vz_mic_disconnect(ring, port);
    return result == 0 ? 0 : result == -2 ? 1 : 2;
  }
  std::fprintf(stderr, "usage: device-peer-probe camera | mic SERVICE\n");
  return 2;
}
