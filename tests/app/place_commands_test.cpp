// The places list, call time and place deletion commands: against the fake backend for the
// command's own steps, and through the product backend against the stub service where the
// coverage's wire form matters.
#include <gtest/gtest.h>

#include "cloud_stub.h"
#include "fakes/cmd_fakes.h"
#include "vz/app/state/language.h"
#include "vz/app/shell/setup.h"
#include "vz/collect/cloud/cloud.h"
#include "vz/collect/cloud/transfer.h"
#include "vz/core/fluent.h"

namespace vz::app {
namespace {

using test::CmdFixture;
using vz::core::Json;
using vz::test::Canned;
using vz::test::read_text;
using vz::test::write_text;

constexpr const char* kDefaultCells = R"(["front","left","right","up","down","hands"])";

ShapeJob make_shape_job(std::string id, std::optional<Job> job) {
  ShapeJob shape_job;
  shape_job.id = std::move(id);
  shape_job.job = std::move(job);
  return shape_job;
}

struct PlaceCommands : CmdFixture {
  void SetUp() override {
    CmdFixture::SetUp();
    vz::core::set_catalog(build_catalog("en"));
  }
  void script(auto change) {
    std::lock_guard lock(backend->mutex);
    change(*backend);
  }
  Answer places_logged(std::string& log) {
    testing::internal::CaptureStderr();
    Answer answer = run("get_places");
    log = testing::internal::GetCapturedStderr();
    return answer;
  }
};

TEST_F(PlaceCommands, AFailedFetchIsLoggedAndAnsweredWithTheFixedText) {
  script([](auto& b) { b.places_answer = std::unexpected("can't reach the server: refused"); });
  std::string log;
  EXPECT_EQ(places_logged(log), (Answer{false, "Vesmor couldn't check just now."}));
  EXPECT_EQ(log, "Vesmor: places: can't reach the server: refused\n");
}

TEST_F(PlaceCommands, NoListGivesTheDefaultCellsAndFirst) {
  script([](auto& b) { b.places_answer = std::nullopt; });
  Answer answer = run("get_places");
  ASSERT_TRUE(answer.ok) << answer.body;
  EXPECT_EQ(answer.body, std::string(R"({"cells":)") + kDefaultCells + R"(,"places":[],"first":true,"voice":null})");
}

TEST_F(PlaceCommands, FirstHoldsOnlyWhileNothingWasRecordedOrMade) {
  struct Case {
    const char* what;
    std::function<void(AppState&)> change;
  };
  const std::vector<Case> cases = {
      {"a hair model", [](AppState& s) { s.hair.model = true; }},
      {"a hair job", [](AppState& s) { s.hair.job = Job{}; }},
      {"a face model", [](AppState& s) { s.shape.model = true; }},
      {"a face-model job at the service", [](AppState& s) { s.shape.jobs.push_back(make_shape_job("j", Job{})); }},
      {"hair uploading", [](AppState& s) { s.hair.step = HairStep::kUploading; }},
      {"hair job step", [](AppState& s) { s.hair.step = HairStep::kJob; }},
      {"hair downloading", [](AppState& s) { s.hair.step = HairStep::kDownloading; }},
      {"guided recording made", [](AppState& s) { s.onboard.recorded = true; }},
  };
  script([](auto& b) { b.places_answer = std::nullopt; });
  // A job list whose jobs have no service job and a hair step before the upload keep `first`.
  {
    auto state = handle->app->state.lock();
    (*state)->shape.jobs.push_back(make_shape_job("local", std::nullopt));
    (*state)->hair.step = HairStep::kFailed;
  }
  EXPECT_EQ(Json::parse(run("get_places").body)["first"], true);
  const AppState fresh = state();
  for (const Case& c : cases) {
    {
      auto state = handle->app->state.lock();
      **state = fresh;
      c.change(**state);
    }
    EXPECT_EQ(Json::parse(run("get_places").body)["first"], false) << c.what;
  }
}

TEST_F(PlaceCommands, PlacesComeMostRecentlySeenFirstWithTheServicesCells) {
  vz::collect::Places list;
  list.cells = {"left", "tilt"};
  for (auto [id, seen] :
       {std::pair{"old", "2025-03-01"}, {"A", "2025-03-09"}, {"B", "2025-03-09"}, {"pre", "2025-03-0"}}) {
    vz::collect::PlaceInfo place;
    place.id = id;
    place.last_seen = seen;
    list.places.push_back(place);
  }
  script([&](auto& b) { b.places_answer = list; });
  Json answer = Json::parse(run("get_places").body);
  EXPECT_EQ(answer["cells"], Json::parse(R"(["left","tilt"])"));
  std::vector<std::string> order;
  for (const Json& place : answer["places"]) order.push_back(place["id"]);
  EXPECT_EQ(order, (std::vector<std::string>{"A", "B", "old", "pre"}));
}

TEST_F(PlaceCommands, CallTimeTotalsAreAnsweredAsTheyCome) {
  script([](auto& b) { b.calltime_answer = {{std::nullopt, "even", "front", 1.5}, {"p1", "behind", "left", 0.125}}; });
  EXPECT_EQ(run("get_calltime"), (Answer{true, R"({"totals":[{"place":null,"light":"even","cell":"front","s":1.5},)"
                                               R"({"place":"p1","light":"behind","cell":"left","s":0.125}]})"}));
}

TEST_F(PlaceCommands, DeletingAPlaceChecksTheIdAndPassesTheBackendsTextOn) {
  Answer missing = run("delete_place");
  EXPECT_FALSE(missing.ok);
  EXPECT_NE(missing.body.find("missing required key id"), std::string::npos) << missing.body;
  for (const char* id : {"", ".", ".."}) {
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(run("delete_place", Json{{"id", id}}),
              (Answer{false, "Couldn't delete it just now. Try again in a minute."}))
        << id;
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Vesmor: delete place " + std::string(id) + ": not a place's id\n");
  }
  EXPECT_TRUE(backend->deleted_places.empty());

  EXPECT_EQ(run("delete_place", Json{{"id", "den"}}), (Answer{true, "null"}));
  script([](auto& b) {
    b.delete_place_answer = [](const std::string&) -> vz::backend::TextResult {
      return std::unexpected("Your filter is being made right now.");
    };
  });
  EXPECT_EQ(run("delete_place", Json{{"id", "..den"}}), (Answer{false, "Your filter is being made right now."}));
  EXPECT_EQ(backend->deleted_places, (std::vector<std::string>{"den", "..den"}));
}

// ---- the product backend against the stub service -------------------------------------------

struct ProductPlaces : PlaceCommands {
  vz::test::CloudStub stub;
  std::shared_ptr<vz::collect::Cloud> cloud;

