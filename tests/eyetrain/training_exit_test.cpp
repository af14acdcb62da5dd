// The "eye-train" thread is detached, so the process may exit while it trains. The training's gate
// keeps the tensor library's steps out of the library's own teardown: a process that exits
// mid-training ends cleanly. The library itself comes into the process with the training.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <chrono>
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

// In a child: the product's eye takes train a kept take; the process exits while a step runs. Says
// when the tensor library is in the process.
void exit_while_training(const fs::path& root, std::chrono::steady_clock::time_point deadline) {
  if (vz::test::library_mapped("libtorch_cpu.so")) std::fputs("libtorch before the training\n", stderr);
  auto takes = std::make_shared<vz::backend::EyeTakes>(root / "eyes", root / "models", product_eye_training());
  auto steps_begun = std::make_shared<std::atomic<int>>(0);
  takes->train_if_needed([takes, steps_begun] {
    // Asked before the training's set-up and before every step; the progress passes 80 once the
    // trainer is built.
    if (takes->progress.load() >= 80) steps_begun->fetch_add(1);
    return false;
  });
  while (steps_begun->load() < 2 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  if (steps_begun->load() < 2) std::_Exit(3);
  if (vz::test::library_mapped("libtorch_cpu.so")) std::fputs("libtorch while training\n", stderr);
  std::this_thread::sleep_for(100ms);  // into the step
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
