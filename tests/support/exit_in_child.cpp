#include "vz/test/exit_in_child.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>

namespace vz::test {

std::string exit_in_child(const std::function<void()>& body) {
  // The child is this test binary started afresh on this test alone (the "threadsafe" style): a
  // forked copy of a process that has run other tests would carry their threads' state (locks
  // held, pools whose threads are gone) into its exit.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  std::string text;
  int status = 0;
  EXPECT_EXIT(
      {
        body();
        std::exit(0);
      },
      [&status](int exit_status) {
        status = exit_status;
        return true;
      },
      testing::Truly([&text](const std::string& err) {
        text = err;
        return true;
      }));
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) text += "\nchild ended with status " + std::to_string(status);
  return text;
}

}  // namespace vz::test
