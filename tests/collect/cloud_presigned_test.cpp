// Sending a file to presigned links: pieces and their resume, the bounded retry, the resets that
// ask for new links, cancelling, and when a link has expired.
#include "vz/collect/upload/presigned.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

#include "cloud_fixture.h"
#include "fake_uploader_clock.h"
#include "vz/core/utf8_text.h"
#include "vz/test/temp_dir.h"

namespace vz::collect {
namespace {

using testing_support::CloudTest;
using testing_support::FakeUploaderClock;
using testing_support::numbered;
namespace fs = std::filesystem;

class PresignedTest : public CloudTest {
 protected:
  PresignedTest() {
    uploader_->clock = clock_;
    folder_ = dir_.path() / "20260101-000000_auto";
    fs::create_directories(folder_);
    vz::test::write_text(folder_ / "raw.mp4", bytes_);
  }

  // A progress record whose raw.mp4 goes in `links` pieces of 1000 bytes.
  Progress pieces(std::size_t links) {
    Progress p;
    p.upload_id = "up-1";
    p.v = 1;
    p.part_bytes = 1000;
    for (std::size_t i = 0; i < links; ++i) p.put_parts["raw.mp4"].push_back(link("p" + std::to_string(i)));
    return p;
  }
  std::string link(const std::string& name) const {
    return stub_.storage.url("/put/" + name) + "?X-Amz-Date=20260101T000000Z&X-Amz-Signature=secret";
  }
  FileToSend raw(std::string address = {}) const {
    return FileToSend{"raw.mp4", std::move(address), folder_ / "raw.mp4", bytes_.size(), "video/mp4"};
  }
  std::size_t puts() const { return stub_.storage.requests().size(); }

  std::shared_ptr<FakeUploaderClock> clock_ = std::make_shared<FakeUploaderClock>();
  std::shared_ptr<Uploader> uploader_ = std::make_shared<Uploader>(cloud_);
  const std::string bytes_ = numbered(2500);
  fs::path folder_;
};

TEST_F(PresignedTest, PiecesGoInOrderAndEachIsRecorded) {
  Progress p = pieces(4);  // one link more than the file needs
  ASSERT_TRUE(upload_file(*uploader_, p, folder_, raw()));
  EXPECT_EQ(stub_.stored["p0"], bytes_.substr(0, 1000));
  EXPECT_EQ(stub_.stored["p1"], bytes_.substr(1000, 1000));
  EXPECT_EQ(stub_.stored["p2"], bytes_.substr(2000, 500));
  EXPECT_EQ(stub_.stored["p3"], "") << "the surplus piece goes empty";
  EXPECT_EQ(p.parts_done["raw.mp4"], 4u);
  EXPECT_EQ(Progress::load(folder_), p) << "saved after the pieces";
  for (const auto& request : stub_.storage.requests()) EXPECT_FALSE(request.header("Content-Type"));

  // Everything recorded: nothing more goes.
  const std::size_t before = puts();
  ASSERT_TRUE(upload_file(*uploader_, p, folder_, raw()));
  EXPECT_EQ(puts(), before);

  // A resume starts after the recorded pieces.
  Progress resumed = pieces(3);
  resumed.parts_done["raw.mp4"] = 2;
  stub_.stored.clear();
  ASSERT_TRUE(upload_file(*uploader_, resumed, folder_, raw()));
  EXPECT_EQ(stub_.stored.size(), 1u);
  EXPECT_EQ(stub_.stored["p2"], bytes_.substr(2000, 500));
}

TEST_F(PresignedTest, APieceIsTriedTenTimesOneSecondApart) {
  for (int i = 0; i < 9; ++i) stub_.queue(stub_.storage, "PUT", "/put/p1", vz::test::Canned{503, "busy"});
  Progress p = pieces(3);
  testing::internal::CaptureStderr();
  ASSERT_TRUE(upload_file(*uploader_, p, folder_, raw()));
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(clock_->pauses(), std::vector<std::chrono::nanoseconds>(9, std::chrono::seconds(1)));
  std::size_t lines = 0;
  for (std::size_t at = 0; (at = log.find("vz-collect: piece 2 of raw.mp4 didn't go (server said 503: busy); again\n",
                                          at)) != std::string::npos;
       ++at)
    ++lines;
  EXPECT_EQ(lines, 9u) << log;
  EXPECT_EQ(p.parts_done["raw.mp4"], 3u);

  // Ten refusals: the failure, the pieces before it kept.
  for (int i = 0; i < 10; ++i) stub_.queue(stub_.storage, "PUT", "/put/p1", vz::test::Canned{503, "busy"});
  Progress again = pieces(3);
  testing::internal::CaptureStderr();
  auto failed = upload_file(*uploader_, again, folder_, raw());
  testing::internal::GetCapturedStderr();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().error, CloudError::server_said(503, "busy"));
  EXPECT_FALSE(failed.error().ask_again);
  EXPECT_EQ(Progress::load(folder_)->parts_done["raw.mp4"], 1u);
  EXPECT_EQ(uploader_->sent_bytes.load(), 2500u + 1000u) << "the failed attempts are taken back";
}

// A record that can't be written (a full disk) stops the upload before the next piece goes, so the
// retry sends again only the one piece it couldn't record.
TEST_F(PresignedTest, AProgressThatCantBeSavedStopsTheUploadBeforeTheNextPiece) {
  Progress p = pieces(3);
  ASSERT_TRUE(p.save(folder_));
  // A folder where the save's temporary file should be: no save can succeed, upload.json stays.
  const fs::path blocker = folder_ / ("upload.tmp" + std::to_string(::getpid()));
  fs::create_directories(blocker / "x");
  auto failed = upload_file(*uploader_, p, folder_, raw());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().error.kind, CloudError::Kind::kOther) << failed.error().display();
  EXPECT_FALSE(failed.error().ask_again);
  EXPECT_EQ(puts(), 1u) << "the second piece waits for the first one's record";
  EXPECT_EQ(stub_.stored.count("p1"), 0u);

