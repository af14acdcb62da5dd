// The place samples of a recording: which frames are sampled, the block and thumbnail made from a
// barcoded recording with the stand-in place model, and the thumbnail's painting-out.
#include "vz/collect/places/place_samples.h"

#include <gtest/gtest.h>

#include <cmath>

#include "media.h"
#include "vz/collect/cloud/transfer.h"
#include "vz/collect/media/writer.h"
#include "vz/collect/places/filled_line.h"
#include "vz/test/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace vz::collect;
using Head = std::optional<std::array<double, 4>>;

constexpr std::array<double, 4> kHead{0.40, 0.25, 0.60, 0.55};

// A track of n frames at `fps`: rows with a head box where `head` says so, plain present rows
// where `present` says so, absent rows elsewhere.
Track track_of(
    std::uint64_t n, double fps, const std::function<bool(std::uint64_t)>& head,
    const std::function<bool(std::uint64_t)>& present = [](std::uint64_t) { return false; }) {
  Track t;
  t.fps = fps;
  t.n = n;
  t.w = 640;
  t.h = 360;
  auto& c = t.cols;
  for (std::uint64_t f = 0; f < n; ++f) {
    c.pts_ms.push_back(static_cast<double>(f) * 1000.0 / std::max(fps, 1.0));
    c.head.push_back(head(f) ? Head(kHead) : std::nullopt);
    c.head_p.emplace_back();
    c.crop_x.emplace_back();
    c.fade.emplace_back();
    c.face.push_back(false);
    c.yaw.emplace_back();
    c.pitch.emplace_back();
    c.roll.emplace_back();
    c.face_h.push_back(0);
    c.cx.push_back(0);
    c.cy.push_back(0);
    c.face_luma.emplace_back();
    c.bg_luma.push_back(present(f) ? 0.4 : 0.0);
    c.motion.push_back(0);
  }
  return t;
}

std::shared_ptr<const PlaceModel> standin() {
  auto options = vz::ort::SessionOptions::create();
  auto session = vz::ort::Session::create(fs::path(VZ_TEST_MODELS_DIR) / "place" / "place_standin.onnx", *options);
  EXPECT_TRUE(session) << session.error().message;
  return make_place_model(std::move(*session));
}

