#include "vz/core/thread.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <latch>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>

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
      {"vz-throws", [] { throw std::runtime_error("no camera"); }, "Vesmor: thread vz-throws stopped: no camera\n"},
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

std::size_t stack_of(pthread_t thread) {
  pthread_attr_t attr;
  EXPECT_EQ(pthread_getattr_np(thread, &attr), 0);
  std::size_t bytes = 0;
  EXPECT_EQ(pthread_attr_getstacksize(&attr, &bytes), 0);
  pthread_attr_destroy(&attr);
  return bytes;
}

TEST(SizedThread, StackNameAndStop) {
  struct Case {
    const char* name;  // empty: unnamed
    std::size_t stack;
    std::size_t expected;
  };
  const Case cases[] = {
      {"vz-sized", vz::core::kEngineStackBytes, std::size_t{2} << 20},
      {"", vz::core::kEngineStackBytes, std::size_t{2} << 20},
      {"vz-tiny", 1, static_cast<std::size_t>(sysconf(_SC_THREAD_STACK_MIN))},  // raised to the minimum
      {"vz-large", std::size_t{64} << 20, std::size_t{64} << 20},               // more than the default
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::latch running(1);
    std::size_t stack = 0;
    std::string name;
    bool saw_stop = false;
    {
      auto body = [&](std::stop_token stop) {
        stack = stack_of(pthread_self());
        name = name_of(pthread_self());
        std::mutex mutex;
        std::condition_variable_any cv;
        std::unique_lock lock(mutex);
        running.count_down();
        cv.wait(lock, stop, [] { return false; });
        saw_stop = stop.stop_requested();
      };
      vz::core::Thread thread = *c.name ? vz::core::start_named_thread(c.name, c.stack, body)
                                        : vz::core::start_thread(c.stack, body);
      EXPECT_TRUE(thread.joinable());
      running.wait();
      vz::core::Thread moved = std::move(thread);
      EXPECT_FALSE(thread.joinable());
      EXPECT_TRUE(moved.joinable());
    }  // destroying the handle stops and joins the body
    EXPECT_TRUE(saw_stop);
    EXPECT_GE(stack, c.expected) << "the system may hand out a larger cached stack, never a smaller one";
    EXPECT_EQ(name, *c.name ? c.name : name_of(pthread_self())) << "an unnamed thread keeps its starter's name";
  }
}

TEST(SizedThread, JoinDetachAndThrowingBody) {
  vz::core::Thread empty;
  EXPECT_THROW(empty.join(), std::system_error);
  EXPECT_THROW(empty.detach(), std::system_error);

  std::atomic<bool> ran = false;
  vz::core::Thread joined = vz::core::start_thread(vz::core::kEngineStackBytes, [&](std::stop_token) { ran = true; });
  joined.join();
  EXPECT_TRUE(ran);
  EXPECT_FALSE(joined.joinable());

  testing::internal::CaptureStderr();
  vz::core::start_named_thread("vz-sized-throw", vz::core::kEngineStackBytes, [](std::stop_token) {
    throw std::runtime_error("no camera");
  }).join();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Vesmor: thread vz-sized-throw stopped: no camera\n");

  std::latch done(1);
  vz::core::Thread detached =
      vz::core::start_thread(vz::core::kEngineStackBytes, [&](std::stop_token) { done.count_down(); });
  detached.detach();
  EXPECT_FALSE(detached.joinable());
  done.wait();
}

}  // namespace
