// The current place over a scripted place model whose every cell token is one chosen vector, so
// each still's room vector is exactly that vector.
#include "vz/collect/places/current_place.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <deque>
#include <mutex>
#include <thread>

#include "vz/collect/places/place_views.h"
#include "vz/test/temp_dir.h"

namespace {

using namespace vz::collect;
using vz::test::write_text;

// A unit vector in the plane of the first two axes, at cosine distance `d` from the first axis.
std::vector<float> at_distance(float d, int axis = 1) {
  std::vector<float> v(kPlaceDim, 0.0f);
  v[0] = 1.0f - d;
  v[axis] = std::sqrt(1.0f - v[0] * v[0]);
  return v;
}

std::vector<float> axis(std::size_t k) {
  std::vector<float> v(kPlaceDim, 0.0f);
  v[k] = 1.0f;
  return v;
}

using Lookup = std::expected<std::optional<std::string>, std::string>;
Lookup found(std::optional<std::string> id) { return Lookup(std::move(id)); }

struct Scripted {
  std::mutex mutex;
  std::deque<std::vector<float>> rooms;  // one per embedding; the last one repeats
  int grabs = 0;
  int stills = 3;  // the camera gives this many stills
};

class CurrentPlace : public testing::Test {
 protected:
  CurrentPlaceSources sources() {
    CurrentPlaceSources s;
    auto state = script;
    s.model = std::make_shared<const PlaceModel>([state](const PlaceFrame&) -> std::expected<PlaceTokens, PlaceError> {
      std::lock_guard lock(state->mutex);
      const std::vector<float> room = state->rooms.front();
      if (state->rooms.size() > 1) state->rooms.pop_front();
      PlaceTokens tokens{std::vector<float>(kPlaceDim, 0.0f), {}};
      for (std::size_t k = 0; k < kPlaceCells; ++k) tokens.cells.insert(tokens.cells.end(), room.begin(), room.end());
      return tokens;
    });
    s.coverage = [this] { return coverage; };
    s.grab = [state, this]() -> std::optional<StillFrame> {
      std::lock_guard lock(state->mutex);
      if (state->grabs++ >= state->stills) return std::nullopt;
      return still;
    };
    s.face = [] { return std::optional<PlaceBox>(); };
    s.views_file = dir.path() / "place_views.json";
    s.camera_off = "The camera isn't running.";
    s.gap = std::chrono::milliseconds(1);
    return s;
  }
  std::expected<std::optional<std::string>, std::string> run(std::string* log = nullptr) {
    testing::internal::CaptureStderr();
    auto place = current_place(sources());
    const std::string err = testing::internal::GetCapturedStderr();
    if (log) *log = err;
    return place;
  }
  Views views() { return Views::load(dir.path() / "place_views.json"); }

