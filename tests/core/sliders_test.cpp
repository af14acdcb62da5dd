// Sliders: setting many entries at once against setting them one by one.
#include "vz/core/sliders.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace vz::core {
namespace {

// Random batches over a small key set, so keys repeat inside a batch and meet keys already
// present; set_all must leave exactly what set() one by one leaves, order included.
TEST(Sliders, SetAllAgreesWithSetOneByOne) {
  std::mt19937 random(7);
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE(round);
    Sliders reference;
    Sliders tested;
    for (int i = 0; i < static_cast<int>(random() % 6); ++i) {
      const std::string key = "k" + std::to_string(random() % 8);
      reference.set(key, i);
      tested.set(key, i);
    }
    if (round % 3 == 0) {  // swap removal leaves an order set() keeps using
      const std::string key = "k" + std::to_string(random() % 8);
      reference.remove(key);
      tested.remove(key);
    }
    std::vector<Sliders::Entry> batch;
    for (int i = 0; i < static_cast<int>(random() % 12); ++i) {
      batch.emplace_back("k" + std::to_string(random() % 8), Json(100 + i));
    }
    for (const auto& [key, value] : batch) reference.set(key, value);
    tested.set_all(batch);
    EXPECT_EQ(tested.entries(), reference.entries());
  }
}

// A JSON object's members go in as set_all() takes them, in the object's order; any other value
// adds nothing.
TEST(Sliders, SetMembersTakesAnObjectInItsOrder) {
  Sliders values{{"b", 1}, {"a", 2}};
  values.set_members(Json::parse(R"({"c": 3, "a": 4, "d": [5]})"));
  EXPECT_EQ(values.entries(), (std::vector<Sliders::Entry>{{"b", 1}, {"a", 4}, {"c", 3}, {"d", Json::array({5})}}));
  for (const char* other : {"[1, 2]", "7", "null"}) {
    Sliders kept{{"x", 1}};
    kept.set_members(Json::parse(other));
    EXPECT_EQ(kept.entries(), (std::vector<Sliders::Entry>{{"x", 1}})) << other;
  }
}

}  // namespace
}  // namespace vz::core
