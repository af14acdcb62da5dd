#pragma once
// Tracks for the selection's tests: n frames at 30 fps of a steady, frontal, well-lit face, which
// a test then changes frame by frame.
#include <cstdint>

#include "vz/collect/recorder/track.h"
#include "vz/core/json.h"

namespace vz::collect::test {

// Every frame: face seen, head box [0.3, 0.2, 0.7, 0.8], yaw and pitch 0, face_h 0.3, face_luma
// 0.5, bg_luma 0.4, motion 0.1, centre (0.5, 0.5); pts i * 1000 / fps ms; no hand column.
Track steady_track(std::uint64_t n, double fps = 30);

// Clears frame i as the recorder stores a frame without a row.
void drop_row(Track& track, std::size_t i);

// A segments document with one segment per (name, start, end, bins).
struct SegmentDef {
  const char* name;
  double start;
  double end;
  std::vector<const char*> bins;
};
core::Json segments_doc(const std::vector<SegmentDef>& segments);

}  // namespace vz::collect::test
