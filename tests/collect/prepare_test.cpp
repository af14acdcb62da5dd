#include "vz/collect/upload/prepare.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <regex>
#include <thread>
#include <string>
#include <vector>

#include "media.h"
#include "recording_fixture.h"
#include "track_fixture.h"
#include "vz/collect/cloud/cloud.h"
#include "vz/collect/cloud/transfer.h"
#include "vz/collect/places/place_embed.h"
#include "vz/collect/select/windows.h"
#include "vz/collect/upload/clip_cutter.h"
#include "vz/collect/upload/collect_log.h"
#include "vz/collect/upload/stills.h"
#include "vz/collect/upload/uploader.h"
#include "vz/core/atomic_write.h"
#include "vz/test/temp_dir.h"

namespace vz::collect {
namespace {

namespace fs = std::filesystem;
using test::FixtureRecording;
using vz::test::read_text;
using vz::test::write_text;

constexpr const char* kName = "20260317-091500_auto";
// Wanted windows for the conditions a steady frontal face in even light gives.
constexpr const char* kCoverage =
    R"({"core":{"targets":{"front":50,"even":50,"talking":50},"have":{}},"place_centroids":[]})";

class PrepareTest : public testing::Test {
 protected:
  PrepareTest() {
    CloudLimits limits;
    cloud_ = Cloud::open_for_tests("http://127.0.0.1:1", dir_.path() / "data", limits);
    uploader_ = std::make_shared<Uploader>(cloud_);
    uploader_->root = dir_.path() / "recordings";
    folder_ = uploader_->root / kName;
    fs::create_directories(folder_);
    write_text(cloud_->coverage_file, kCoverage);
  }

  std::expected<void, UploadError> prepare() {
    auto segments = core::parse_json(read_text(folder_ / "segments.json"));
    EXPECT_TRUE(segments);
    return prepare_recording(*uploader_, folder_, kName, segments.value_or(core::Json::object()));
  }

  // Runs prepare() and gives what it printed.
  std::string prepare_quietly(std::expected<void, UploadError>& result) {
    testing::internal::CaptureStderr();
    result = prepare();
    return testing::internal::GetCapturedStderr();
  }

  std::optional<LogEntry> log_entry() const {
    for (const LogEntry& e : Log::load(uploader_->root)) {
      if (e.chunk == kName) return e;
    }
    return std::nullopt;
  }

