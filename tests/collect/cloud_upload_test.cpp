// The upload of a recording against the stub service: what goes and in which order, the slot
// request, resuming and renewing links, the finish's answers, the onboarding job, refusals, and
// whole runs of the uploader thread over a finished call recording.
#include "vz/collect/upload/upload.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>

#include "cloud_fixture.h"
#include "fake_uploader_clock.h"
#include "recording_fixture.h"
#include "vz/collect/cloud/deletion.h"
#include "vz/collect/cloud/messages.h"
#include "vz/collect/select/windows.h"
#include "vz/collect/upload/collect_log.h"
#include "vz/collect/upload/upload_progress.h"
#include "vz/collect/upload/uploader.h"

namespace vz::collect {
namespace {

using testing_support::CloudTest;
using testing_support::FakeUploaderClock;
using testing_support::ZoneScope;
namespace fs = std::filesystem;
using Json = core::Json;

class UploadTest : public CloudTest {
 protected:
  UploadTest() {
    hold_token();
    uploader_->clock = clock_;
    fs::create_directories(root());
  }

  fs::path root() const { return dir_.path() / "recordings"; }

  // A prepared call recording: selection with its thumbnail, two clips' files and two voice files.
  fs::path prepared(const std::string& name, Json segments = Json::object()) {
    const fs::path folder = root() / name;
    fs::create_directories(folder / "clips");
    fs::create_directories(folder / "voice");
    if (segments.empty()) {
      segments = {{"tag", "auto"},
                  {"started", "2026-03-04T05:06:07"},
                  {"segments", Json::array({{{"name", "call"}, {"start", 0}, {"end", 42.5}}})}};
    }
    std::ofstream(folder / "segments.json") << core::to_pretty_json(segments, 1);
    Windows windows;
    windows.recording = name;
    windows.place = PlaceDoc{"dinov2s-bg-1", 384, std::string(kPlaceThumbFile), std::nullopt, std::nullopt};
    std::ofstream(folder / "windows.json") << *windows.save();
    std::ofstream(folder / "place.jpg") << "jpeg";
    std::ofstream(folder / "clips" / "01.mp4") << "clip-one";
    std::ofstream(folder / "clips" / "01.track.json") << "{}";
    std::ofstream(folder / "clips" / "notes.txt") << "not sent";
    std::ofstream(folder / "voice" / "a.wav") << "wave";
    std::ofstream(folder / "voice" / "a.json") << "{}";
    LogEntry entry = LogEntry::for_recording(name, segments);
    entry.state = LogState::kSending;
    EXPECT_TRUE(Log::put(root(), entry));
    return folder;
  }

  // An onboarding part with its video.
  fs::path onboard(const std::string& name) {
    const fs::path folder = root() / name;
    fs::create_directories(folder);
    std::ofstream(folder / "segments.json") << R"({"tag": "onboard", "duration_s": 12})";
    std::ofstream(folder / "raw.mp4") << "onboarding video";
    return folder;
  }

  std::vector<std::string> stored_order() const {
    std::vector<std::string> out;
    for (const auto& request : stub_.storage.requests()) out.push_back(request.path);
    return out;
  }
  std::size_t slots() const { return stub_.api_requests("POST", "/v1/uploads").size(); }

  std::string link(const std::string& path, std::int64_t date_offset = 0) const {
    const std::time_t date = std::chrono::system_clock::to_time_t(clock_->wall_now()) + date_offset;
    std::tm tm{};
    ::gmtime_r(&date, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &tm);
    return stub_.storage.url("/put/" + path) + "?X-Amz-Date=" + stamp + "&X-Amz-Expires=3600&X-Amz-Signature=secret";
  }

