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

}  // namespace
}  // namespace vz::core
