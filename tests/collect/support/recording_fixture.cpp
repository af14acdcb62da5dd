#include "recording_fixture.h"

#include <gtest/gtest.h>

#include <cmath>

#include "media.h"
#include "track_fixture.h"
#include "vz/collect/media/writer.h"
#include "vz/core/atomic_write.h"

namespace vz::collect::test {

double fixture_frame_ms(std::uint64_t i) { return std::round(static_cast<double>(i) * 1000.0 / 30.0); }

Track write_fixture_video(const std::filesystem::path& folder, const FixtureRecording& recording) {
  std::filesystem::create_directories(folder);
  Track track = steady_track(recording.frames);
  track.w = recording.width;
  track.h = recording.height;
  auto writer = Writer::create(folder / "raw.mp4", recording.width, recording.height, 30,
                               WriterConfig{recording.width * recording.height * 3, 30, false});
  EXPECT_TRUE(writer) << writer.error();
  if (!writer) return track;
  for (std::uint64_t i = 0; i < recording.frames; ++i) {
    track.cols.pts_ms[i] = fixture_frame_ms(i);
    if (recording.missing.contains(i)) continue;
    auto appended = writer->append(barcode_frame(recording.width, recording.height, static_cast<std::uint32_t>(i)),
                                   static_cast<std::int64_t>(fixture_frame_ms(i)));
    EXPECT_TRUE(appended && *appended);
  }
  auto finished = std::move(*writer).finish();
  EXPECT_TRUE(finished) << finished.error();
  return track;
}

void expect_whole_clip(const std::filesystem::path& clip, std::uint64_t first_frame) {
  SCOPED_TRACE(clip.string());
  constexpr std::uint64_t kFrames = 121;
  const auto probe = lines_of(
      ffprobe({"-select_streams", "v", "-show_entries", "frame=key_frame,pts", "-of", "default=nw=1:nk=1"}, clip));
  ASSERT_EQ(probe.size(), 2 * kFrames);
  for (std::uint64_t k = 0; k < kFrames; ++k) {
    EXPECT_EQ(probe[2 * k], "1") << k;
    const auto pts = static_cast<long>(fixture_frame_ms(first_frame + k) - fixture_frame_ms(first_frame));
    EXPECT_EQ(probe[2 * k + 1], std::to_string(pts)) << k;
  }
  const auto codes = read_barcodes(clip, 320, 240);
  ASSERT_EQ(codes.size(), kFrames);
  for (std::uint64_t k = 0; k < kFrames; ++k) EXPECT_EQ(codes[k], first_frame + k);
}

core::Json fixture_segments(double seconds) {
  core::Json doc = segments_doc({{"call", 0.0, seconds, {}}});
  doc["tag"] = "auto";
  doc["started"] = "2026-03-17T09:15:00";
  doc["run"] = "run-1";
  doc["duration_s"] = seconds;
  return doc;
}

Track write_fixture_recording(const std::filesystem::path& folder, const FixtureRecording& recording) {
  Track track = write_fixture_video(folder, recording);
  EXPECT_TRUE(track.save(folder / "track.json"));
  const double seconds = static_cast<double>(recording.frames) / 30.0;
  EXPECT_TRUE(
      core::write_atomic(folder / "segments.json", core::to_pretty_json(fixture_segments(seconds)), 0644, false));
  return track;
}

}  // namespace vz::collect::test
