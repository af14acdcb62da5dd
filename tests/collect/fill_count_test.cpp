// The fill counts of the onboarding screens, on a cached coverage and a fake recorder.
#include <gtest/gtest.h>

#include <latch>
#include <thread>

#include "vz/collect/recorder/recorder.h"
#include "vz/collect/select/fill_count.h"
#include "vz/core/channel.h"
#include "vz/test/temp_dir.h"

using namespace vz::collect;
namespace core = vz::core;

namespace {

using Cells = std::map<std::string, CellFill>;

// The default targets with nothing had: down, front, hands, left, right, up in key order.
const Cells kDefaultFill{{"down", {0, 4, 0}}, {"front", {0, 8, 0}}, {"hands", {0, 4, 0}},
                         {"left", {0, 5, 0}}, {"right", {0, 5, 0}}, {"up", {0, 3, 0}}};

Cells with(Cells cells, std::initializer_list<std::pair<const char*, CellFill>> changes) {
  for (const auto& [pose, fill] : changes) cells[pose] = fill;
  return cells;
}

// Time moves five seconds each time it is read, so a wait on it ends after a few reads.
class SteppingClock final : public JobClock {
 public:
  std::chrono::steady_clock::time_point now() override { return at += std::chrono::seconds(5); }
  void sleep(std::chrono::milliseconds duration) override { at += duration; }
  std::chrono::steady_clock::time_point at{};
};

class FillCountTest : public ::testing::Test {
 protected:
  FillCountTest() {
    side_.cloud = Cloud::open_for_tests("http://127.0.0.1:9", dir_.path(), CloudLimits{});  // never signed in
    side_.uploader = std::make_shared<Uploader>(side_.cloud);
  }
  void cache(const std::string& text) { vz::test::write_text(side_.cloud->coverage_file, text); }
  void seeing(std::optional<std::string> place) {
    side_.current_place = [place] { return std::expected<std::optional<std::string>, std::string>(place); };
  }

  vz::test::TempDir dir_;
  CloudSide side_;
};

// A recorder whose command channel the test reads.
struct FakeRecorder {
  FakeRecorder() {
    auto [command_tx, command_rx] = core::channel<RecorderMsg>(kCommandChannelCapacity);
    auto [audio_tx, audio_rx] = core::channel<AudioMsg>(kAudioChannelCapacity);
    commands.emplace(std::move(command_rx));
    audio.emplace(std::move(audio_rx));
    recorder = Recorder::over_channels(std::move(command_tx), std::move(audio_tx));
  }
  // The next snapshot request's reply.
  core::OneshotSender<PartSnapshot> next_request() {
    auto message = commands->recv();
    return std::move(std::get<SnapshotMsg>(*message).reply);
  }
  std::optional<core::ChannelReceiver<RecorderMsg>> commands;
  std::optional<core::ChannelReceiver<AudioMsg>> audio;
  std::shared_ptr<Recorder> recorder;
};

const std::string kPlaceCoverage = R"({"places":[
  {"id":"other","cells":{"front":{"have":9,"want":9}}},
  {"id":"kitchen","cells":{"front":{"have":2,"want":8},"up":{"have":1,"want":3}},
   "lights":[{"light":"even","cells":{"up":{"have":3,"want":6}}}]}]})";

}  // namespace

TEST_F(FillCountTest, CountsTheCellsOfThePlaceAndLightOrFallsBackToTheTargets) {
  struct Row {
    std::string name;
    std::optional<std::string> cache;  // coverage.json; none: no file
    std::optional<std::string> place;  // what the camera sees
    std::string light;
    std::optional<std::string> expected_place;
    Cells cells;
  };
  const Row rows[] = {
      {"no coverage", std::nullopt, "kitchen", "even", std::nullopt, kDefaultFill},
      {"empty cell targets keep the defaults", R"({"core":{"targets":{"front":99},"cell_targets":{}}})", std::nullopt,
       "even", std::nullopt, kDefaultFill},
      {"cell targets replace the defaults whole", R"({"core":{"cell_targets":{"front":10}}})", std::nullopt, "even",
       std::nullopt,
       Cells{{"down", {0, 0, 0}},
             {"front", {0, 10, 0}},
             {"hands", {0, 0, 0}},
             {"left", {0, 0, 0}},
             {"right", {0, 0, 0}},
             {"up", {0, 0, 0}}}},
      {"a light entry gives its cells only", kPlaceCoverage, "kitchen", "even", "kitchen",
       with(kDefaultFill, {{"up", {3, 6, 0}}})},
      {"without a light entry the place's cells", kPlaceCoverage, "kitchen", "behind", "kitchen",
       with(kDefaultFill, {{"front", {2, 8, 0}}, {"up", {1, 3, 0}}})},
      {"light names match exactly", kPlaceCoverage, "kitchen", "Even", "kitchen",
       with(kDefaultFill, {{"front", {2, 8, 0}}, {"up", {1, 3, 0}}})},
      {"a place the coverage doesn't list", kPlaceCoverage, "garden", "even", std::nullopt, kDefaultFill},
      {"no place recognised", kPlaceCoverage, std::nullopt, "even", std::nullopt, kDefaultFill},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::filesystem::remove(side_.cloud->coverage_file);
    if (row.cache) cache(*row.cache);
    seeing(row.place);
    auto count = fill_count(side_, row.light);
    ASSERT_TRUE(count && *count);
    EXPECT_EQ(**count, (FillCount{row.light, row.expected_place, row.cells}));
  }
}

