// The budget of page loads after the page's process ended by itself: three within any minute.
#include "vz/shell/crash_reloads.h"

#include <gtest/gtest.h>

#include <vector>

namespace vz::shell {
namespace {

using namespace std::chrono_literals;

TEST(CrashReloads, AllowsThreeLoadsWithinAnyMinute) {
  struct Case {
    const char* what;
    std::vector<std::chrono::milliseconds> at;  // when the process ends, from the first end
    std::vector<bool> allowed;
  };
  const Case cases[] = {
      {"three at once", {0ms, 1ms, 2ms}, {true, true, true}},
      {"a fourth within the minute", {0ms, 1s, 2s, 59s}, {true, true, true, false}},
      {"a fourth once the first is a minute old", {0ms, 1s, 2s, 60s}, {true, true, true, true}},
      {"a refused end doesn't count", {0s, 1s, 2s, 30s, 61s, 61500ms}, {true, true, true, false, true, true}},
      {"the minute moves with each load",
       {0s, 1s, 2s, 61s, 62s, 63s, 64s},
       {true, true, true, true, true, true, false}},
      {"one a minute for ever", {0min, 1min, 2min, 3min, 4min}, {true, true, true, true, true}},
  };
  for (const Case& c : cases) {
    CrashReloads reloads;
    const CrashReloads::Clock::time_point start = CrashReloads::Clock::now();
    std::vector<bool> allowed;
    for (auto at : c.at) allowed.push_back(reloads.take(start + at));
    EXPECT_EQ(allowed, c.allowed) << c.what;
  }
}

}  // namespace
}  // namespace vz::shell