  void use_product(bool cloud_on) {
    BackendInputs inputs;
    cloud = vz::collect::Cloud::open_for_tests(stub.base_url(), dir.path(), vz::collect::CloudLimits{});
    cloud->replace_saved({cloud->base_url, stub.user_id, stub.token, "me@example.com"});
    inputs.cloud = cloud;
    if (cloud_on) inputs.cloud_uploader = std::make_shared<vz::collect::Uploader>(cloud);
    inputs.data_dir = dir.path();
    handle->app->backend = make_product_backend(inputs);
  }
  // The client's open connections close before the stub stops, which would wait for them.
  void TearDown() override {
    handle->app->backend = backend;
    cloud.reset();
  }
  void answer(int status, std::string body) { stub.queue_api("GET", "/v1/coverage", Canned{status, std::move(body)}); }
  std::size_t requests() const { return stub.api_requests("GET", "/v1/coverage").size(); }
};

TEST_F(ProductPlaces, WithTheCloudOffTheDefaultsComeWithoutARequest) {
  use_product(false);
  EXPECT_EQ(run("get_places"),
            (Answer{true, std::string(R"({"cells":)") + kDefaultCells + R"(,"places":[],"first":true,"voice":null})"}));
  EXPECT_EQ(requests(), 0u);
}

TEST_F(ProductPlaces, TheCoveragesPlacesReachTheAnswerInTheirOwnForm) {
  use_product(true);
  answer(200, R"({"updated_at":"x","bins":{"b":{"have_s":1,"want_s":2}},"thin":["t"],"core":{"targets":{"front":3}},
    "cells":["left","tilt"],
    "places":[
      {"id":"old","first_seen":"2025-01-01","last_seen":"2025-03-01","days":2,"clips":5,
       "cells":{"up":{"have":1.5,"want":3},"front":{"have":2,"want":2,"score":0.5,"ok":true,"test":1,"raw":4,"days":3}},
       "missing":["up"],"lights":[{"light":"even","days":1,"clips":2,"cells":{},"missing":[],"days_short":["up"]}],
       "hands":{"poses":["wave"],"ok":true}},
      {"id":"A","thumb_url":"https://cdn.example/a.jpg","last_seen":"2025-03-09"},
      {"id":"B","last_seen":"2025-03-09","unplaced":true}],
    "place_centroids":[{"id":"A","vec":[1,0]}],"lights":["even"],"cell_day_max":3,
    "voice":{"seconds":12.5,"want":60}})");
  Answer got = run("get_places");
  ASSERT_TRUE(got.ok) << got.body;
  EXPECT_EQ(
      got.body,
      R"({"cells":["left","tilt"],"places":[)"
      R"({"id":"A","thumb_url":"https://cdn.example/a.jpg","first_seen":"","last_seen":"2025-03-09","days":0,"clips":0,)"
      R"("cells":{},"missing":[],"unplaced":false,"lights":[]},)"
      R"({"id":"B","thumb_url":null,"first_seen":"","last_seen":"2025-03-09","days":0,"clips":0,)"
      R"("cells":{},"missing":[],"unplaced":true,"lights":[]},)"
      R"({"id":"old","thumb_url":null,"first_seen":"2025-01-01","last_seen":"2025-03-01","days":2,"clips":5,)"
      R"("cells":{"front":{"have":2.0,"want":2.0,"score":0.5,"ok":true,"raw":4.0,"days":3,"test":1.0},)"
      R"("up":{"have":1.5,"want":3.0,"score":null,"ok":false,"raw":0.0,"days":0,"test":0.0}},)"
      R"("missing":["up"],"unplaced":false,)"
      R"("lights":[{"light":"even","days":1,"clips":2,"cells":{},"missing":[],"days_short":["up"]}],)"
      R"("hands":{"poses":["wave"],"angles":[],"missing":[],"angles_short":false,"ok":true}}],)"
      R"("first":true,"voice":{"seconds":12.5,"want":60.0,"ok":false}})");
}

TEST_F(ProductPlaces, FailuresAnswerWithoutTouchingTheCache) {
  use_product(true);
  write_text(cloud->coverage_file, R"({"updated_at":"cached"})");
  struct Case {
    int status;
    const char* body;
    Answer want;
    const char* log_part;
  };
  const std::string empty = std::string(R"({"cells":)") + kDefaultCells + R"(,"places":[],"first":true,"voice":null})";
  const std::vector<Case> cases = {
      {503, "down", {false, "Vesmor couldn't check just now."}, "Vesmor: places: server said 503: down"},
      {404, "{}", {true, empty}, ""},
      // The places list's own fields: the service answered, but its list doesn't read.
      {200, R"({"places":[{"id":"p","days":-1}]})", {true, empty}, "Vesmor: coverage places: "},
      {200, R"({"places":[{"lights":[{"cells":{"up":{"ok":1}}}]}]})", {true, empty}, "Vesmor: coverage places: "},
      {200, R"({"cells":"front","places":[]})", {true, empty}, "Vesmor: coverage places: "},
      {200, R"({"places":[],"voice":{"seconds":"long"}})", {true, empty}, "Vesmor: coverage places: "},
      // Any other field that doesn't read makes the answer a bad one.
      {200, R"({"places":[],"cell_day_max":1.5})", {false, "Vesmor couldn't check just now."}, "Vesmor: places: "},
      {200, R"({"places":[{"days":-1}],"thin":7})", {false, "Vesmor couldn't check just now."}, "Vesmor: places: "},
  };
  for (const Case& c : cases) {
    answer(c.status, c.body);
    std::string log;
    EXPECT_EQ(places_logged(log), c.want) << c.body;
    if (std::string_view(c.log_part).empty()) {
      EXPECT_EQ(log, "") << c.body;
    } else {
      EXPECT_EQ(log.find(c.log_part), 0u) << log;
    }
    // The list's line says where its reader stopped.
    if (std::string_view(c.log_part) == "Vesmor: coverage places: ") {
      EXPECT_NE(log.find(" at line 1 column "), std::string::npos) << log;
    }
    EXPECT_EQ(read_text(cloud->coverage_file), R"({"updated_at":"cached"})") << c.body;
  }
  // Without a list of places the answer is empty, as with none at all.
  answer(200, R"({"cells":["left"]})");
  EXPECT_EQ(Json::parse(run("get_places").body)["places"], Json::array());
}

TEST_F(ProductPlaces, TheIdIsCheckedBeforeTheServiceIsAsked) {
  use_product(true);
  for (const char* id : {"", ".", ".."}) EXPECT_FALSE(run("delete_place", Json{{"id", id}}).ok) << id;
  stub.queue_api("DELETE", "/v1/me/places/den", Canned{409, "{}"});
  EXPECT_EQ(run("delete_place", Json{{"id", "den"}}),
            (Answer{false, "Your filter is being made right now. You can delete this place once it's done."}));
  stub.queue_api("DELETE", "/v1/me/places/den", Canned{404, "{}"});
  EXPECT_EQ(run("delete_place", Json{{"id", "den"}}), (Answer{true, "null"}));
  EXPECT_EQ(stub.api.requests().size(), 2u + requests());
}

}  // namespace
}  // namespace vz::app