TEST_F(FillCountTest, AFailingPlaceRecognitionCountsAsNoPlace) {
  cache(kPlaceCoverage);
  side_.current_place = [] {
    return std::expected<std::optional<std::string>, std::string>(std::unexpected("no model"));
  };
  auto count = fill_count(side_, "even");
  ASSERT_TRUE(count && *count);
  EXPECT_FALSE((*count)->place);
  EXPECT_EQ((*count)->cells, kDefaultFill);
}

TEST_F(FillCountTest, WithTheCloudOffNothingIsCountedOrAsked) {
  side_.uploader.reset();
  FakeRecorder recorder;
  side_.recorder = recorder.recorder;
  EXPECT_EQ(fill_count(side_, "even"), FillAnswer(std::nullopt));
  EXPECT_EQ(select_now(side_, "even"), FillAnswer(std::nullopt));
  auto summary = coverage_summary(side_);
  ASSERT_TRUE(summary);
  EXPECT_FALSE(summary->has_value());
  EXPECT_FALSE(recorder.commands->try_recv());
}

TEST(WindowLight, ClassesTheThirdConditionTimesFourInDoubles) {
  struct Row {
    std::vector<double> cond;
    std::string_view light;
  };
  const Row rows[] = {{{}, "even"},           {{0.1, 0.1}, "even"},    {{0, 0, 0.1}, "dark_room"},
                      {{0, 0, 0.15}, "even"}, {{0, 0, 0.5}, "behind"}, {{0, 0, 0.49}, "even"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.cond.size() > 2 ? row.cond[2] : -1);
    EXPECT_EQ(window_light(row.cond), row.light);
  }
}

TEST_F(FillCountTest, SelectNowCountsTheWindowsOfTheRecordingUnderWay) {
  FakeRecorder recorder;
  side_.recorder = recorder.recorder;
  cache(R"({"core":{"version":3}})");
  side_.select_with_coverage = [](const PartSnapshot& snapshot, const std::optional<Coverage>& coverage) {
    EXPECT_EQ(snapshot.recording, "r1");
    EXPECT_TRUE(coverage);
    return std::optional<PlaceMatch>(PlaceMatch{"kitchen", {{"even", {{"front", {1, 8}}}}}});
  };
  std::vector<SelectionKind> kinds;
  side_.select_windows = [&](const PartSnapshot&, SelectionKind kind, const std::optional<Core>& core,
                             const std::optional<PlaceMatch>& match) {
    kinds.push_back(kind);
    EXPECT_EQ(core.value().version, 3u);
    EXPECT_EQ(match.value().place, "kitchen");
    return std::vector<SelectedWindow>{{{0, 0, 0.15}, {"front", "front"}},  // even, front once
                                       {{0, 0, 0.5}, {"front"}},            // behind
                                       {{0, 0}, {"up"}},                    // even
                                       {{0, 0, 0.2}, {}}};                  // covers nothing
  };
  for (const std::string tag : {"onboard", "guided"}) {
    std::jthread answer([&] {
      PartSnapshot snapshot;
      snapshot.recording = "r1";
      snapshot.meta = core::Json{{"tag", tag}};
      (void)recorder.next_request().send(std::move(snapshot));
    });
    auto count = select_now(side_, "even");
    ASSERT_TRUE(count && *count);
    EXPECT_EQ(**count, (FillCount{"even", "kitchen", with(kDefaultFill, {{"front", {1, 8, 1}}, {"up", {0, 3, 1}}})}));
  }
  EXPECT_EQ(kinds, (std::vector<SelectionKind>{SelectionKind::kOnboard, SelectionKind::kGuided}));
}

TEST_F(FillCountTest, SelectNowGivesNothingWhenTheRecorderDoesNotAnswerInTime) {
  FakeRecorder recorder;
  side_.recorder = recorder.recorder;
  side_.clock = std::make_shared<SteppingClock>();

  // Nothing recorded: the recorder drops the reply.
  std::jthread dropping([&] { (void)recorder.next_request(); });
  EXPECT_EQ(select_now(side_, "even"), FillAnswer(std::nullopt));
  dropping.join();

  // An answer after the deadline finds nobody waiting.
  std::latch returned(1);
  bool delivered = true;
  std::jthread late([&] {
    auto reply = recorder.next_request();
    returned.wait();
    delivered = reply.send(PartSnapshot{});
  });
  EXPECT_EQ(select_now(side_, "even"), FillAnswer(std::nullopt));
  returned.count_down();
  late.join();
  EXPECT_FALSE(delivered);

  // No recorder at all.
  side_.recorder.reset();
  EXPECT_EQ(select_now(side_, "even"), FillAnswer(std::nullopt));
}