  // With room again the retry starts from the record on the disk: the first piece goes again, once.
  fs::remove_all(blocker);
  Progress resumed = *Progress::load(folder_);
  ASSERT_TRUE(upload_file(*uploader_, resumed, folder_, raw()));
  EXPECT_EQ(puts(), 1u + 3u);
  EXPECT_EQ(Progress::load(folder_)->parts_done["raw.mp4"], 3u);
}

TEST_F(PresignedTest, RefusedLinksResetTheProgressAndAskAgain) {
  stub_.queue(stub_.storage, "PUT", "/put/p1", vz::test::Canned{403, "expired"});
  Progress p = pieces(3);
  auto failed = upload_file(*uploader_, p, folder_, raw());
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().ask_again);
  EXPECT_EQ(p, Progress{});
  EXPECT_EQ(Progress::load(folder_), Progress{});
  EXPECT_TRUE(clock_->pauses().empty());
}

TEST_F(PresignedTest, OneRequestIsNeverRetriedNorReset) {
  Progress p = pieces(0);
  p.put_parts.clear();
  ASSERT_TRUE(p.save(folder_));
  stub_.queue(stub_.storage, "PUT", "/put/whole", vz::test::Canned{500, "down"});
  auto failed = upload_file(*uploader_, p, folder_, raw(link("whole")));
  ASSERT_FALSE(failed);
  EXPECT_FALSE(failed.error().ask_again);
  EXPECT_EQ(puts(), 1u);
  EXPECT_EQ(Progress::load(folder_), p);
  ASSERT_TRUE(upload_file(*uploader_, p, folder_, raw(link("whole"))));
  EXPECT_EQ(stub_.stored["whole"], bytes_);
  EXPECT_EQ(stub_.storage.requests().back().header("Content-Type"), "video/mp4");
}

TEST_F(PresignedTest, AHoldCancelsTheTransferWithoutARetry) {
  Progress p = pieces(3);
  uploader_->hold.store(true);
  auto failed = upload_file(*uploader_, p, folder_, raw());
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().display().find("upload cancelled"), std::string::npos) << failed.error().display();
  EXPECT_TRUE(clock_->pauses().empty());
  EXPECT_FALSE(p.parts_done.contains("raw.mp4"));
}

TEST_F(PresignedTest, ErrorsAndLinesNeverCarryTheLinksQuery) {
  // No server behind the link: the transport error names the address.
  Progress p;
  p.upload_id = "up-1";
  p.part_bytes = 1000;
  p.put_parts["raw.mp4"] = {"http://127.0.0.1:1/put/p0?X-Amz-Signature=secret"};
  testing::internal::CaptureStderr();
  auto failed = upload_file(*uploader_, p, folder_, raw());
  const std::string log = testing::internal::GetCapturedStderr();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().error.kind, CloudError::Kind::kUnreachable);
  EXPECT_EQ(failed.error().display().find("X-Amz-Signature"), std::string::npos) << failed.error().display();
  EXPECT_EQ(log.find("X-Amz-Signature"), std::string::npos) << log;
  EXPECT_EQ(clock_->pauses().size(), 9u);
}

TEST(PresignedExpiry, DateAndExpiresOfTheQuery) {
  // 2026-01-01 00:00:00 UTC
  constexpr std::int64_t kMidnight = 1767225600;
  struct Case {
    const char* what;
    const char* address;
    std::int64_t now;
    bool expired;
  };
  const Case cases[] = {
      {"a second before", "https://s/p?X-Amz-Date=20260101T000000Z&X-Amz-Expires=3600", kMidnight + 3599, false},
      {"at the hour", "https://s/p?X-Amz-Date=20260101T000000Z&X-Amz-Expires=3600", kMidnight + 3600, true},
      {"keys in any case", "https://s/p?x-amz-date=20260101T000000Z&x-AMZ-expires=3600", kMidnight + 3600, true},
      {"a leading plus", "https://s/p?X-Amz-Date=20260101T000000Z&X-Amz-Expires=+3600", kMidnight + 3600, true},
      {"no query", "https://s/p", kMidnight * 2, false},
      {"no date", "https://s/p?X-Amz-Expires=1", kMidnight * 2, false},
      {"no expires", "https://s/p?X-Amz-Date=20260101T000000Z", kMidnight * 2, false},
      {"a malformed date", "https://s/p?X-Amz-Date=2026-01-01T00:00:00Z&X-Amz-Expires=1", kMidnight * 2, false},
      {"a month 13", "https://s/p?X-Amz-Date=20261301T000000Z&X-Amz-Expires=1", kMidnight * 2, false},
      {"a lone sign", "https://s/p?X-Amz-Date=20260101T000000Z&X-Amz-Expires=-", kMidnight * 2, false},
      {"a word", "https://s/p?X-Amz-Date=20260101T000000Z&X-Amz-Expires=1h", kMidnight * 2, false},
      {"an overflow", "https://s/p?X-Amz-Date=20260101T000000Z&X-Amz-Expires=99999999999999999999", kMidnight * 2,
       false},
      {"a pair without =", "https://s/p?X-Amz-Date&X-Amz-Date=20260101T000000Z&X-Amz-Expires=0", kMidnight, true},
  };
  for (const Case& c : cases) EXPECT_EQ(presigned_expiry(c.now, c.address), c.expired) << c.what;
}

}  // namespace
}  // namespace vz::collect
