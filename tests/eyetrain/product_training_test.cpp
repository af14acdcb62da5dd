// The product's eye takes hand a kept take to the trainer on the "eye-train" thread.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "vz/app/onboard/eye_training_job.h"
#include "take_fixture.h"
#include "vz/test/mapped_library.h"

namespace vz::app {
namespace {

namespace fs = std::filesystem;

TEST(ProductEyeTraining, AKeptTakeIsTrainedOnALowPriorityThreadUntilANewTakeStopsIt) {
  const fs::path root = vz::eyetrain::testing::kept_take_folder("vz_product_training");
  ASSERT_FALSE(root.empty());

  auto takes = std::make_shared<vz::backend::EyeTakes>(root / "eyes", root / "models", product_eye_training());
  std::promise<std::string> thread_name;
  std::promise<int> nice;
  std::promise<bool> torch_before_training;
  bool first = true;
  ::testing::internal::CaptureStderr();
  takes->train_if_needed([&] {
    if (first) {
      first = false;
      std::ifstream comm("/proc/thread-self/comm");
      std::string name;
      std::getline(comm, name);
      thread_name.set_value(name);
      nice.set_value(::getpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid))));
      torch_before_training.set_value(vz::test::library_mapped("libtorch_cpu.so"));
      takes->generation.fetch_add(1);  // a new take
    }
    return false;
  });
  // The first busy test comes after the sample pass; the new take it starts stops the job there.
  auto name = thread_name.get_future();
  ASSERT_EQ(name.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  // The job's thread holds the takes until its last line is written and it ends.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (takes.use_count() > 1 && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(takes.use_count(), 1) << "the job's thread didn't end";
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(name.get(), "eye-train");
  EXPECT_EQ(nice.get_future().get(), 10);
  // Stopped before the library's first call: it never came into the process.
  EXPECT_FALSE(torch_before_training.get_future().get());
  EXPECT_FALSE(vz::test::library_mapped("libtorch_cpu.so"));
  EXPECT_NE(log.find("Vesmor: eye training stopped (a new take, or deleted)"), std::string::npos) << log;
  EXPECT_EQ(log.find("not built"), std::string::npos) << log;
  fs::remove_all(root);
}

}  // namespace
}  // namespace vz::app