  std::shared_ptr<FakeUploaderClock> clock_ = std::make_shared<FakeUploaderClock>();
  std::shared_ptr<Uploader> uploader_ = std::make_shared<Uploader>(cloud_, dir_.path() / "recordings");
};

TEST_F(UploadTest, ACallRecordingSendsItsClipsVoiceAndSelectionInOrder) {
  ZoneScope zone("UTC0");
  const fs::path folder = prepared("20260304-050607_auto");
  auto outcome = upload_recording(*uploader_, folder);
  ASSERT_TRUE(outcome) << outcome.error().display();
  EXPECT_EQ(outcome->kind, UploadOutcome::Kind::kSent);
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_EQ(stored_order(), (std::vector<std::string>{"/put/up-1/clips/01.mp4", "/put/up-1/clips/01.track.json",
                                                      "/put/up-1/voice/a.json", "/put/up-1/voice/a.wav",
                                                      "/put/up-1/windows.json", "/put/up-1/place.jpg"}));
  EXPECT_EQ(stub_.storage.requests()[0].header("Content-Type"), "video/mp4");
  EXPECT_EQ(stub_.storage.requests()[5].header("Content-Type"), "image/jpeg");
  EXPECT_EQ(stub_.storage.requests()[2].header("Content-Type"), "application/json");

  const auto requests = stub_.api_requests("POST", "/v1/uploads");
  ASSERT_EQ(requests.size(), 1u);
  const Json body = Json::parse(requests[0].body);
  EXPECT_EQ(body["kind"], "collect");
  EXPECT_EQ(body["bytes"], 0);
  EXPECT_EQ(body["started_at"], "2026-03-04T05:06:07+00:00");
  EXPECT_EQ(body["duration_s"], 42.5);
  EXPECT_EQ(body["name"], "20260304-050607_auto");
  EXPECT_FALSE(body.contains("recording"));
  EXPECT_EQ(body["files"][0], (Json{{"path", "clips/01.mp4"}, {"bytes", 8}}));
  std::vector<std::string> keys;
  for (const auto& [key, value] : body.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"kind", "bytes", "started_at", "duration_s", "name", "segments", "files"}));
  EXPECT_EQ(stub_.api_requests("POST", "/v1/uploads/up-1/done").size(), 1u);
  const UploaderStatus status = uploader_->status();
  EXPECT_EQ(status.sending_name, "20260304-050607_auto");
  EXPECT_EQ(status.step, (UploadStep{"20260304-050607_auto", 1, false}));
}

TEST_F(UploadTest, StartedAtTakesTheLocalOffsetTheEarlierMeaningAndNowWhenThereIsNone) {
  ZoneScope zone("EST5EDT,M3.2.0,M11.1.0");
  const auto now = std::chrono::system_clock::from_time_t(1767225600) + std::chrono::milliseconds(250);
  struct Case {
    Json segments;
    std::string want;
  };
  const Case cases[] = {
      {{{"started", "2026-07-01T12:00:00"}}, "2026-07-01T12:00:00-04:00"},
      {{{"started", "2026-01-15T12:00:00"}}, "2026-01-15T12:00:00-05:00"},
      {{{"started", "2026-11-01T01:30:00"}}, "2026-11-01T01:30:00-04:00"},      // twice that night: the first
      {{{"started", "2026-03-08T02:30:00"}}, "2025-12-31T19:00:00.250-05:00"},  // never that night: now
      {{{"started", "2026-03-04 05:06:07"}}, "2025-12-31T19:00:00.250-05:00"},
      {Json::object(), "2025-12-31T19:00:00.250-05:00"},
  };
  for (const Case& c : cases) EXPECT_EQ(recording_started(c.segments, now), c.want) << c.segments.dump();
}

TEST_F(UploadTest, AMissingLinkFailsACall) {
  const fs::path folder = prepared("20260304-050607_auto");
  stub_.queue_api(
      "POST", "/v1/uploads",
      vz::test::Canned{200, Json{{"upload_id", "up-9"}, {"put_urls", {{"windows.json", link("w")}}}}.dump()});
  auto failed = upload_recording(*uploader_, folder);
  ASSERT_FALSE(failed);
  EXPECT_EQ(
      failed.error().display(),
      "unexpected answer from the server: no upload link for 20260304-050607_auto/clips/01.mp4 (a cloud before D63?)");
  EXPECT_TRUE(stub_.storage.requests().empty());
}

