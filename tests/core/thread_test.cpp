#include "vz/core/thread.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <condition_variable>
#include <latch>
#include <mutex>
#include <stdexcept>
#include <string>

namespace {

using vz::core::start_detached_thread;
using vz::core::start_named_thread;

std::string name_of(pthread_t thread) {
  char name[32] = {};
  EXPECT_EQ(pthread_getname_np(thread, name, sizeof name), 0);
  return name;
}

TEST(NamedThread, NameIsVisibleToTheSystem) {
  std::latch running(1), release(1);
  std::jthread thread = start_named_thread("vz-test-name15", [&](std::stop_token) {
    running.count_down();
    release.wait();
  });
  running.wait();
  EXPECT_EQ(name_of(thread.native_handle()), "vz-test-name15");
  release.count_down();
}

TEST(NamedThread, BodyStopsWhenTheHandleGoes) {
  std::latch running(1);
  bool saw_stop = false;
  {
    std::jthread thread = start_named_thread("vz-stoppable", [&](std::stop_token stop) {
      std::mutex mutex;
      std::condition_variable_any cv;
      std::unique_lock lock(mutex);
      running.count_down();
      saw_stop = cv.wait(lock, stop, [] { return false; }) == false && stop.stop_requested();
    });
    running.wait();
  }
  EXPECT_TRUE(saw_stop);
}

TEST(NamedThread, ThrowInBodyIsCaughtAndLogged) {
  struct Case {
    const char* name;
    void (*body)();
    const char* logged;
  };
  const Case cases[] = {
      {"vz-throws", [] { throw std::runtime_error("no camera"); },
       "Vesmor: thread vz-throws stopped: no camera\n"},
      {"vz-throws-int", [] { throw 42; },
       "Vesmor: thread vz-throws-int stopped: an exception that is not a std::exception\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::internal::CaptureStderr();
    start_named_thread(c.name, [body = c.body](std::stop_token) { body(); }).join();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.logged);
  }
}

TEST(NamedThread, DetachedThreadIsNamed) {
  std::latch done(1);
  std::string seen;
  start_detached_thread("vz-detached", [&] {
    seen = name_of(pthread_self());
    done.count_down();
  });
  done.wait();
  EXPECT_EQ(seen, "vz-detached");
}

}  // namespace
