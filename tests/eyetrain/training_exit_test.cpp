// The "eye-train" thread is detached, so the process may exit while it trains. The training's gate
// keeps the tensor library's steps out of the library's own teardown: a process that exits in the
// middle of a step ends cleanly, however long the step takes (beside busy work at normal priority,
// longer than any wait one would pick). The library itself comes into the process with the training.
#include <gtest/gtest.h>
#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "take_fixture.h"
#include "vz/app/onboard/eye_training_job.h"
#include "vz/test/exit_in_child.h"
#include "vz/test/mapped_library.h"

namespace vz::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The three children share the test's time limit (600 s): the training runs at nice 10 in the batch
// class, so beside busy work at normal priority one child can need minutes where another needs seconds.
constexpr auto kTrainingBudget = 560s;

// The training thread as the child's main thread sees it: the steps it has come to, and its CPU
// clock with the reading taken as it came to the latest one.
struct StepWatch {
  std::atomic<int> steps_begun{0};
  std::atomic<clockid_t> clock{};
  std::atomic<std::int64_t> cpu_ns_then{0};
};

std::int64_t cpu_ns(clockid_t clock) {
  timespec now{};
  ::clock_gettime(clock, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// In a child: the product's eye takes train a kept take; the process exits while the second step
// runs. Says when the tensor library is in the process.
void exit_while_training(const fs::path& root, std::chrono::steady_clock::time_point deadline) {
  if (vz::test::library_mapped("libtorch_cpu.so")) std::fputs("libtorch before the training\n", stderr);
  auto takes = std::make_shared<vz::backend::EyeTakes>(root / "eyes", root / "models", product_eye_training());
  auto watch = std::make_shared<StepWatch>();
  takes->train_if_needed([takes, watch] {
    // Asked before the training's set-up and before every step; the progress passes 80 once the
    // trainer is built.
    if (takes->progress.load() >= 80) {
      clockid_t clock{};
      ::pthread_getcpuclockid(::pthread_self(), &clock);
      watch->clock.store(clock);
      watch->cpu_ns_then.store(cpu_ns(clock));
      watch->steps_begun.fetch_add(1);
    }
    return false;
  });
  while (watch->steps_begun.load() < 2 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  if (watch->steps_begun.load() < 2) std::_Exit(3);
  if (vz::test::library_mapped("libtorch_cpu.so")) std::fputs("libtorch while training\n", stderr);
  // From the question to the step is a few microseconds of the thread's time; once it has run 20 ms
  // more, it is in the step's work.
  const clockid_t clock = watch->clock.load();
  while (cpu_ns(clock) - watch->cpu_ns_then.load() < 20'000'000 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
  }
  if (cpu_ns(clock) - watch->cpu_ns_then.load() < 20'000'000) std::_Exit(4);
}

TEST(EyeTrainingExit, AProcessThatExitsMidTrainingEndsCleanly) {
  const fs::path root = vz::eyetrain::testing::kept_take_folder("vz_training_exit");
  ASSERT_FALSE(root.empty());
  const auto deadline = std::chrono::steady_clock::now() + kTrainingBudget;
  for (int run = 0; run < 3; ++run) {
    const std::string err = vz::test::exit_in_child([&] { exit_while_training(root, deadline); });
    EXPECT_EQ(err.find("eye training failed"), std::string::npos) << err;
    EXPECT_EQ(err.find("child ended"), std::string::npos) << err;
    EXPECT_EQ(err.find("libtorch before the training"), std::string::npos) << err;
    EXPECT_NE(err.find("libtorch while training"), std::string::npos) << err;
  }
  fs::remove_all(root);
}

}  // namespace
}  // namespace vz::app