  vz::test::TempDir dir_;
  std::shared_ptr<Cloud> cloud_;
  std::shared_ptr<Uploader> uploader_;
  fs::path folder_;
};

TEST_F(PrepareTest, ACallRecordingBecomesWholeClipsAStillLogEntryAndNoSourceFiles) {
  const Track track = test::write_fixture_recording(folder_, FixtureRecording{.frames = 600});
  fs::create_directories(folder_ / "audio");
  auto options = vz::ort::SessionOptions::create();
  auto session = vz::ort::Session::create(fs::path(VZ_TEST_MODELS_DIR) / "place" / "place_standin.onnx", *options);
  ASSERT_TRUE(session) << session.error().message;
  uploader_->set_place_model(make_place_model(std::move(*session)));
  std::expected<void, UploadError> result;
  const std::string err = prepare_quietly(result);
  ASSERT_TRUE(result) << result.error().display();

  const auto windows = Windows::read(folder_);
  ASSERT_TRUE(windows);
  ASSERT_FALSE(windows->windows.empty()) << err;
  for (const Window& window : windows->windows) {
    ASSERT_TRUE(window.clip);
    const fs::path clip = folder_ / *window.clip;
    test::expect_whole_clip(clip, window.start);
    auto clip_track = Track::load(clip_track_path(clip));
    ASSERT_TRUE(clip_track) << clip_track.error();
    EXPECT_EQ(clip_track->n, 121u);
    EXPECT_EQ(clip_track->cols.pts_ms.front(), 0.0);
    // The place samples taken on the way are copied into every clip's track.
    ASSERT_TRUE(clip_track->place);
    EXPECT_EQ(clip_track->place->model, kPlaceModel);
  }
  ASSERT_TRUE(windows->place);
  EXPECT_EQ(windows->place->thumb, "place.jpg");
  EXPECT_TRUE(read_text(folder_ / "place.jpg").starts_with("\xff\xd8"));
  EXPECT_NE(err.find("vz-collect: " + std::string(kName) + ": " + std::to_string(windows->windows.size()) +
                     " picks of 20 s\n"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("vz-collect: " + std::string(kName) + ": audio for 0 of " +
                     std::to_string(windows->windows.size()) + " picks"),
            std::string::npos)
      << err;

  const auto entry = log_entry();
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->state, LogState::kSending);
  EXPECT_EQ(entry->picked, windows->windows.size());
  EXPECT_EQ(entry->run, "run-1");
  EXPECT_EQ(entry->started, "2026-03-17T09:15:00");
  EXPECT_EQ(entry->seconds, windows->seconds);
  EXPECT_EQ(entry->cells, std::vector<std::string>{"front"});
  EXPECT_EQ(entry->light, "even");
  EXPECT_EQ(entry->rejected, windows->rejected);

  EXPECT_FALSE(Stills::load(uploader_->root).empty());
  EXPECT_TRUE(fs::exists(folder_ / "calltime.done"));
  for (const char* gone : {"raw.mp4", "track.json", "cut_tries", "audio"})
    EXPECT_FALSE(fs::exists(folder_ / gone)) << gone;
  EXPECT_TRUE(fs::exists(folder_ / "segments.json"));
  const auto status = uploader_->status();
  ASSERT_TRUE(status.step);
  EXPECT_EQ(status.step->name, kName);
  EXPECT_TRUE(status.step->choosing);
}

TEST_F(PrepareTest, APreparedFolderIsOnlyCleanedUp) {
  test::write_fixture_recording(folder_, FixtureRecording{.frames = 200});
  write_text(folder_ / "windows.json", "not even read");
  write_text(folder_ / "cut_tries", "2");
  fs::create_directories(folder_ / "clips");
  write_text(folder_ / "clips/01_call.mp4", "x");
  write_text(folder_ / "clips/02.mp4", "kept");
  fs::create_directories(folder_ / "audio");
  std::expected<void, UploadError> result;
  prepare_quietly(result);
  ASSERT_TRUE(result);
  EXPECT_FALSE(fs::exists(uploader_->root / "collect_log.json"));
  EXPECT_TRUE(fs::exists(folder_ / "calltime.done"));
  for (const char* gone : {"raw.mp4", "track.json", "cut_tries", "audio", "clips/01_call.mp4"}) {
    EXPECT_FALSE(fs::exists(folder_ / gone)) << gone;
  }
  EXPECT_EQ(read_text(folder_ / "clips/02.mp4"), "kept");
  EXPECT_EQ(read_text(folder_ / "windows.json"), "not even read");
}

TEST_F(PrepareTest, WithoutATrackNothingIsCutAndNothingKept) {
  test::write_fixture_recording(folder_, FixtureRecording{.frames = 200});
  fs::remove(folder_ / "track.json");
  std::expected<void, UploadError> result;
  const std::string err = prepare_quietly(result);
  ASSERT_TRUE(result) << result.error().display();
  const auto windows = Windows::read(folder_);
  ASSERT_TRUE(windows);
  EXPECT_TRUE(windows->windows.empty());
  EXPECT_FALSE(fs::exists(folder_ / "clips"));
  EXPECT_TRUE(Stills::load(uploader_->root).empty());
  const auto entry = log_entry();
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->state, LogState::kKeptNone);
  EXPECT_FALSE(entry->light);
  EXPECT_FALSE(fs::exists(folder_ / "raw.mp4"));
}

TEST_F(PrepareTest, ACutIsTriedThreeTimesThenItsPicksAreLeftOut) {
  test::write_fixture_recording(folder_, FixtureRecording{.frames = 300});
  write_text(folder_ / "raw.mp4", "no video in here");
  for (int attempt = 1; attempt <= 2; ++attempt) {
    SCOPED_TRACE(attempt);
    std::expected<void, UploadError> result;
    prepare_quietly(result);
    ASSERT_FALSE(result);
    EXPECT_FALSE(result.error().refused);
    EXPECT_FALSE(result.error().ask_again);
    EXPECT_TRUE(result.error().display().starts_with("cutting " + std::string(kName) + "'s picks (try " +
                                                     std::to_string(attempt) +
                                                     " of 3): " + (folder_ / "raw.mp4").string() + ": "))
        << result.error().display();
    EXPECT_EQ(read_text(folder_ / "cut_tries"), std::to_string(attempt));
    EXPECT_FALSE(fs::exists(folder_ / "windows.json"));
    EXPECT_EQ(log_entry()->state, LogState::kChoosing);
    EXPECT_TRUE(fs::exists(folder_ / "raw.mp4"));
  }
  std::expected<void, UploadError> result;
  const std::string err = prepare_quietly(result);
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_TRUE(std::regex_search(
      err, std::regex("vz-collect: couldn't cut " + folder_.string() + " \\(3 tries\\): .*; its picks are left out\n")))
      << err;
  EXPECT_NE(err.find("came out 0 frames; left out"), std::string::npos) << err;
  const auto windows = Windows::read(folder_);
  ASSERT_TRUE(windows);
  EXPECT_TRUE(windows->windows.empty());
  EXPECT_EQ(log_entry()->state, LogState::kKeptNone);
  EXPECT_FALSE(fs::exists(folder_ / "cut_tries"));
}

constexpr int kCantMount = 77;

// A cut that runs out of disk leaves no clip behind: the next try cuts them all anew, and a
// truncated one would keep the disk full until then. The recording sits on a small tmpfs of a
// mount namespace of a forked child, filled to all but a few pages; the child writes what is left
// in clips/ and the preparation's error to `report`.
TEST_F(PrepareTest, ACutThatFillsTheDiskLeavesNoClip) {
  const fs::path report = dir_.path() / "report.txt";
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", uploader_->root.c_str(), "tmpfs", 0, "size=64m") != 0) {
      _exit(kCantMount);
    }
    fs::create_directories(folder_);
    test::write_fixture_recording(folder_, FixtureRecording{.frames = 300});
    struct statvfs disk {};
    if (::statvfs(uploader_->root.c_str(), &disk) != 0) _exit(2);
    const std::uint64_t free = std::uint64_t{disk.f_bavail} * disk.f_frsize;
    {
      std::ofstream filler(uploader_->root / "filler", std::ios::binary);
      const std::string block(1 << 20, '\0');
      for (std::uint64_t left = free - 16 * 1024; left > 0;) {
        const std::uint64_t n = std::min<std::uint64_t>(left, block.size());
        filler.write(block.data(), static_cast<std::streamsize>(n));
        left -= n;
      }
    }
    std::expected<void, UploadError> result;
    testing::internal::CaptureStderr();
    result = prepare();
    testing::internal::GetCapturedStderr();
    {
      std::ofstream out(report);
      out << (result ? std::string("prepared") : result.error().display()) << "\n";
      std::error_code error;
      for (const auto& entry : fs::recursive_directory_iterator(folder_ / "clips", error)) {
        out << entry.path().lexically_relative(folder_).string() << "\n";
      }
    }
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  if (WIFEXITED(status) && WEXITSTATUS(status) == kCantMount) GTEST_SKIP() << "no private mount namespace here";
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child ended with " << status;
  std::istringstream lines(read_text(report));
  std::string outcome, left;
  std::getline(lines, outcome);
  ASSERT_NE(outcome, "");
  EXPECT_NE(outcome, "prepared") << "the cut can't have fitted";
  std::vector<std::string> clips;
  while (std::getline(lines, left)) clips.push_back(left);
  EXPECT_TRUE(clips.empty()) << outcome << "; left behind: " << clips.front();
}

