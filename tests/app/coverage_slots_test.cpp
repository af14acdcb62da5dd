// The coverage and fill-count operations of the product backend, against the stub service and a
// recorder whose commands the test answers.
#include <gtest/gtest.h>

#include <thread>

#include "cloud_stub.h"
#include "track_fixture.h"
#include "vz/app/shell/setup.h"
#include "vz/collect/cloud/transfer.h"
#include "vz/collect/recorder/recorder.h"
#include "vz/core/channel.h"
#include "vz/test/temp_dir.h"

namespace vz::app {
namespace {

using collect::CellFill;
using collect::CoverageSummary;
using collect::FillCount;
using vz::test::Canned;

struct CoverageSlots : ::testing::Test {
  vz::test::TempDir dir;
  vz::test::CloudStub stub;
  std::optional<core::ChannelReceiver<collect::RecorderMsg>> commands;
  std::optional<core::ChannelReceiver<collect::AudioMsg>> audio;
  BackendInputs inputs;

  CoverageSlots() {
    auto [command_tx, command_rx] = core::channel<collect::RecorderMsg>(collect::kCommandChannelCapacity);
    auto [audio_tx, audio_rx] = core::channel<collect::AudioMsg>(collect::kAudioChannelCapacity);
    commands.emplace(std::move(command_rx));
    audio.emplace(std::move(audio_rx));
    inputs.recorder = collect::Recorder::over_channels(std::move(command_tx), std::move(audio_tx));
    inputs.cloud = collect::Cloud::open_for_tests(stub.base_url(), dir.path(), collect::CloudLimits{});
    inputs.cloud_uploader = std::make_shared<collect::Uploader>(inputs.cloud);
    inputs.data_dir = dir.path();
    inputs.cloud->replace_saved(collect::Saved{inputs.cloud->base_url, stub.user_id, stub.token, "me@example.com"});
  }
  void answer(int status, std::string body) { stub.queue_api("GET", "/v1/coverage", Canned{status, std::move(body)}); }
  std::size_t requests() const { return stub.api_requests("GET", "/v1/coverage").size(); }
};

TEST_F(CoverageSlots, TheProductBackendSummarisesTheCoverageAndCountsTheCells) {
  auto product = make_product_backend(inputs);

  struct Row {
    int status;
    std::string body;
    std::expected<std::optional<CoverageSummary>, std::string> summary;
  };
  const Row rows[] = {
      {200, R"({"bins":{"b":{"have_s":2.5,"want_s":9},"a":[1,2]},"thin":["y","x"]})", CoverageSummary{{"y", "x"}, 3.5}},
      {200, R"({"bins":{},"thin":["x"]})", CoverageSummary{{"x"}, 0}},
      {404, "{}", std::nullopt},
      {500, "down", std::unexpected("server said 500: down")},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.body);
    answer(row.status, row.body);
    EXPECT_EQ(product->coverage(), row.summary);
  }
  EXPECT_EQ(vz::test::read_text(inputs.cloud->coverage_file), R"({"updated_at":"","bins":{},"thin":["x"]})");

  answer(200, R"({"core":{"cell_targets":{"front":10,"up":1}}})");
  auto count = product->fill_count("even");
  ASSERT_TRUE(count && *count);
  EXPECT_EQ((*count)->cells.at("front"), (CellFill{0, 10, 0}));
  EXPECT_EQ((*count)->cells.at("up"), (CellFill{0, 1, 0}));
  EXPECT_EQ((*count)->cells.at("left"), (CellFill{0, 0, 0}));

  // A coverage that can't be had now gives no counts, neither the kept one's nor the defaults.
  answer(503, "down");
  count = product->fill_count("even");
  ASSERT_FALSE(count);
  EXPECT_EQ(count.error(), "server said 503: down");

  std::jthread recorder([&] {
    auto message = commands->recv();
    collect::PartSnapshot snapshot;
    snapshot.meta = core::Json{{"tag", "onboard"}};
    (void)std::get<collect::SnapshotMsg>(*message).reply.send(std::move(snapshot));
  });
  answer(404, "{}");
  auto now = product->select_now("behind");
  ASSERT_TRUE(now && *now);
  EXPECT_EQ((*now)->light, "behind");
  EXPECT_FALSE((*now)->place);
  EXPECT_EQ((*now)->cells.at("front"), (CellFill{0, 8, 0}));
  EXPECT_EQ(requests(), 7u);
}

TEST_F(CoverageSlots, TheProductBackendCountsTheWindowsTheSelectionWouldTake) {
  auto product = make_product_backend(inputs);
  std::jthread recorder([&] {
    auto message = commands->recv();
    collect::PartSnapshot snapshot;
    snapshot.recording = "20260317-091500_onboard";
    snapshot.meta = core::Json::parse(R"({"tag":"onboard","segments":[{"name":"call","start":0,"end":10,"bins":[]}]})");
    snapshot.track = collect::test::steady_track(300);
    snapshot.seconds = 10;
    (void)std::get<collect::SnapshotMsg>(*message).reply.send(std::move(snapshot));
  });
  answer(404, "{}");
  auto now = product->select_now("even");
  ASSERT_TRUE(now && *now);
  // Two stretches of a steady frontal face fit into 300 frames without overlapping.
  EXPECT_EQ((*now)->cells.at("front"), (CellFill{0, 8, 2}));
  EXPECT_EQ((*now)->cells.at("left"), (CellFill{0, 5, 0}));
}

TEST_F(CoverageSlots, WithTheCloudOffTheProductBackendAsksNothing) {
  inputs.cloud_uploader.reset();
  auto product = make_product_backend(inputs);
  auto summary = product->coverage();
  ASSERT_TRUE(summary);
  EXPECT_FALSE(summary->has_value());
  for (const collect::FillAnswer& none : {product->fill_count("even"), product->select_now("even")}) {
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
  }
  EXPECT_EQ(requests(), 0u);
  EXPECT_FALSE(commands->try_recv());
}

}  // namespace
}  // namespace vz::app
