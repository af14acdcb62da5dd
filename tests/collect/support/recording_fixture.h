#pragma once
// Recording folders for the preparation's tests: raw.mp4 written with the recorder's writer (each
// frame carries its index as a barcode), track.json from steady_track with the file's times, and
// segments.json of one call segment.
#include <cstdint>
#include <filesystem>
#include <set>

#include "vz/collect/recorder/track.h"
#include "vz/core/json.h"

namespace vz::collect::test {

struct FixtureRecording {
  std::uint64_t frames = 300;
  std::uint32_t width = 320;
  std::uint32_t height = 240;
  std::set<std::uint64_t> missing;  // frames the track has but raw.mp4 lacks
};

// Frame i's time in whole ms at 30 fps, as the writer stores it.
double fixture_frame_ms(std::uint64_t i);

// Writes <folder>/raw.mp4 and returns the matching track (not saved).
Track write_fixture_video(const std::filesystem::path& folder, const FixtureRecording& recording);

// The folder of a finished call recording: raw.mp4, track.json and segments.json (one "call"
// segment over the whole track, "started" 2026-03-17T09:15:00, "run" "run-1").
Track write_fixture_recording(const std::filesystem::path& folder, const FixtureRecording& recording);

// Checks a clip cut from a fixture recording (320 x 240) from frame `first_frame` on: 121 frames,
// every one a key frame, times from 0 in ms, and the recording's barcodes in order.
void expect_whole_clip(const std::filesystem::path& clip, std::uint64_t first_frame);

// The segments document write_fixture_recording writes.
core::Json fixture_segments(double seconds);

}  // namespace vz::collect::test