// A slot whose links leave part of a file behind is not used: nothing goes, the folder stays with
// every file, and the next run asks for another slot, which sends it all.
TEST_F(UploadTest, ASlotThatDoesntCarryEveryFileWhollyIsNotUsed) {
  struct Case {
    const char* what;
    Json slot;  // "<storage>" stands for the storage's address
    std::string gap;
  };
  const std::string video = "onboarding video";  // 16 bytes
  const Case cases[] = {
      {"no link for the track", Json{{"upload_id", "up-a"}, {"put_url", "<storage>/put/a/main"}},
       "track.json (2 bytes)"},
      {"pieces covering 8 of the video's 16 bytes",
       Json{{"upload_id", "up-b"},
            {"put_urls", {{"track.json", "<storage>/put/b/track"}}},
            {"put_parts", {{"raw.mp4", {"<storage>/put/b/p0", "<storage>/put/b/p1"}}}},
            {"part_bytes", 4}},
       "raw.mp4 (16 bytes)"},
      {"no link for the video", Json{{"upload_id", "up-c"}, {"put_urls", {{"track.json", "<storage>/put/c/track"}}}},
       "raw.mp4 (16 bytes)"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = "20260304-06000" + std::to_string(n++) + "_onboard";
    const fs::path part = onboard(name);
    std::ofstream(part / "track.json") << "{}";
    std::string slot = c.slot.dump();
    for (std::size_t at; (at = slot.find("<storage>")) != std::string::npos;) {
      slot.replace(at, 9, stub_.storage.url(""));
    }
    stub_.queue_api("POST", "/v1/uploads", vz::test::Canned{200, slot});
    const std::size_t stored_before = stub_.storage.requests().size();
    testing::internal::CaptureStderr();
    auto failed = upload_recording(*uploader_, part);
    const std::string log = testing::internal::GetCapturedStderr();
    ASSERT_FALSE(failed);
    EXPECT_FALSE(failed.error().refused);
    EXPECT_NE(log.find("vz-collect: the upload slot doesn't carry all of " + name + "/" + c.gap +
                       "; asking for another one later\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(stub_.storage.requests().size(), stored_before) << "nothing of it went";
    EXPECT_EQ(vz::test::read_text(part / "raw.mp4"), video);
    EXPECT_EQ(vz::test::read_text(part / "track.json"), "{}");
    EXPECT_EQ(Progress::load(part), Progress{}) << "the slot is dropped";

    const std::size_t slots_before = slots();
    auto sent = upload_recording(*uploader_, part);
    ASSERT_TRUE(sent) << sent.error().display();
    EXPECT_EQ(slots() - slots_before, 1u);
    EXPECT_FALSE(fs::exists(part));
  }
}

TEST_F(UploadTest, ResumingRenewsLinksAboutToExpireAndSlotsFromBeforePieces) {
  struct Case {
    const char* what;
    std::int64_t date_offset;  // of the saved links' X-Amz-Date
    std::uint32_t v;
    bool new_slot;
  };
  const Case cases[] = {
      {"links good for 50 more minutes", 0, 1, false},
      {"links expiring in 10 minutes", -3000, 1, true},
      {"a slot from before pieces", 0, 0, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path folder = prepared("20260304-05060" + std::to_string(n++) + "_auto");
    Progress p;
    p.upload_id = "old";
    p.v = c.v;
    for (const char* path :
         {"clips/01.mp4", "clips/01.track.json", "voice/a.json", "voice/a.wav", "windows.json", "place.jpg"}) {
      p.put_urls[path] = link(std::string("old/") + path, c.date_offset);
    }
    ASSERT_TRUE(p.save(folder));
    const std::size_t before = slots();
    testing::internal::CaptureStderr();
    auto sent = upload_recording(*uploader_, folder);
    testing::internal::GetCapturedStderr();
    ASSERT_TRUE(sent) << sent.error().display();
    EXPECT_EQ(slots() - before, c.new_slot ? 1u : 0u);
  }
}

TEST_F(UploadTest, ADoneUploadSendsNothingMore) {
  const fs::path folder = prepared("20260304-050607_auto");
  Progress p;
  p.upload_id = "up-5";
  p.done = true;
  ASSERT_TRUE(p.save(folder));
  ASSERT_TRUE(upload_recording(*uploader_, folder));
  EXPECT_EQ(slots(), 0u);
  EXPECT_TRUE(stub_.storage.requests().empty());
  EXPECT_TRUE(stub_.api_requests("POST", "/v1/uploads/up-5/done").empty());
  EXPECT_FALSE(fs::exists(folder));
}

TEST_F(UploadTest, TheFinishsAnswersRefuseThePicksOrAskForANewSlot) {
  const std::string name = "20260304-050607_auto";
  const fs::path folder = prepared(name);
  stub_.queue_api("POST", "/v1/uploads/up-1/done", vz::test::Canned{422, R"({"message": "Too dark to use."})"});
  testing::internal::CaptureStderr();
  auto refused = upload_recording(*uploader_, folder);
  testing::internal::GetCapturedStderr();
  ASSERT_TRUE(refused) << refused.error().display();
  EXPECT_EQ(refused->kind, UploadOutcome::Kind::kRefused);
  EXPECT_EQ(Progress::load(folder)->rejected, "Too dark to use.");
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(folder)) left.push_back(entry.path().filename().string());
  std::ranges::sort(left);
  EXPECT_EQ(left, (std::vector<std::string>{"segments.json", "upload.json", "windows.json"}));
  const std::vector<LogEntry> log = Log::load(root());
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].state, LogState::kFailed);
  EXPECT_EQ(log[0].why, "The cloud's check didn't pass these clips.");

  const fs::path other = prepared("20260304-050608_auto");
  stub_.queue_api("POST", "/v1/uploads/up-2/done", vz::test::Canned{404, "gone"});
  auto again = upload_recording(*uploader_, other);
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().ask_again);
  EXPECT_FALSE(again.error().refused);
  EXPECT_EQ(Progress::load(other), Progress{});
}

