// The uploader's candidates: which folders, in which order, and the refused folders' pruning.
#include "vz/collect/upload/recording_dirs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "vz/collect/upload/upload_progress.h"
#include "vz/test/temp_dir.h"

namespace {

using vz::collect::RecordingDir;
namespace fs = std::filesystem;

class RecordingDirs : public ::testing::Test {
 protected:
  fs::path root() const { return dir_.path(); }

  // A folder with the named files; segments.json gets `segments`.
  fs::path folder(const std::string& name, std::initializer_list<const char*> files,
                  const std::string& segments = "{}") {
    const fs::path f = root() / name;
    fs::create_directories(f);
    for (const char* file : files) std::ofstream(f / file) << (std::string(file) == "segments.json" ? segments : "x");
    return f;
  }

  std::vector<std::string> names() const {
    std::vector<vz::collect::PartMeta> parts = vz::collect::load_parts(root());
    std::vector<vz::collect::PartMeta> unfinished;
    for (const auto& p : parts) {
      if (!p.finished) unfinished.push_back(p);
    }
    std::vector<RecordingDir> found = vz::collect::scan_recordings(root(), parts, unfinished);
    std::sort(found.begin(), found.end());
    std::vector<std::string> out;
    for (const RecordingDir& d : found) out.push_back(d.path.filename().string());
    return out;
  }

  vz::test::TempDir dir_;
};

TEST_F(RecordingDirs, CandidatesComeKindFirstThenOldestThenSequenceThenPart) {
  folder("20250302-090000_auto", {"segments.json", "raw.mp4"});
  folder("20250301-090000_auto", {"segments.json", "raw.mp4"});
  folder("20250301-090000-2_auto", {"segments.json", "raw.mp4"});
  folder("20250301-090000-10_auto", {"segments.json", "raw.mp4"});
  folder("20250303-090000_guided", {"segments.json", "raw.mp4"});
  folder("20250304-090000_onboard", {"segments.json", "raw.mp4"});
  // Parts of one recording sort by their part number, under the recording's own stamp.
  folder("20250305-100000_guided", {"segments.json", "raw.mp4"},
         R"({"recording": "20250301-080000_guided", "part": 2})");
  folder("20250305-090000_guided", {"segments.json", "raw.mp4"},
         R"({"recording": "20250301-080000_guided", "part": 1})");
  EXPECT_EQ(names(),
            (std::vector<std::string>{"20250304-090000_onboard", "20250305-090000_guided", "20250305-100000_guided",
                                      "20250303-090000_guided", "20250301-090000_auto", "20250301-090000-2_auto",
                                      "20250301-090000-10_auto", "20250302-090000_auto"}));
}

TEST_F(RecordingDirs, OnlyFinishedFoldersWithVideoOrSelectionAndNotRefused) {
  folder("20250301-090000_auto", {"segments.json", "windows.json"});          // prepared: a candidate
  folder("20250301-090100_auto", {"segments.json"});                          // nothing to send
  folder("20250301-090200_auto", {"raw.mp4"});                                // not finished
  fs::create_directories(root() / "20250301-090300_auto" / "segments.json");  // a folder, not a file
  std::ofstream(root() / "20250301-090300_auto" / "raw.mp4") << "x";
  folder("not-a-recording_auto", {"segments.json", "raw.mp4"});
  const fs::path refused = folder("20250301-090400_auto", {"segments.json", "windows.json"});
  vz::collect::Progress p;
  p.rejected = "no";
  ASSERT_TRUE(p.save(refused));
  EXPECT_EQ(names(), std::vector<std::string>{"20250301-090000_auto"});
}

TEST_F(RecordingDirs, LaterPartsWaitWhileAnEarlierPartIsUnfinished) {
  folder("20250301-090000_onboard", {"recording.json", "raw.mp4"});
  std::ofstream(root() / "20250301-090000_onboard" / "recording.json")
      << R"({"meta": {"recording": "R", "part": 1}, "frames": 1, "last_ms": 0, "at": "x"})";
  folder("20250301-090100_onboard", {"segments.json", "raw.mp4"}, R"({"recording": "R", "part": 2})");
  folder("20250301-090200_onboard", {"segments.json", "raw.mp4"}, R"({"recording": "R", "part": 3})");
  folder("20250301-090300_onboard", {"segments.json", "raw.mp4"}, R"({"recording": "S", "part": 2})");
  EXPECT_EQ(names(), std::vector<std::string>{"20250301-090300_onboard"});
  // The first part finished: all three go, in order.
  std::ofstream(root() / "20250301-090000_onboard" / "segments.json") << R"({"recording": "R", "part": 1})";
  EXPECT_EQ(names(), (std::vector<std::string>{"20250301-090000_onboard", "20250301-090100_onboard",
                                               "20250301-090200_onboard", "20250301-090300_onboard"}));
}

TEST_F(RecordingDirs, KindByTheTextAfterTheLastUnderscore) {
  using vz::collect::RecordingKind;
  EXPECT_EQ(vz::collect::recording_kind("/r/20250301-090000_onboard"), RecordingKind::kOnboard);
  EXPECT_EQ(vz::collect::recording_kind("/r/20250301-090000_x_guided"), RecordingKind::kGuided);
  EXPECT_EQ(vz::collect::recording_kind("/r/20250301-090000_guided_x"), RecordingKind::kCollect);
  EXPECT_EQ(vz::collect::recording_kind("/r/guided"), RecordingKind::kGuided);
  EXPECT_EQ(vz::collect::recording_kind(""), RecordingKind::kCollect);
}

TEST_F(RecordingDirs, PruningKeepsTheThreeRecordsAndNeverReachesOutside) {
  const fs::path f = folder("20250301-090000_auto", {"segments.json", "windows.json", "raw.mp4", "place.jpg"});
  vz::collect::Progress p;
  p.rejected = "no";
  ASSERT_TRUE(p.save(f));
  fs::create_directories(f / "clips" / "deep");
  std::ofstream(f / "clips" / "deep" / "01.mp4") << "x";
  const fs::path outside = root() / "outside";
  fs::create_directories(outside);
  std::ofstream(outside / "keep.txt") << "mine";
  fs::create_directory_symlink(outside, f / "link-to-folder");
  fs::create_symlink(outside / "keep.txt", f / "link-to-file");
  fs::create_symlink(root() / "nowhere", f / "dangling");
  ASSERT_TRUE(vz::collect::is_refused(f));

  vz::collect::prune_refused(f);
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(f)) left.push_back(entry.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"segments.json", "upload.json", "windows.json"}));
  EXPECT_TRUE(fs::exists(outside / "keep.txt")) << "a link loses only itself";
  EXPECT_TRUE(vz::collect::is_refused(f));
}

}  // namespace
