#include "bench_road.h"

#include <memory>

namespace vz::road {

using namespace std::chrono_literals;

Road* road_once(std::string& error) {
  static std::unique_ptr<Road> road;
  static std::string failure;
  static bool tried = false;
  if (!tried) {
    tried = true;
    auto started = Road::start(RoadParts{VZ_BUILD_DIR, VZ_INSTALL_USER, VZ_SYSTEMCTL_STANDIN, VZ_VZCMD, VZ_VCAM_READ});
    if (started)
      road = std::move(*started);
    else
      failure = started.error();
  }
  error = failure;
  return road.get();
}

std::string sign_in_once(Road& road) {
  static bool signed_in = false;
  if (!signed_in) {
    if (auto out = road.sign_in("ada@example.org"); !out) return out.error();
    signed_in = true;
  }
  return "";
}

std::string run_with_look(Road& road, bool look, const std::vector<std::string>& extra) {
  road.stop_app();
  if (auto failed = sign_in_once(road); !failed.empty()) return failed;
  std::vector<std::string> lines = Road::look_commands(look);
  lines.insert(lines.end(), extra.begin(), extra.end());
  if (auto out = road.commands(lines); !out) return out.error();
  if (auto chosen = road.choose_video_camera(); !chosen) return chosen.error();
  if (auto started = road.start_app({"--service", road.service_url()}); !started) return started.error();
  // A call program reads from now on (the engine works only for a reader); the picture comes from
  // the video once ten frames in a row carry its numbers.
  if (auto watching = road.start_watch(); !watching) return watching.error();
  const bool live = wait_for(
      [&] {
        const std::vector<SeenFrame> seen = road.watched();
        std::size_t in_a_row = 0;
        for (const SeenFrame& frame : seen) in_a_row = frame.code < kVideoFrames ? in_a_row + 1 : 0;
        return in_a_row >= 10;
      },
      60s);
  return live ? "" : "no live frames: " + road.last_error();
}

}  // namespace vz::road