TEST_F(UploadTest, AnOnboardingUploadStartsItsJobOnce) {
  const fs::path folder = onboard("20260304-060000_onboard");
  stub_.queue_api("POST", "/v1/onboard", vz::test::Canned{500, "later"});
  auto failed = upload_recording(*uploader_, folder);
  ASSERT_FALSE(failed);
  EXPECT_FALSE(failed.error().refused);
  EXPECT_TRUE(Progress::load(folder)->done) << "the upload itself is through";

  auto sent = upload_recording(*uploader_, folder);
  ASSERT_TRUE(sent) << sent.error().display();
  const auto asks = stub_.api_requests("POST", "/v1/onboard");
  ASSERT_EQ(asks.size(), 2u);
  EXPECT_EQ(Json::parse(asks[1].body), (Json{{"upload_ids", {"up-1"}}}));
  EXPECT_EQ(uploader_->status().onboard_job, "hair-job-1");
  EXPECT_EQ(slots(), 1u);
  EXPECT_FALSE(fs::exists(folder));

  // A refusal of the job is the refused mark.
  const fs::path refused = onboard("20260304-070000_onboard");
  stub_.queue_api("POST", "/v1/onboard", vz::test::Canned{422, "no"});
  auto marked = upload_recording(*uploader_, refused);
  ASSERT_FALSE(marked);
  EXPECT_TRUE(marked.error().refused);
}

class UploaderRunTest : public UploadTest {
 protected:
  // Runs the uploader thread's body with the pipeline's own jobs until its n-th wait.
  std::string run_until_wait(std::size_t n) {
    clock_->on_wait = [this, n] {
      if (clock_->waits().size() >= n) uploader_->quit.store(true);
    };
    uploader_->battery_check = false;
    testing::internal::CaptureStderr();
    upload_worker(uploader_, UploaderJobs::pipeline());
    return testing::internal::GetCapturedStderr();
  }
};

TEST_F(UploaderRunTest, ARefusedSlotDeletesTheFolderAndMarksItsEntry) {
  const std::string name = "20260304-050607_auto";
  const fs::path folder = prepared(name);
  stub_.queue_api("POST", "/v1/uploads", vz::test::Canned{413, R"({"message": "too big"})"});
  const std::string log = run_until_wait(1);
  EXPECT_FALSE(fs::exists(folder));
  const std::vector<LogEntry> entries = Log::load(root());
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].state, LogState::kRefused);
  EXPECT_EQ(entries[0].why, collect_message(CloudError::server_said(413, R"({"message": "too big"})")));
  const UploaderStatus status = uploader_->status();
  EXPECT_EQ(status.refused_count, 1u);
  EXPECT_NE(log.find("vz-collect: the cloud refused " + name + ": server said 413"), std::string::npos) << log;
}

