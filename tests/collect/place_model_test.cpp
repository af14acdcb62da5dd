// The place model over stand-in sessions: a 14 x 14 stride-14 convolution gives the 256 cell
// tokens, with a constant class token (and register tokens) before them. The expected vectors of
// the fixture picture come from the models' generator.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>

#include "vz/collect/places/place_embed.h"
#include "vz/core/json.h"
#include "vz/test/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using vz::collect::make_place_model;
using vz::collect::PlaceBox;
using vz::collect::PlaceFrame;
using vz::collect::PlaceModel;

const fs::path kModels = fs::path(VZ_TEST_MODELS_DIR) / "place";

vz::ort::Session open(const std::string& name) {
  auto options = vz::ort::SessionOptions::create();
  EXPECT_TRUE(options);
  auto session = vz::ort::Session::create(kModels / name, *options);
  EXPECT_TRUE(session) << session.error().message;
  return std::move(*session);
}

std::shared_ptr<const PlaceModel> model(const std::string& name) { return make_place_model(open(name)); }

struct Fixture {
  std::vector<std::uint8_t> pixels;
  PlaceBox box;
  std::vector<float> room, person;
};

Fixture fixture() {
  Fixture f;
  std::ifstream in(kModels / "fixture_320x180.rgb", std::ios::binary);
  f.pixels.assign(std::istreambuf_iterator<char>(in), {});
  const auto expected = vz::core::Json::parse(vz::test::read_text(kModels / "expected.json"));
  const auto& box = expected["box"];
  f.box = {box[0].get<float>(), box[1].get<float>(), box[2].get<float>(), box[3].get<float>()};
  f.room = expected["room"].get<std::vector<float>>();
  f.person = expected["person"].get<std::vector<float>>();
  return f;
}

void expect_near(const std::vector<float>& got, const std::vector<float>& want) {
  ASSERT_EQ(got.size(), want.size());
  float worst = 0;
  for (std::size_t i = 0; i < got.size(); ++i) worst = std::max(worst, std::abs(got[i] - want[i]));
  EXPECT_LT(worst, 1e-5f);
}

TEST(PlaceModel, TheFixtureGivesTheGeneratorsVectors) {
  const Fixture f = fixture();
  ASSERT_EQ(f.pixels.size(), 320u * 180u * 3u);
  const PlaceFrame frame{f.pixels, 320, 180};
  for (const char* name : {"place_standin.onnx", "place_registers.onnx"}) {
    SCOPED_TRACE(name);
    const auto place = model(name);
    auto vectors = place->vectors(frame, f.box);
    ASSERT_TRUE(vectors) << vectors.error();
    expect_near(vectors->room, f.room);
    ASSERT_TRUE(vectors->person);
    expect_near(*vectors->person, f.person);
    auto room = place->check(frame, f.box);
    ASSERT_TRUE(room) << room.error();
    expect_near(*room, f.room);
  }
}

TEST(PlaceModel, WithoutAFaceBoxThereIsNoPersonVector) {
  const Fixture f = fixture();
  const auto place = model("place_standin.onnx");
  auto vectors = place->vectors(PlaceFrame{f.pixels, 320, 180}, std::nullopt);
  ASSERT_TRUE(vectors) << vectors.error();
  EXPECT_EQ(vectors->room.size(), 384u);
  EXPECT_FALSE(vectors->person);
  // A malformed box pools the room like no box, but still gives a person vector.
  auto malformed = place->vectors(PlaceFrame{f.pixels, 320, 180}, PlaceBox{0.6f, 0.2f, 0.4f, 0.5f});
  ASSERT_TRUE(malformed) << malformed.error();
  EXPECT_EQ(malformed->room, vectors->room);
  EXPECT_TRUE(malformed->person);
}

TEST(PlaceModel, TheRoomMustShowInAtLeast31Cells) {
  const Fixture f = fixture();
  const auto place = model("place_standin.onnx");
  const PlaceFrame frame{f.pixels, 320, 180};
  // Face boxes whose head and body boxes cover 225 and 226 cells.
  EXPECT_EQ(vz::collect::uncovered_cells(PlaceBox{0.0f, 0.0f, 0.48f, 0.19f}).size() -
                std::ranges::count(vz::collect::uncovered_cells(PlaceBox{0.0f, 0.0f, 0.48f, 0.19f}), false),
            31);
  EXPECT_TRUE(place->check(frame, PlaceBox{0.0f, 0.0f, 0.48f, 0.19f}));
  EXPECT_EQ(place->check(frame, PlaceBox{0.0f, 0.0f, 0.52f, 0.31f}).error(),
            "too little of the room shows (she fills the frame)");
}

TEST(PlaceModel, OutputsOfTheWrongShapeAreRefused) {
  const Fixture f = fixture();
  const std::pair<const char*, const char*> cases[] = {
      {"place_no_cls.onnx", "unexpected output shape [1, 256, 384]"},
      {"place_wide.onnx", "unexpected output shape [1, 257, 385]"},
  };
  for (const auto& [name, text] : cases) {
    EXPECT_EQ(model(name)->check(PlaceFrame{f.pixels, 320, 180}, std::nullopt).error(), text) << name;
  }
}

TEST(PlaceModel, PicturesOfAnySizeButNoShortBuffers) {
  const auto place = model("place_standin.onnx");
  // One pixel wide or high: the column or row is repeated.
  const std::vector<std::uint8_t> column(1 * 90 * 3, 120);
  EXPECT_TRUE(place->check(PlaceFrame{column, 1, 90}, std::nullopt));
  const std::vector<std::uint8_t> row(90 * 1 * 3, 120);
  EXPECT_TRUE(place->check(PlaceFrame{row, 90, 1}, std::nullopt));

  const std::vector<std::uint8_t> short_buffer(320 * 180 * 3 - 1, 0);
  auto refused = place->check(PlaceFrame{short_buffer, 320, 180}, std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "a 320 x 180 picture needs 172800 bytes, got 172799");
  EXPECT_FALSE(place->check(PlaceFrame{short_buffer, 0, 180}, std::nullopt));
}

TEST(PlaceModel, TheInputIsResampledOverPixelCentres) {
  // A 2 x 1 picture, black then white: output column j samples at (j + 0.5) * 2 / 224 - 0.5.
  const std::vector<std::uint8_t> pixels{0, 0, 0, 255, 255, 255};
  auto input = vz::collect::place_input(PlaceFrame{pixels, 2, 1});
  ASSERT_TRUE(input);
  const auto value = [&](std::size_t channel, std::size_t j) { return (*input)[channel * 224 * 224 + j]; };
  const float mean = 0.485f, deviation = 0.229f;
  EXPECT_FLOAT_EQ(value(0, 0), (0.0f - mean) / deviation);    // clamped to the first pixel
  EXPECT_FLOAT_EQ(value(0, 223), (1.0f - mean) / deviation);  // clamped to the last
  const float at = (112.0f + 0.5f) * 2.0f / 224.0f - 0.5f;    // just past the middle
  EXPECT_NEAR(value(0, 112), (at - mean) / deviation, 1e-5);
  EXPECT_EQ(value(0, 5 + 224 * 100), value(0, 5));  // rows repeat the one row
}

}  // namespace
