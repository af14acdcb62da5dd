// Stills from the service's moments against the stub: re-examining unframed stills, new moments,
// the two byte ranges of each video, and the failures that pass a moment over.
#include <gtest/gtest.h>

#include <algorithm>
#include <ranges>

#include <fmt/format.h>

#include <thread>

#include "cloud_fixture.h"
#include "track_fixture.h"
#include "vz/collect/media/writer.h"
#include "vz/collect/upload/moment_stills.h"
#include "vz/collect/upload/stills.h"

using namespace vz::collect;
using namespace vz::collect::testing_support;
using vz::test::Canned;
using vz::test::read_text;
using vz::test::write_text;
namespace fs = std::filesystem;

namespace {

std::string small_video(const fs::path& file) {
  auto writer = Writer::create(file, 320, 240, 30, WriterConfig{320 * 240 * 30 / 10, 30, false});
  EXPECT_TRUE(writer) << writer.error();
  std::vector<std::uint8_t> rgba(320 * 240 * 4, 128);
  for (std::int64_t k = 0; k < 3; ++k) EXPECT_TRUE(writer->append(rgba, k * 33).value_or(false));
  EXPECT_TRUE(std::move(*writer).finish());
  return read_text(file);
}

std::string track_json(std::array<double, 4> head) {
  Track track = test::steady_track(3);
  track.w = 320;
  track.h = 240;
  for (auto& box : track.cols.head) box = head;
  return track.serialize();
}

constexpr std::array<double, 4> kGood{0.2, 0.1, 0.6, 0.9};
constexpr std::array<double, 4> kLow{0.2, 0.1, 0.6, 0.97};

class MomentStills : public CloudTest {
 protected:
  MomentStills() {
    hold_token();
    video_ = small_video(dir_.path() / "source.mp4");
  }
  fs::path root() const { return dir_.path() / "recordings"; }
  // A moment served by the stub's storage host.
  void offer(const std::string& name, std::array<double, 4> head = kGood, std::optional<std::string> video = {}) {
    std::lock_guard lock(stub_.mutex);
    stub_.files[name + ".json"] = track_json(head);
    stub_.files[name + ".mp4"] = video ? *video : video_;
    stub_.moments.push_back({{"name", name},
                             {"cells", {"front"}},
                             {"light", "even"},
                             {"place", "den"},
                             {"video_url", stub_.storage.url("/files/" + name + ".mp4")},
                             {"track_url", stub_.storage.url("/files/" + name + ".json")}});
  }
  std::vector<std::string> ranges(const std::string& name) const {
    std::vector<std::string> out;
    for (const auto& request : stub_.storage.requests()) {
      if (request.path == "/files/" + name + ".mp4") out.push_back(request.header("Range").value_or(""));
    }
    return out;
  }
  std::uint32_t run(std::uint32_t n = 8) {
    testing::internal::CaptureStderr();
    auto got = moment_stills(root(), *cloud_, n);
    printed_ = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(got) << got.error();
    return got.value_or(0);
  }
  std::string video_;
  std::string printed_;
};

TEST_F(MomentStills, GoodMomentsBecomeFramedStillsFromTwoRanges) {
  for (const char* name : {"m1", "m2", "m3"}) offer(name);
  EXPECT_EQ(run(), 3u) << printed_;
  const auto stills = Stills::load(root());
  ASSERT_EQ(stills.size(), 3u);
  EXPECT_EQ(stills[0].cells, std::vector<std::string>{"front"});
  EXPECT_EQ(stills[0].place, "den");
  EXPECT_TRUE(stills[0].framed);
  EXPECT_EQ(ranges("m1"), (std::vector<std::string>{"bytes=-262144", fmt::format("bytes=0-{}", video_.size() - 1)}));
  EXPECT_FALSE(fs::exists(stills_folder(root()) / ".moment.mp4"));
  for (const auto& request : stub_.storage.requests()) EXPECT_FALSE(request.header("Authorization")) << request.path;
  // The next run says what it knows (the stills are framed: no re-examination).
  stub_.moments = vz::core::Json::array();
  EXPECT_EQ(run(), 0u);
  const auto asked = stub_.api_requests("GET", "/v1/moments");
  ASSERT_EQ(asked.size(), 2u);
  // Newest first; the three were added within moments of one another, so their order is the clock's.
  const std::string target = asked.back().target;
  const std::string prefix = "/v1/moments?n=8&have=";
  ASSERT_TRUE(target.starts_with(prefix)) << target;
  std::vector<std::string> have;
  for (const auto part : std::views::split(std::string_view(target).substr(prefix.size()), ',')) {
    have.emplace_back(part.begin(), part.end());
  }
  std::sort(have.begin(), have.end());
  EXPECT_EQ(have, (std::vector<std::string>{"m1", "m2", "m3"})) << target;
}

TEST_F(MomentStills, AFailedAddLeavesTheOthers) {
  for (const char* name : {"m1", "m2", "m3"}) offer(name);
  fs::create_directories(stills_folder(root()) / "m2.jpg");  // its picture can't be written
  EXPECT_EQ(run(), 2u);
  EXPECT_NE(printed_.find("vz-collect: a still of m2: "), std::string::npos) << printed_;
}

TEST_F(MomentStills, BadNamesAndHeadsOutOfFrame) {
  offer("a/b");
  offer("a b");
  offer("low", kLow);
  offer("top", {0.2, 0.005, 0.6, 0.9});
  write_text(stills_folder(root()) / "skipped.json", R"(["old"])");
  EXPECT_EQ(run(), 0u);
  EXPECT_NE(printed_.find("vz-collect: a still of a/b: a bad name\n"), std::string::npos) << printed_;
  EXPECT_NE(printed_.find("vz-collect: a still of a b: a bad name\n"), std::string::npos) << printed_;
  EXPECT_EQ(load_skipped(root()), (std::vector<std::string>{"old", "low", "top"}));
  EXPECT_TRUE(ranges("low").empty());
  const auto asked = stub_.api_requests("GET", "/v1/moments");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].target, "/v1/moments?n=8&have=old");
}