// A deletion of the service's copies that didn't go through goes before anything recorded since:
// while the service refuses it nothing is sent, and once it is done the uploads follow.
TEST_F(UploaderRunTest, ARememberedDeletionGoesBeforeAnyUpload) {
  ASSERT_TRUE(remember_cloud_deletion(root()));
  const fs::path folder = prepared("20260304-050607_auto");
  stub_.queue_api("DELETE", "/v1/me/recordings", vz::test::Canned{503, R"({"error":"down"})"});
  std::string log = run_until_wait(1);
  EXPECT_EQ(stub_.api_requests("DELETE", "/v1/me/recordings").size(), 1u);
  EXPECT_EQ(slots(), 0u) << "nothing is sent while the deletion waits";
  EXPECT_TRUE(fs::exists(folder));
  EXPECT_TRUE(fs::exists(root() / kCloudDeletionFile));
  EXPECT_NE(log.find("Vesmor: deleting the service's copies of the recordings: server said 503"), std::string::npos)
      << log;

  uploader_->quit.store(false);
  log = run_until_wait(2);
  EXPECT_EQ(stub_.api_requests("DELETE", "/v1/me/recordings").size(), 2u);
  EXPECT_FALSE(fs::exists(root() / kCloudDeletionFile));
  EXPECT_EQ(slots(), 1u);
  EXPECT_FALSE(fs::exists(folder)) << "sent after the deletion";
}

TEST_F(UploaderRunTest, FailingTransfersNeverShowALinksQuery) {
  const fs::path folder = prepared("20260304-050607_auto");
  Json put_urls = Json::object();
  for (const char* path :
       {"clips/01.mp4", "clips/01.track.json", "voice/a.json", "voice/a.wav", "windows.json", "place.jpg"}) {
    put_urls[path] = stub_.storage.url(std::string("/put/") + path) + "?X-Amz-Signature=secret";
  }
  // The storage quotes the link in its refusals.
  for (int i = 0; i < 3; ++i) {
    stub_.queue_api("POST", "/v1/uploads",
                    vz::test::Canned{200, Json{{"upload_id", "up-9"}, {"put_urls", put_urls}}.dump()});
    stub_.queue(stub_.storage, "PUT", "/put/clips/01.mp4",
                vz::test::Canned{500,
                                 "no such key: /put/clips/01.mp4?X-Amz-Signature=secret, from "
                                 "https%253A%252F%252Fs%252Fp%253FX-Amz-Signature%253Dsecret"});
  }
  const std::string log = run_until_wait(3);
  EXPECT_NE(log.find("couldn't send"), std::string::npos) << log;
  EXPECT_EQ(log.find("X-Amz-Signature"), std::string::npos) << log;
  const UploaderStatus status = uploader_->status();
  ASSERT_TRUE(status.last_error);
  EXPECT_EQ(status.last_error->find("X-Amz-Signature"), std::string::npos) << *status.last_error;
  EXPECT_EQ(vz::test::read_text(root() / "collect_log.json").find("X-Amz-Signature"), std::string::npos);
  EXPECT_TRUE(fs::exists(folder));
}

TEST_F(UploaderRunTest, AFinishedCallRecordingIsPreparedAndUploaded) {
  const fs::path folder = root() / "20260317-091500_auto";
  test::write_fixture_recording(folder,
                                test::FixtureRecording{.frames = 300, .width = 320, .height = 240, .missing = {}});
  run_until_wait(1);
  EXPECT_FALSE(fs::exists(folder)) << "prepared, sent and removed";
  const auto requests = stub_.api_requests("POST", "/v1/uploads");
  ASSERT_EQ(requests.size(), 1u);
  const Json body = Json::parse(requests[0].body);
  EXPECT_EQ(body["kind"], "collect");
  EXPECT_EQ(body["name"], "20260317-091500_auto");
  bool windows_sent = false;
  std::size_t clips_sent = 0, tracks_sent = 0;
  for (const auto& request : stub_.storage.requests()) {
    windows_sent |= request.path == "/put/up-1/windows.json";
    if (request.path.starts_with("/put/up-1/clips/")) {
      clips_sent += request.path.ends_with(".mp4");
      tracks_sent += request.path.ends_with(".track.json");
    }
  }
  EXPECT_TRUE(windows_sent);
  // The recording's picked stretches go as clips, each with its track.
  EXPECT_GE(clips_sent, 1u);
  EXPECT_EQ(tracks_sent, clips_sent);
  EXPECT_EQ(stub_.api_requests("POST", "/v1/uploads/up-1/done").size(), 1u);
  const std::vector<LogEntry> entries = Log::load(root());
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].state, LogState::kSent);
  EXPECT_EQ(uploader_->status().sent_count, 1u);
}

}  // namespace
}  // namespace vz::collect
