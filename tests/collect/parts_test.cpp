#include "vz/collect/upload/parts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "recording_fixture.h"
#include "track_fixture.h"
#include "vz/collect/cloud/cloud.h"
#include "vz/collect/cloud/transfer.h"
#include "vz/collect/places/place_embed.h"
#include "vz/core/atomic_write.h"
#include "vz/test/temp_dir.h"

namespace vz::collect {
namespace {

namespace fs = std::filesystem;
using vz::test::read_text;
using vz::test::write_text;

core::Json part_doc(std::uint64_t part, bool last, const std::string& recording = "R") {
  core::Json doc = test::segments_doc({{"talk", 0.0, 10.0, {"talking"}}});
  doc["tag"] = "guided";
  doc["recording"] = recording;
  doc["part"] = part;
  doc["last"] = last;
  return doc;
}

void write_doc(const fs::path& file, const core::Json& doc) {
  ASSERT_TRUE(core::write_atomic(file, core::to_pretty_json(doc), 0644, false));
}

class PartsTest : public testing::Test {
 protected:
  PartsTest() {
    cloud_ = Cloud::open_for_tests("http://127.0.0.1:1", dir_.path() / "data", CloudLimits{});
    uploader_ = std::make_shared<Uploader>(cloud_);
    uploader_->root = dir_.path() / "recordings";
    fs::create_directories(uploader_->root);
  }

  // A part folder with segments.json and a 300-frame track.json.
  fs::path write_part(const std::string& name, const core::Json& doc) {
    const fs::path folder = uploader_->root / name;
    fs::create_directories(folder);
    write_doc(folder / "segments.json", doc);
    EXPECT_TRUE(test::steady_track(300).save(folder / "track.json"));
    return folder;
  }

