#include "track_fixture.h"

namespace vz::collect::test {

Track steady_track(std::uint64_t n, double fps) {
  Track t;
  t.fps = fps;
  t.w = 1280;
  t.h = 720;
  t.n = n;
  TrackCols& c = t.cols;
  for (std::uint64_t i = 0; i < n; ++i) {
    c.pts_ms.push_back(static_cast<double>(i) * 1000.0 / fps);
    c.head.push_back(std::array<double, 4>{0.3, 0.2, 0.7, 0.8});
    c.head_p.push_back(0.9);
    c.crop_x.push_back(std::nullopt);
    c.fade.push_back(std::nullopt);
    c.face.push_back(true);
    c.yaw.push_back(0.0);
    c.pitch.push_back(0.0);
    c.roll.push_back(0.0);
    c.face_h.push_back(0.3);
    c.cx.push_back(0.5);
    c.cy.push_back(0.5);
    c.face_luma.push_back(0.5);
    c.bg_luma.push_back(0.4);
    c.motion.push_back(0.1);
  }
  return t;
}

void drop_row(Track& t, std::size_t i) {
  TrackCols& c = t.cols;
  c.head[i].reset();
  c.head_p[i].reset();
  c.face[i] = false;
  c.yaw[i].reset();
  c.pitch[i].reset();
  c.roll[i].reset();
  c.face_h[i] = c.cx[i] = c.cy[i] = c.bg_luma[i] = c.motion[i] = 0;
  c.face_luma[i].reset();
}

core::Json segments_doc(const std::vector<SegmentDef>& segments) {
  core::Json list = core::Json::array();
  for (const SegmentDef& s : segments) {
    core::Json bins = core::Json::array();
    for (const char* bin : s.bins) bins.push_back(bin);
    list.push_back(core::Json{{"name", s.name}, {"start", s.start}, {"end", s.end}, {"bins", std::move(bins)}});
  }
  return core::Json{{"segments", std::move(list)}};
}

}  // namespace vz::collect::test