TEST_F(MomentStills, UnframedStillsAreAskedAboutInBatches) {
  fs::create_directories(stills_folder(root()));
  vz::core::Json list = vz::core::Json::array();
  for (int i = 0; i < 50; ++i) {
    const std::string name = fmt::format("s{:02}", i);
    write_text(stills_folder(root()) / (name + ".jpg"), "p");
    list.push_back({{"name", name}, {"light", "even"}, {"at", 1000 - i}});
  }
  write_text(stills_folder(root()) / "stills.json", vz::core::to_pretty_json(list));
  offer("s00", kGood);  // framed now
  offer("s01", kLow);   // skipped; every other name is left out by the service, so skipped too
  run();
  auto asked = stub_.api_requests("GET", "/v1/moments");
  ASSERT_EQ(asked.size(), 4u);
  const auto names_in = [](const std::string& target) {
    const auto at = target.find("&names=");
    return at == std::string::npos ? 0 : std::count(target.begin() + static_cast<long>(at), target.end(), ',') + 1;
  };
  EXPECT_EQ(names_in(asked[0].target), 24);
  EXPECT_TRUE(asked[0].target.starts_with("/v1/moments?n=24&have=&names=s00,s01,"));
  EXPECT_EQ(names_in(asked[1].target), 24);
  EXPECT_EQ(names_in(asked[2].target), 2);
  EXPECT_EQ(names_in(asked[3].target), 0);  // the new moments
  const auto stills = Stills::load(root());
  ASSERT_EQ(stills.size(), 1u);
  EXPECT_EQ(stills[0].name, "s00");
  EXPECT_TRUE(stills[0].framed);
  EXPECT_EQ(load_skipped(root()).size(), 49u);
}

TEST_F(MomentStills, LargeVideosAreReadInTwoRangesAndHugeOnesRefused) {
  std::string large = video_;
  large.resize(20u << 20, '\0');
  offer("big", kGood, large);
  run();
  EXPECT_EQ(ranges("big"), (std::vector<std::string>{"bytes=-262144", "bytes=0-6291455"}));

  stub_.moments = vz::core::Json::array();
  offer("huge");
  stub_.queue(stub_.storage, "GET", "/files/huge.mp4",
              Canned{.status = 206,
                     .body = "x",
                     .content_type = "video/mp4",
                     .headers = {{"Content-Range", "bytes 5368709119-5368709119/5368709120"}}});
  run();
  EXPECT_NE(printed_.find("vz-collect: a still of huge: the clip is too large (5368709120 bytes)"), std::string::npos)
      << printed_;
  EXPECT_EQ(ranges("huge").size(), 1u);
}

TEST_F(MomentStills, AFailedRequestEndsTheRun) {
  stub_.queue_api("GET", "/v1/moments", Canned{.status = 500, .body = "down"});
  auto got = moment_stills(root(), *cloud_, 8);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "Vesmor didn't take that recording.");
}

TEST(MomentFrame, TheScratchCopyHoldsBothEnds) {
  vz::test::TempDir dir;
  const fs::path scratch = dir.path() / ".moment.mp4";
  const std::string video = small_video(dir.path() / "v.mp4");
  // A video smaller than the tail range: the tail is the whole file, written at offset 0.
  auto frame = moment_frame(scratch, video.size(), video, video, 0, 320, 240);
  ASSERT_TRUE(frame) << frame.error();
  EXPECT_EQ(frame->size(), 320u * 240 * 3);
  EXPECT_EQ(read_text(scratch), video);
  // Only the two ends: the middle stays zero.
  moment_frame(scratch, 100, "head", "tail", 0, 320, 240).error();
  const std::string sparse = read_text(scratch);
  ASSERT_EQ(sparse.size(), 100u);
  EXPECT_EQ(sparse.substr(0, 4), "head");
  EXPECT_EQ(sparse.substr(96), "tail");
  EXPECT_EQ(sparse.substr(4, 92), std::string(92, '\0'));
}

}  // namespace