  vz::test::TempDir dir;
  std::shared_ptr<Scripted> script = std::make_shared<Scripted>();
  std::optional<Coverage> coverage =
      Coverage{.place_centroids = std::vector<Centroid>{{"A", axis(0), 0.25f}, {"B", axis(5), 0.3f}}};
  StillFrame still{std::vector<std::uint8_t>(64 * 36 * 4, 90), 64, 36, 4};
};

TEST_F(CurrentPlace, AMatchWithinTheRadiusIsLoggedAndRemembered) {
  script->rooms = {at_distance(0.2f)};
  std::string log;
  EXPECT_EQ(run(&log), found("A"));
  EXPECT_EQ(log, "Vesmor: place: A at 0.200\n");
  EXPECT_EQ(script->grabs, 3);
  ASSERT_EQ(views().views.size(), 1u);
  EXPECT_EQ(views().views[0].id, "A");

  // Nearly the same picture again: the view within 0.04 stands for it.
  script->grabs = 0;
  script->rooms = {at_distance(0.21f)};
  EXPECT_EQ(run(), found("A"));
  EXPECT_EQ(views().views.size(), 1u);
}

TEST_F(CurrentPlace, AViewSeenBeforeMatchesOutsideTheRadius) {
  // A remembered view of A at distance 0.3 from A's centre, along another axis.
  Views stored{std::string(kPlaceModelId), {View{"A", at_distance(0.3f, 2)}}};
  ASSERT_TRUE(stored.save(dir.path() / "place_views.json"));
  script->rooms = {at_distance(0.3f, 2)};
  std::string log;
  EXPECT_EQ(run(&log), found("A"));
  EXPECT_EQ(log, "Vesmor: place: A at 0.000 (a view seen before)\n");

  // Nothing near: a new room, with the distance to the nearest centroid.
  script->grabs = 0;
  script->rooms = {axis(9)};
  EXPECT_EQ(run(&log), found(std::nullopt));
  EXPECT_EQ(log, "Vesmor: place: new at 1.000\n");

  // An unreadable views file leaves the centroids.
  write_text(dir.path() / "place_views.json", "{broken");
  script->grabs = 0;
  script->rooms = {at_distance(0.1f)};
  EXPECT_EQ(run(), found("A"));
}

TEST_F(CurrentPlace, StillsAreAveragedAndMissingOnesEndTheAttempts) {
  // Two stills, at 0.1 on either side of A's axis: their mean lies on it.
  script->stills = 2;
  std::vector<float> left = at_distance(0.1f, 1), right = at_distance(0.1f, 1);
  right[1] = -right[1];
  script->rooms = {left, right};
  std::string log;
  EXPECT_EQ(run(&log), found("A"));
  EXPECT_EQ(log, "Vesmor: place: A at 0.000\n");
  EXPECT_EQ(script->grabs, 3);

  // One still only.
  script->grabs = 0;
  script->stills = 1;
  script->rooms = {at_distance(0.2f)};
  EXPECT_EQ(run(&log), found("A"));
  EXPECT_EQ(log, "Vesmor: place: A at 0.200\n");
}

TEST_F(CurrentPlace, FailuresAndWhatTheyLeave) {
  script->rooms = {at_distance(0.2f)};
  CurrentPlaceSources no_model = sources();
  no_model.model.reset();
  EXPECT_EQ(current_place(no_model), std::unexpected(std::string("the place model isn't here yet")));

  for (auto none : {std::optional<Coverage>(), std::optional<Coverage>(Coverage{}),
                    std::optional<Coverage>(Coverage{.place_centroids = std::vector<Centroid>{}})}) {
    coverage = none;
    EXPECT_EQ(run(), std::unexpected(std::string("no places yet")));
  }
  EXPECT_EQ(script->grabs, 0);
  coverage = Coverage{.place_centroids = std::vector<Centroid>{{"A", axis(0), 0.25f}}};

  script->stills = 0;
  EXPECT_EQ(run(), std::unexpected(std::string("The camera isn't running.")));

  // The first picture already ends it: no colour, or the person fills the frame.
  script->stills = 3;
  script->grabs = 0;
  still.channels = 2;
  still.pixels.resize(64 * 36 * 2);
  EXPECT_EQ(run(), std::unexpected(std::string("a still of 2 bytes a pixel has no colour")));
  EXPECT_EQ(script->grabs, 1);
  still.channels = 4;
  still.pixels.resize(64 * 36 * 4 - 1);
  EXPECT_FALSE(run());

  still.pixels.resize(64 * 36 * 4);
  script->grabs = 0;
  CurrentPlaceSources close = sources();
  close.face = [] { return std::optional<PlaceBox>(PlaceBox{0.1f, 0.05f, 0.9f, 0.8f}); };
  EXPECT_EQ(current_place(close), std::unexpected(std::string("too little of the room shows (she fills the frame)")));
  EXPECT_EQ(script->grabs, 1);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "place_views.json"));
}

TEST_F(CurrentPlace, TwoLookupsAtOnceLoseNoView) {
  // Each lookup sees its own room, both within A's radius and far apart from each other.
  std::atomic<int> done = 0;
  auto lookup = [&](std::vector<float> room) {
    auto own = std::make_shared<Scripted>();
    own->rooms = {std::move(room)};
    CurrentPlaceSources s = sources();
    auto state = own;
    s.model = std::make_shared<const PlaceModel>([state](const PlaceFrame&) -> std::expected<PlaceTokens, PlaceError> {
      PlaceTokens tokens{std::vector<float>(kPlaceDim, 0.0f), {}};
      for (std::size_t k = 0; k < kPlaceCells; ++k) {
        tokens.cells.insert(tokens.cells.end(), state->rooms.front().begin(), state->rooms.front().end());
      }
      return tokens;
    });
    s.grab = [this] { return std::optional<StillFrame>(still); };
    for (int i = 0; i < 20; ++i) EXPECT_TRUE(current_place(s));
    ++done;
  };
  testing::internal::CaptureStderr();
  std::thread a(lookup, at_distance(0.2f, 1));
  std::thread b(lookup, at_distance(0.2f, 2));
  a.join();
  b.join();
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(done.load(), 2);
  EXPECT_EQ(views().views.size(), 2u);
}

}  // namespace