  vz::test::TempDir dir_;
  std::shared_ptr<Cloud> cloud_;
  std::shared_ptr<Uploader> uploader_;
};

TEST(PartDocumentNumber, OnlyDecimalNumbersOfSixtyFourBits) {
  const std::vector<std::pair<const char*, std::optional<std::uint64_t>>> cases = {
      {"3.segments.json", 3},
      {"+3.segments.json", 3},
      {"007.segments.json", 7},
      {"18446744073709551615.segments.json", UINT64_MAX},
      {"18446744073709551616.segments.json", std::nullopt},
      {"x.segments.json", std::nullopt},
      {"-1.segments.json", std::nullopt},
      {".segments.json", std::nullopt},
      {"+.segments.json", std::nullopt},
      {"3.track.json", std::nullopt},
      {"3 .segments.json", std::nullopt},
  };
  for (const auto& [entry, number] : cases) EXPECT_EQ(part_document_number(entry), number) << entry;
}

TEST(PartFolder, OnlyAPlainEntryNameBecomesAPath) {
  const fs::path root = "/r";
  EXPECT_EQ(part_folder(root, part_doc(1, false, "R"), "f"), fs::path("/r/tracks/R"));
  EXPECT_EQ(part_folder(root, core::Json::object(), "folder"), fs::path("/r/tracks/folder"));
  for (const std::string& bad : std::vector<std::string>{"../x", "", ".", "..", "a/b", std::string("a\0b", 3)}) {
    EXPECT_EQ(part_folder(root, part_doc(1, false, bad), "f"), std::nullopt) << bad;
  }
  EXPECT_EQ(segments_part(part_doc(4, false)), 4u);
  EXPECT_EQ(segments_part(*core::parse_json(R"({"part":-1})")), std::nullopt);
  EXPECT_EQ(segments_part(*core::parse_json(R"({"part":1.0})")), std::nullopt);
  EXPECT_EQ(segments_part(*core::parse_json(R"({"part":"1"})")), std::nullopt);
}

TEST_F(PartsTest, EarlierPartsKeepTheirDocumentsAndTheLastPartRemovesThem) {
  const fs::path& root = uploader_->root;
  const fs::path part2 = write_part("p2", part_doc(2, false));
  keep_part_documents(root, part2, part_doc(2, false));
  EXPECT_EQ(read_text(root / "tracks/R/2.segments.json"), read_text(part2 / "segments.json"));
  EXPECT_EQ(read_text(root / "tracks/R/2.track.json"), read_text(part2 / "track.json"));

  // Without a track only the document is kept; a part again overwrites its own copies.
  const fs::path part3 = write_part("p3", part_doc(3, false));
  fs::remove(part3 / "track.json");
  keep_part_documents(root, part3, part_doc(3, false));
  EXPECT_TRUE(fs::exists(root / "tracks/R/3.segments.json"));
  EXPECT_FALSE(fs::exists(root / "tracks/R/3.track.json"));

  const fs::path last = write_part("p4", part_doc(4, true));
  keep_part_documents(root, last, part_doc(4, true));
  EXPECT_FALSE(fs::exists(root / "tracks"));

  // Without a recording name or a part number nothing is kept.
  core::Json nameless = part_doc(5, false);
  nameless.erase("recording");
  keep_part_documents(root, part2, nameless);
  core::Json numberless = part_doc(5, false);
  numberless.erase("part");
  keep_part_documents(root, part2, numberless);
  EXPECT_FALSE(fs::exists(root / "tracks"));
}

TEST_F(PartsTest, ARecordingNameThatClimbsOutTouchesNoFolder) {
  const fs::path& root = uploader_->root;
  fs::create_directories(root / "x");
  write_text(root / "x/keep.txt", "mine");
  fs::create_directories(root / "tracks");
  const fs::path part = write_part("p", part_doc(2, false, "../x"));
  keep_part_documents(root, part, part_doc(2, false, "../x"));
  EXPECT_FALSE(fs::exists(root / "x/2.segments.json"));
  keep_part_documents(root, part, part_doc(2, true, "../x"));
  EXPECT_EQ(read_text(root / "x/keep.txt"), "mine");
  EXPECT_TRUE(fs::exists(root / "tracks"));

  // The last part of such a recording is selected from itself alone.
  const fs::path last = write_part("last", part_doc(3, true, "../x"));
  write_doc(root / "x/1.segments.json", part_doc(1, false, "../x"));
  testing::internal::CaptureStderr();
  ASSERT_TRUE(select_last_part(*uploader_, last, "last", part_doc(3, true, "../x"), RecordingKind::kGuided));
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(err.starts_with("vz-collect: ../x: ") && err.ends_with(" windows over 1 parts\n")) << err;
}

TEST_F(PartsTest, TheLastPartSelectsOverTheEarlierPartsBelowIt) {
  const fs::path& root = uploader_->root;
  fs::create_directories(root / "tracks/R");
  for (std::uint64_t n : {0, 1, 3}) {
    write_doc(root / "tracks/R" / (std::to_string(n) + ".segments.json"), part_doc(n, false));
    ASSERT_TRUE(test::steady_track(300).save(root / "tracks/R" / (std::to_string(n) + ".track.json")));
  }
  write_doc(root / "tracks/R/+2.segments.json", part_doc(2, false));  // part 2, without a track
  write_doc(root / "tracks/R/4.segments.json", part_doc(4, false));   // not below the last part
  write_doc(root / "tracks/R/9.segments.json", part_doc(9, false));
  write_text(root / "tracks/R/x.segments.json", "{}");
  write_text(root / "tracks/R/5.segments.json", "not json");

  const auto parts = earlier_parts(root / "tracks/R", 4);
  std::vector<std::uint64_t> numbers;
  for (const SelectPart& part : parts) numbers.push_back(part.number);
  EXPECT_EQ(numbers, (std::vector<std::uint64_t>{0, 1, 2, 3}));
  EXPECT_FALSE(parts[2].track);
  EXPECT_EQ(parts[2].seconds, 10.0);  // from its first segment
  EXPECT_EQ(parts[0].seconds, 10.0);  // 300 frames at 30 fps

  const fs::path last = write_part("p4", part_doc(4, true));
  testing::internal::CaptureStderr();
  ASSERT_TRUE(select_last_part(*uploader_, last, "p4", part_doc(4, true), RecordingKind::kGuided));
  const std::string err = testing::internal::GetCapturedStderr();
  const auto windows = Windows::read(last);
  ASSERT_TRUE(windows);
  EXPECT_EQ(windows->recording, "R");
  EXPECT_EQ(windows->kind, RecordingKind::kGuided);
  EXPECT_NE(err.find("vz-collect: R: " + std::to_string(windows->windows.size()) + " windows over 5 parts\n"),
            std::string::npos)
      << err;
  for (const Window& window : windows->windows) EXPECT_LE(window.part, 4u) << window.id;

  // A selection that exists is not made again; a part that isn't the last makes none.
  write_text(last / "windows.json", "kept");
  ASSERT_TRUE(select_last_part(*uploader_, last, "p4", part_doc(4, true), RecordingKind::kGuided));
  EXPECT_EQ(read_text(last / "windows.json"), "kept");
  const fs::path middle = write_part("p3", part_doc(3, false));
  ASSERT_TRUE(select_last_part(*uploader_, middle, "p3", part_doc(3, false), RecordingKind::kGuided));
  EXPECT_FALSE(fs::exists(middle / "windows.json"));
}

TEST_F(PartsTest, APartWithoutANumberIsSelectedAsPartZeroAlone) {
  write_doc(uploader_->root / "tracks/R/0.segments.json", part_doc(0, false));  // folder missing: skipped
  fs::create_directories(uploader_->root / "tracks/R");
  write_doc(uploader_->root / "tracks/R/0.segments.json", part_doc(0, false));
  core::Json doc = part_doc(0, true);
  doc.erase("part");
  const fs::path last = write_part("p", doc);
  testing::internal::CaptureStderr();
  ASSERT_TRUE(select_last_part(*uploader_, last, "p", doc, RecordingKind::kOnboard));
  EXPECT_NE(testing::internal::GetCapturedStderr().find("windows over 1 parts"), std::string::npos);
}

TEST_F(PartsTest, PlaceSamplesOfAPartGoIntoItsTrackAndPlaceJpg) {
  const fs::path folder = uploader_->root / "p";
  test::write_fixture_recording(folder, test::FixtureRecording{.frames = 60});
  const std::string before = read_text(folder / "track.json");
  // No place model yet: nothing changes.
  sample_part_places(*uploader_, folder);
  EXPECT_EQ(read_text(folder / "track.json"), before);
  EXPECT_FALSE(fs::exists(folder / "place.jpg"));

  auto options = vz::ort::SessionOptions::create();
  auto session = vz::ort::Session::create(fs::path(VZ_TEST_MODELS_DIR) / "place" / "place_standin.onnx", *options);
  ASSERT_TRUE(session) << session.error().message;
  uploader_->set_place_model(make_place_model(std::move(*session)));
  sample_part_places(*uploader_, folder);
  auto track = Track::load(folder / "track.json");
  ASSERT_TRUE(track) << track.error();
  ASSERT_TRUE(track->place);
  EXPECT_EQ(track->place->model, kPlaceModel);
  EXPECT_FALSE(track->place->samples.empty());
  EXPECT_TRUE(read_text(folder / "place.jpg").starts_with("\xff\xd8"));

  // A track without its video: nothing stored.
  fs::remove(folder / "place.jpg");
  ASSERT_TRUE(test::steady_track(60).save(folder / "track.json"));
  fs::remove(folder / "raw.mp4");
  sample_part_places(*uploader_, folder);
  EXPECT_FALSE(fs::exists(folder / "place.jpg"));
  EXPECT_FALSE(Track::load(folder / "track.json")->place);
}

}  // namespace
}  // namespace vz::collect
