#include "engine_fixtures.h"

#include <algorithm>
#include <cmath>
#include <fstream>

#include "vz/core/canonical_face_data.h"
#include "vz/core/process.h"

namespace vz::engine::test {

Frame uniform_frame(uint64_t width, uint64_t height, uint64_t channels, std::array<uint8_t, 3> rgb) {
  Frame f(std::vector<uint8_t>(width * height * channels, 255), width, height, channels);
  for (size_t p = 0; p < width * height; ++p) std::copy(rgb.begin(), rgb.end(), f.pixels.begin() + p * channels);
  return f;
}

FaceLandmarks canonical_landmarks(float cx, float cy, float width) {
  const auto& pts = vz::core::kCanonicalPoints;
  float xmin = pts[0][0], xmax = xmin, ymin = -pts[0][1], ymax = ymin;
  for (const auto& p : pts) {
    xmin = std::min(xmin, p[0]), xmax = std::max(xmax, p[0]);
    ymin = std::min(ymin, -p[1]), ymax = std::max(ymax, -p[1]);
  }
  const float k = width / (xmax - xmin);
  const float mx = (xmin + xmax) / 2, my = (ymin + ymax) / 2;
  FaceLandmarks lm;
  lm.points.resize(kLandmarkValues);
  for (size_t i = 0; i < pts.size(); ++i) {
    lm.points[2 * i] = cx + k * (pts[i][0] - mx);
    lm.points[2 * i + 1] = cy + k * (-pts[i][1] - my);
  }
  size_t next = 468;
  for (auto [a, b] : {std::pair<size_t, size_t>{33, 133}, {263, 362}}) {
    const float ex = (lm.x(a) + lm.x(b)) / 2, ey = (lm.y(a) + lm.y(b)) / 2;
    const float r = 0.15f * std::hypot(lm.x(a) - lm.x(b), lm.y(a) - lm.y(b));
    const float offsets[5][2] = {{0, 0}, {r, 0}, {0, -r}, {-r, 0}, {0, r}};
    for (const auto& o : offsets) {
      lm.points[2 * next] = ex + o[0];
      lm.points[2 * next + 1] = ey + o[1];
      ++next;
    }
  }
  return lm;
}

void paint_polygon(Frame& frame, std::span<const std::array<float, 2>> polygon, std::array<uint8_t, 3> rgb) {
  for (uint64_t y = 0; y < frame.height; ++y) {
    const float yc = y + 0.5f;
    for (uint64_t x = 0; x < frame.width; ++x) {
      const float xc = x + 0.5f;
      bool inside = false;
      for (size_t i = 0, j = polygon.size() - 1; i < polygon.size(); j = i++) {
        const auto& a = polygon[i];
        const auto& b = polygon[j];
        if ((a[1] > yc) != (b[1] > yc) && xc < (b[0] - a[0]) * (yc - a[1]) / (b[1] - a[1]) + a[0]) inside = !inside;
      }
      if (inside) std::copy(rgb.begin(), rgb.end(), frame.pixels.begin() + (y * frame.width + x) * frame.channels);
    }
  }
}

void paint_rect(Frame& frame, float x0, float y0, float x1, float y1, std::array<uint8_t, 3> rgb) {
  const std::array<std::array<float, 2>, 4> poly = {{{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}};
  paint_polygon(frame, poly, rgb);
}

}  // namespace vz::engine::test

namespace vz::engine::test {

std::string make_video(const std::filesystem::path& file, const std::string& source, int frames) {
  auto run = core::run_capture({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i", source,
                                "-frames:v", std::to_string(frames), "-c:v", "ffv1", file.string()});
  if (!run) return run.error().detail;
  if (!run->status.success()) return "ffmpeg failed: " + run->err;
  return {};
}

std::vector<pid_t> threads_named(std::string_view name) {
  std::vector<pid_t> found;
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
    std::ifstream comm(task.path() / "comm");
    std::string seen;
    // A thread that ended between the listing and the read has no name left to read.
    if (std::getline(comm, seen) && seen == name) found.push_back(std::stoi(task.path().filename().string()));
  }
  std::sort(found.begin(), found.end());
  return found;
}

}  // namespace vz::engine::test
