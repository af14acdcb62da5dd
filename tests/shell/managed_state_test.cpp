#include "vz/shell/managed_state.h"

#include <gtest/gtest.h>

namespace vz::shell {
namespace {

struct Tray {
  int id;
};
struct Ready {};

TEST(ManagedState, KeepsTheFirstObjectOfEachType) {
  ManagedState managed;
  EXPECT_EQ(managed.try_state<Tray>(), nullptr);
  EXPECT_TRUE(managed.manage(std::make_shared<Tray>(Tray{1})));
  EXPECT_FALSE(managed.manage(std::make_shared<Tray>(Tray{2})));
  EXPECT_EQ(managed.state<Tray>()->id, 1);
  EXPECT_EQ(managed.try_state<Ready>(), nullptr);
}

TEST(ManagedStateDeathTest, LookupBeforeRegistrationStopsTheProcess) {
  ManagedState managed;
  EXPECT_DEATH(managed.state<Ready>(), "state\\(\\) called before manage\\(\\)");
}

}  // namespace
}  // namespace vz::shell
