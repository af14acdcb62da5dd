#include <gtest/gtest.h>

#include <array>

#include "vz/core/canonical_face_data.h"

namespace {

using vz::core::kCanonicalPoints;
using vz::core::kCanonicalTriangles;

TEST(CanonicalFace, KeepsPublishedRowsRoundedTiesAwayFromZero) {
  struct Row {
    int index;
    std::array<float, 3> xyz;
  };
  const Row rows[] = {
      {0, {0.0f, -3.4064f, 5.97951f}},       {1, {0.0f, -1.12687f, 7.4756f}},  // 1.126865 is a tie: away from zero
      {33, {-4.44586f, 2.66399f, 3.17342f}}, {133, {-1.85643f, 2.58525f, 3.7579f}},  // 2.585245 is a tie too
      {263, {4.44586f, 2.66399f, 3.17342f}}, {362, {1.85643f, 2.58525f, 3.7579f}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.index);
    EXPECT_EQ(kCanonicalPoints[row.index], row.xyz);
  }
}

TEST(CanonicalFace, TrianglesNameExistingPoints) {
  ASSERT_EQ(kCanonicalTriangles.size(), 898u);
  for (const auto& tri : kCanonicalTriangles) {
    for (uint16_t corner : tri) EXPECT_LT(corner, kCanonicalPoints.size());
  }
  EXPECT_EQ(kCanonicalTriangles[0], (std::array<uint16_t, 3>{173, 155, 133}));
}

}  // namespace
