// The place model's two operations over a scripted embedding step, and the cell rules under them.
#include <gtest/gtest.h>

#include <cmath>

#include "vz/collect/places/place_embed.h"

using namespace vz::collect;

namespace {

// Cell k's token points along axis k, so a pooled vector shows exactly which cells went into it.
PlaceTokens axis_tokens() {
  PlaceTokens tokens{std::vector<float>(kPlaceDim, 0.5f), std::vector<float>(kPlaceCells * kPlaceDim, 0.0f)};
  for (std::size_t k = 0; k < kPlaceCells; ++k) tokens.cells[k * kPlaceDim + k] = 1.0f;
  return tokens;
}

// The cells a pooled axis-token vector was made of, checking that each has the same weight.
std::vector<std::size_t> cells_in(const std::vector<float>& pooled) {
  std::vector<std::size_t> cells;
  for (std::size_t k = 0; k < kPlaceCells; ++k) {
    if (pooled[k] != 0.0f) cells.push_back(k);
  }
  for (std::size_t k : cells) EXPECT_NEAR(pooled[k], 1.0f / std::sqrt(static_cast<float>(cells.size())), 1e-6f);
  return cells;
}

std::vector<std::size_t> cells_where(const CellFlags& flags, bool value) {
  std::vector<std::size_t> cells;
  for (std::size_t k = 0; k < kPlaceCells; ++k) {
    if (flags[k] == value) cells.push_back(k);
  }
  return cells;
}

const std::uint8_t kPixel[3] = {1, 2, 3};
const PlaceFrame kFrame{kPixel, 1, 1};

PlaceModel scripted() {
  return PlaceModel([](const PlaceFrame&) -> std::expected<PlaceTokens, PlaceError> { return axis_tokens(); });
}

}  // namespace

TEST(PlaceCells, TheDefaultBoxLeaves136RoomCells) {
  const CellFlags room = uncovered_cells(std::nullopt);
  std::vector<std::size_t> expected;
  for (std::size_t k = 0; k < kPlaceCells; ++k) {
    const std::size_t row = k / 16, column = k % 16;
    if (!(row >= 1 && column >= 4 && column <= 11)) expected.push_back(k);
  }
  EXPECT_EQ(cells_where(room, true), expected);
  // An empty or inverted region is no region.
  EXPECT_EQ(uncovered_cells(PlaceBox{0.5f, 0.2f, 0.5f, 0.6f}), room);
  EXPECT_EQ(uncovered_cells(PlaceBox{0.6f, 0.2f, 0.4f, 0.6f}), room);
}

TEST(PlaceCells, HeadAndBodyBoxesAndCentresOnAnEdge) {
  // A face 8/32 wide and high at 7/32: the head box runs from 5/32 to 17/32 both ways, so the
  // centres of columns and rows 2 and 8 lie exactly on its edges.
  const PlaceBox face{7 / 32.0f, 7 / 32.0f, 15 / 32.0f, 15 / 32.0f};
  const auto boxes = person_boxes(face);
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0], (PlaceBox{5 / 32.0f, 5 / 32.0f, 17 / 32.0f, 17 / 32.0f}));
  EXPECT_FLOAT_EQ(boxes[1].x0, 11 / 32.0f - 0.35f);
  EXPECT_EQ(boxes[1].y0, 15 / 32.0f);
  EXPECT_EQ(boxes[1].y1, 1.0f);
  const CellFlags room = uncovered_cells(face);
  auto at = [&](std::size_t row, std::size_t column) { return room[row * 16 + column]; };
  EXPECT_TRUE(at(5, 2)) << "on the head box's left edge";
  EXPECT_FALSE(at(5, 3));
  EXPECT_FALSE(at(5, 7));
  EXPECT_TRUE(at(5, 8)) << "on the head box's right edge";
  EXPECT_TRUE(at(2, 5)) << "on the head box's top edge";
  EXPECT_FALSE(at(15, 0)) << "the body box reaches the bottom edge";
  EXPECT_TRUE(at(15, 11));
}

TEST(PlacePool, NormalisedSumsAndNothingWithoutLength) {
  const PlaceTokens tokens = axis_tokens();
  CellFlags none{};
  EXPECT_EQ(place_pool(tokens.cells, none), std::nullopt);
  CellFlags two{};
  two[3] = two[200] = true;
  EXPECT_EQ(cells_in(*place_pool(tokens.cells, two)), (std::vector<std::size_t>{3, 200}));
  EXPECT_EQ(place_pool(std::span<const float>(tokens.cells).first(10), two), std::nullopt) << "too few tokens";

  EXPECT_EQ(l2_normalize(std::vector<float>{3, 4}), (std::vector<float>{0.6f, 0.8f}));
  EXPECT_EQ(l2_normalize(std::vector<float>{}), std::nullopt);
  EXPECT_EQ(l2_normalize(std::vector<float>{0, 0}), std::nullopt);
  EXPECT_EQ(l2_normalize(std::vector<float>{INFINITY, 1}), std::nullopt);
}

TEST(PlaceModelOps, RoomAndPersonVectors) {
  const PlaceModel model = scripted();
  // No region: the room outside the default box, and no person vector.
  auto plain = model.vectors(kFrame, std::nullopt);
  ASSERT_TRUE(plain) << plain.error();
  EXPECT_EQ(cells_in(plain->room), cells_where(uncovered_cells(std::nullopt), true));
  EXPECT_EQ(plain->person, std::nullopt);
  EXPECT_EQ(model.check(kFrame, std::nullopt), plain->room);

  // A region: the person vector is made of exactly the cells the room leaves out.
  const PlaceBox face{0.4f, 0.2f, 0.55f, 0.45f};
  auto both = model.vectors(kFrame, face);
  ASSERT_TRUE(both) << both.error();
  ASSERT_TRUE(both->person);
  EXPECT_EQ(cells_in(both->room), cells_where(uncovered_cells(face), true));
  EXPECT_EQ(cells_in(*both->person), cells_where(uncovered_cells(face), false));
  EXPECT_EQ(model.check(kFrame, face), both->room);
}

TEST(PlaceModelOps, ErrorsComeBackAsText) {
  const PlaceModel model = scripted();
  // A face this large leaves the room almost no cell.
  const PlaceBox close{0.2f, 0.1f, 0.8f, 0.7f};
  EXPECT_EQ(model.vectors(kFrame, close),
            std::unexpected(std::string("too little of the room shows (she fills the frame)")));
  EXPECT_EQ(model.check(kFrame, close),
            std::unexpected(std::string("too little of the room shows (she fills the frame)")));

  const PlaceModel failing([](const PlaceFrame&) -> std::expected<PlaceTokens, PlaceError> {
    return std::unexpected(PlaceError{"the place model", {"run", "input 'x' is missing"}});
  });
  EXPECT_EQ(failing.check(kFrame, std::nullopt),
            std::unexpected(std::string("the place model: run: input 'x' is missing")));
  EXPECT_EQ(failing.vectors(kFrame, std::nullopt),
            std::unexpected(std::string("the place model: run: input 'x' is missing")));
}