TEST_F(PrepareTest, ALogThatCantBeWrittenIsOnlyALineButCutTriesMustBeWritten) {
  test::write_fixture_recording(folder_, FixtureRecording{.frames = 300});
  // collect_log.json is a folder: both log updates fail with a line and the preparation goes on.
  fs::create_directories(uploader_->root / "collect_log.json" / "x");
  std::expected<void, UploadError> result;
  std::string err = prepare_quietly(result);
  ASSERT_TRUE(result) << result.error().display();
  const std::string line = "vz-collect: " + std::string(kName) + "'s entry in the collect log: ";
  const auto first = err.find(line);
  ASSERT_NE(first, std::string::npos) << err;
  EXPECT_NE(err.find(line, first + 1), std::string::npos) << err;
  EXPECT_TRUE(Windows::read(folder_));

  // A failed cut whose attempt can't be recorded ends with the write's error, nothing else.
  fs::remove_all(uploader_->root / "collect_log.json");
  fs::remove(folder_ / "windows.json");
  test::write_fixture_recording(folder_, FixtureRecording{.frames = 300});
  write_text(folder_ / "raw.mp4", "no video");
  fs::create_directories(folder_ / "cut_tries" / "x");
  err = prepare_quietly(result);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().display().find("cutting"), std::string::npos) << result.error().display();
  EXPECT_FALSE(fs::exists(folder_ / "windows.json"));
  EXPECT_EQ(log_entry()->state, LogState::kChoosing);
}