TEST(PlaceSampleFrames, WindowsOfFifteenSecondsAtMostForty) {
  const auto every = [](std::uint64_t) { return true; };
  std::vector<std::uint64_t> want;
  for (std::uint64_t w = 0; w < 80; w += 2) want.push_back(w * 450);
  EXPECT_EQ(place_sample_frames(track_of(36'000, 30, every)), want);

  EXPECT_EQ(place_sample_frames(track_of(400, 30, every)), std::vector<std::uint64_t>{0});
  EXPECT_EQ(place_sample_frames(track_of(40, 0, every)), (std::vector<std::uint64_t>{0, 15, 30}));

  // Heads only late in a window; a window of plain rows; a window of nothing.
  const auto head = [](std::uint64_t f) { return f == 20; };
  const auto present = [](std::uint64_t f) { return f == 17 || f == 18 || f == 33; };
  EXPECT_EQ(place_sample_frames(track_of(45, 1, head, present)), (std::vector<std::uint64_t>{20, 33}));
  EXPECT_TRUE(place_sample_frames(track_of(30, 1, [](std::uint64_t) { return false; })).empty());
}

class PlaceSamples : public testing::Test {
 protected:
  // A 640 x 360 recording whose frame k is shown at k * 100 ms.
  fs::path record(std::uint32_t frames) {
    const fs::path file = dir.path() / "raw.mp4";
    auto writer = Writer::create(file, 640, 360, 10, WriterConfig{640 * 360 * 10, 10, false});
    EXPECT_TRUE(writer) << writer.error();
    for (std::uint32_t k = 0; k < frames; ++k) {
      EXPECT_TRUE(writer->append(test::barcode_frame(640, 360, k), std::int64_t{k} * 100).value_or(false));
    }
    EXPECT_TRUE(std::move(*writer).finish());
    return file;
  }
  vz::test::TempDir dir;
  std::shared_ptr<const PlaceModel> model = standin();
};

bool baseline_jpeg(const std::vector<std::uint8_t>& jpeg, int width, int height) {
  for (std::size_t i = 0; i + 8 < jpeg.size(); ++i) {
    if (jpeg[i] != 0xFF) continue;
    if (jpeg[i + 1] == 0xC2) return false;
    if (jpeg[i + 1] == 0xC0) {
      return ((jpeg[i + 5] << 8) | jpeg[i + 6]) == height && ((jpeg[i + 7] << 8) | jpeg[i + 8]) == width;
    }
  }
  return false;
}

TEST_F(PlaceSamples, ARecordingGetsItsBlockAndThumbnail) {
  const fs::path video = record(400);  // 40 s at 10 fps: windows at frames 0, 150, 300
  Track track = track_of(
      400, 10, [](std::uint64_t f) { return f != 0; }, [](std::uint64_t) { return true; });
  track.cols.head[150] = std::array<double, 4>{0.6, 0.2, 0.4, 0.5};  // x1 <= x0
  auto jpeg = sample_places(model, video, track);
  ASSERT_TRUE(jpeg);
  EXPECT_TRUE(baseline_jpeg(*jpeg, 320, 180));
  ASSERT_TRUE(track.place);
  const PlaceBlock& block = *track.place;
  EXPECT_EQ(block.model, "dinov2s-bg-1");
  EXPECT_EQ(block.dim, 384u);
  ASSERT_EQ(block.samples.size(), 3u);
  EXPECT_EQ(block.samples[0].frame, 1u);  // the first head in the window
  EXPECT_EQ(block.samples[1].frame, 150u);
  EXPECT_EQ(block.samples[2].frame, 300u);
  for (const PlaceSample& s : block.samples) {
    ASSERT_EQ(s.fp.size(), 384u);
    for (float v : s.fp) EXPECT_EQ(v, std::round(v * 10000.0f) / 10000.0f);
    ASSERT_TRUE(s.person);
  }
  EXPECT_FALSE(block.samples[1].rgb) << "a head box with x1 <= x0 has no colours";
  ASSERT_TRUE(block.samples[0].rgb);
  for (float v : *block.samples[0].rgb) {
    EXPECT_GE(v, 0.0f);
    EXPECT_LE(v, 1.0f);
    EXPECT_NEAR(v * 1000.0f, std::round(v * 1000.0f), 1e-3f);
  }

  // Saved and read back, the block is the same; a second call leaves it alone.
  ASSERT_TRUE(track.save(dir.path() / "track.json"));
  auto loaded = Track::load(dir.path() / "track.json");
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(loaded->place, track.place);
  EXPECT_FALSE(sample_places(model, video, *loaded));
  EXPECT_EQ(loaded->place, track.place);
}

TEST_F(PlaceSamples, WithoutAHeadBoxTheBlockIsStoredWithoutAThumbnail) {
  const fs::path video = record(40);
  Track track = track_of(
      40, 10, [](std::uint64_t) { return false; }, [](std::uint64_t) { return true; });
  EXPECT_FALSE(sample_places(model, video, track));
  ASSERT_TRUE(track.place);
  ASSERT_EQ(track.place->samples.size(), 1u);
  EXPECT_FALSE(track.place->samples[0].person);
  EXPECT_FALSE(track.place->samples[0].rgb);
}

TEST_F(PlaceSamples, EarlyExitsLeaveTheTrackAlone) {
  const fs::path video = record(20);
  const Track plain = track_of(20, 10, [](std::uint64_t) { return true; });
  Track track = plain;
  EXPECT_FALSE(sample_places(std::shared_ptr<const PlaceModel>(), video, track));
  Uploader uploader(nullptr);
  EXPECT_FALSE(sample_places(uploader, video, track)) << "no model published yet";
  EXPECT_FALSE(sample_places(model, dir.path() / "missing.mp4", track));
  Track empty = track_of(0, 10, [](std::uint64_t) { return true; });
  EXPECT_FALSE(sample_places(model, video, empty));
  EXPECT_EQ(track, plain);
  EXPECT_EQ(empty.place, std::nullopt);

  // A file that isn't a video: the line, and nothing stored.
  vz::test::write_text(dir.path() / "bad.mp4", "not a video");
  testing::internal::CaptureStderr();
  EXPECT_FALSE(sample_places(model, dir.path() / "bad.mp4", track));
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("vz-collect: place samples of " + (dir.path() / "bad.mp4").string() + ": "), std::string::npos)
      << log;
  EXPECT_EQ(track, plain);

  uploader.set_place_model(model);
  EXPECT_TRUE(sample_places(uploader, video, track));
}

TEST(FilledLine, NearestFilledLineAndItsValues) {
  // Lines of one pixel; NaN marks an empty line.
  const auto picture = [](std::initializer_list<std::size_t> filled) {
    std::vector<float> p(10 * 3, std::nanf(""));
    for (std::size_t line : filled) std::fill_n(p.begin() + line * 3, 3, static_cast<float>(line * 10));
    return p;
  };
  EXPECT_EQ(nearest_filled_line(picture({3, 7}), 1, 0, 10, 5), 3u) << "equal distance: the lower line";
  EXPECT_EQ(nearest_filled_line(picture({3, 6}), 1, 0, 10, 5), 6u);
  EXPECT_EQ(nearest_filled_line(picture({3, 6}), 1, 4, 6, 5), std::nullopt) << "outside the range";
  const auto none = picture({});
  EXPECT_EQ(nearest_filled_line(none, 1, 0, 10, 5), std::nullopt);
  EXPECT_EQ(filled_line_value(std::nullopt, none, 1, 2), 128.0f);
  EXPECT_EQ(filled_line_value(6, picture({6}), 1, 1), 60.0f);
}

TEST(PlaceThumbnail, CoveredRowsCopyTheNearestRoomRowAndAllCoveredIsBlack) {
  // Every pixel of row r has the value r.
  std::vector<std::uint8_t> rows(320 * 180 * 3);
  for (std::size_t r = 0; r < 180; ++r) std::fill_n(rows.begin() + r * 960, 960, static_cast<std::uint8_t>(r));
  // A face 0.4 wide: the body box spans the frame from the chin (0.6) down, so rows 108 on are
  // covered whole and copy row 107.
  const auto filled = place_thumbnail(rows, {0.3, 0.5, 0.7, 0.6});
  ASSERT_EQ(filled.size(), rows.size());
  for (std::size_t r : {112u, 150u, 179u}) EXPECT_EQ(filled[(r * 320 + 10) * 3], 107) << r;
  EXPECT_EQ(filled[(20 * 320 + 160) * 3], 20) << "far from the person the room stays";

  const auto black = place_thumbnail(rows, {0.0, -1.0, 1.0, 0.0});
  EXPECT_TRUE(std::ranges::all_of(black, [](std::uint8_t v) { return v == 0; }));
}

}  // namespace
