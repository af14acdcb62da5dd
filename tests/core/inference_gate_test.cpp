// The gate that keeps detached model work out of the process's exit.
#include "vz/core/inference_gate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "vz/test/exit_in_child.h"

namespace vz::core {
namespace {

using namespace std::chrono_literals;

TEST(InferenceGate, CloseWaitsForThoseInsideAndParksLaterComers) {
  auto* gate = new InferenceGate;           // kept: a parked thread waits on it until the process ends
  EXPECT_TRUE(InferenceGate().close(0ms));  // nobody inside: closed at once
  std::atomic<bool> entered{false};
  std::atomic<bool> release{false};
  std::thread inside([&] {
    auto pass = gate->enter();
    entered = true;
    while (!release) std::this_thread::sleep_for(1ms);
  });
  while (!entered) std::this_thread::sleep_for(1ms);
  std::atomic<bool> closed{false};
  std::thread closer([&] { closed = gate->close(5s); });
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(closed);  // still waiting for the one inside
  release = true;
  inside.join();
  closer.join();
  EXPECT_TRUE(closed);
  std::atomic<bool> passed{false};
  // It outlives the test, parked: it holds the gate itself, not this frame's pointer to it.
  std::thread late([gate, &passed] {
    auto pass = gate->enter();
    passed = true;
  });
  late.detach();
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(passed);
}

// In a child: two gates registered for exit, each with a detached thread inside for a while, the
// second registered after an exit handler of its own "runtime" and without a bound. Exit waits for
// both stretches, and the later gate closes before that handler runs.
void exit_with_two_gates_busy() {
  static auto* first = new InferenceGate;
  static auto* second = new InferenceGate;
  close_at_exit(*first, 5s);
  std::atexit([] { std::fputs("runtime gone\n", stderr); });
  close_at_exit(*second);
  for (auto [gate, name] : {std::pair{first, "first"}, std::pair{second, "second"}}) {
    std::atomic<bool> entered{false};
    std::thread([gate, name, &entered] {
      auto pass = gate->enter();
      entered = true;
      std::this_thread::sleep_for(200ms);
      std::fprintf(stderr, "%s left\n", name);
    }).detach();
    while (!entered) std::this_thread::sleep_for(1ms);
  }
}

TEST(InferenceGate, TheProcessExitClosesRegisteredGatesNewestFirst) {
  const std::string err = vz::test::exit_in_child(exit_with_two_gates_busy);
  const auto second_left = err.find("second left");
  const auto runtime_gone = err.find("runtime gone");
  ASSERT_NE(second_left, std::string::npos) << err;
  ASSERT_NE(runtime_gone, std::string::npos) << err;
  EXPECT_LT(second_left, runtime_gone) << err;
  EXPECT_NE(err.find("first left"), std::string::npos) << err;
  EXPECT_EQ(err.find("child ended"), std::string::npos) << err;
}

}  // namespace
}  // namespace vz::core