TEST_F(PrepareTest, AWindowMissingAFrameIsDroppedWithItsFiles) {
  // This recording's selection (seeded by its name) picks the windows at 30, 240 and 465; frame
  // 300 is missing from raw.mp4, so the window at 240 comes out with 120 frames.
  test::write_fixture_recording(folder_, FixtureRecording{.frames = 600, .missing = {300}});
  std::expected<void, UploadError> result;
  const std::string err = prepare_quietly(result);
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_NE(err.find("vz-collect: " + folder_.string() + ": the pick at frame 240 came out 120 frames; left out\n"),
            std::string::npos)
      << err;
  const auto windows = Windows::read(folder_);
  ASSERT_TRUE(windows);
  std::vector<std::uint64_t> starts;
  for (const Window& window : windows->windows) starts.push_back(window.start);
  EXPECT_EQ(starts, (std::vector<std::uint64_t>{30, 465}));
  // Kept clips and their tracks, nothing else.
  std::vector<std::string> files;
  for (const auto& entry : fs::directory_iterator(folder_ / "clips")) files.push_back(entry.path().filename().string());
  std::ranges::sort(files);
  EXPECT_EQ(files, (std::vector<std::string>{"01.mp4", "01.track.json", "03.mp4", "03.track.json"}));
  EXPECT_EQ(windows->windows[1].clip, "clips/03.mp4");
  EXPECT_EQ(log_entry()->picked, 2u);
}

TEST_F(PrepareTest, TheUploaderThreadPreparesACallRecordingWhileSignedOut) {
  test::write_fixture_recording(folder_, FixtureRecording{.frames = 600});
  uploader_->battery_check = false;
  testing::internal::CaptureStderr();
  auto handle = UploaderHandle::start(uploader_);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!(log_entry() && log_entry()->state == LogState::kSending) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  handle->shutdown();
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(log_entry()) << err;
  EXPECT_EQ(log_entry()->state, LogState::kSending) << err;
  const auto windows = Windows::read(folder_);
  ASSERT_TRUE(windows);
  EXPECT_EQ(log_entry()->picked, windows->windows.size());
  for (const Window& window : windows->windows) test::expect_whole_clip(folder_ / *window.clip, window.start);
  EXPECT_FALSE(fs::exists(folder_ / "raw.mp4"));
  EXPECT_TRUE(fs::exists(folder_ / "segments.json"));  // nothing was sent while signed out
}

TEST(PreparedLight, CountsWindowsThenTheTracksFrames) {
  const auto window = [](double third) {
    Window w;
    w.cond = {0.5, 0.5, third, 0.5, 0.5, 0.5, 0.5};
    return w;
  };
  const Window dark = window(0.1), even = window(0.3), behind = window(0.6);
  Window short_cond;
  short_cond.cond = {0.5, 0.5};  // counts as even
  struct Case {
    std::vector<Window> kept;
    std::optional<std::string> light;
  };
  const std::vector<Case> cases = {
      {{dark, dark, even, behind, behind}, "dark_room"},
      {{dark, behind, behind}, "behind"},
      {{dark, even, even, behind}, "even"},
      {{dark, even}, "dark_room"},
      {{short_cond}, "even"},
      {{}, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(prepared_light(c.kept, std::nullopt), c.light) << c.kept.size();

  // No window kept: the lit face frames of the track (bg / face 0.4 / 0.5 = 0.8: even).
  Track track = test::steady_track(10);
  EXPECT_EQ(prepared_light({}, track), "even");
  for (std::size_t i = 0; i < 6; ++i) track.cols.bg_luma[i] = 1.2;  // ratio 2.4: behind
  EXPECT_EQ(prepared_light({}, track), "behind");
  for (std::size_t i = 0; i < 10; ++i) track.cols.face_luma[i] = 0.0;  // unlit: nothing counts
  EXPECT_EQ(prepared_light({}, track), std::nullopt);
  EXPECT_EQ(prepared_light({even}, track), "even");
}

}  // namespace
}  // namespace vz::collect
