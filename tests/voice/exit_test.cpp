// The voice threads are detached, so the process may exit while one of them runs a model. The
// gate keeps their inference out of the runtime's own teardown: a process that exits mid-stream
// ends cleanly, without a failed block.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "vz/voices/inference_gate.h"
#include "vz/voices/loaded_voice.h"
#include "vz/voices/voice_load.h"

namespace vz::voices {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(InferenceGate, CloseWaitsForThoseInsideAndParksLaterComers) {
  auto* gate = new InferenceGate;  // kept: a parked thread waits on it until the process ends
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
  std::thread late([&] {
    auto pass = gate->enter();
    passed = true;
  });
  late.detach();
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(passed);
}

// Runs in a child: loads the stand-in voice on the real loader, feeds its conversion thread without
// pause and exits in the middle of it. Answers the child's standard error.
std::string exit_while_converting() {
  int err[2];
  if (::pipe(err) != 0) return "no pipe";
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(err[1], 2);
    ::close(err[0]);
    ::setenv("VZ_VOICE_RVC_EP", "cpu", 1);
    const fs::path voices = fs::path(VZ_TEST_MODELS_DIR) / "voice";
    load_voice(WantedVoice{.id = "v48", .folders = {voices / "v48", voices / "shared"}});
    std::optional<ConversionStream> stream;
    for (int i = 0; i < 3000 && !stream; ++i) {
      std::this_thread::sleep_for(10ms);
      std::lock_guard lock(loaded_voice_slot().mutex);
      if (loaded_voice_slot().stream) stream = std::move(loaded_voice_slot().stream);
    }
    if (!stream) std::_Exit(3);
    std::thread feeder([&stream] {
      for (uint64_t position = 0;; position += stream->block48) {
        VoiceJob::Block block{std::vector<float>(stream->block48, 0.2f), stream->sequence, position, 48000};
        if (!stream->jobs.send(VoiceJob{block})) return;
        while (stream->pieces.try_recv()) {
        }
        std::this_thread::sleep_for(1ms);
      }
    });
    feeder.detach();
    std::this_thread::sleep_for(300ms);
    std::exit(0);
  }
  ::close(err[1]);
  std::string text;
  char buffer[4096];
  for (ssize_t got; (got = ::read(err[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(got));
  ::close(err[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) text += "\nchild ended with status " + std::to_string(status);
  return text;
}

TEST(VoiceExit, AProcessThatExitsMidStreamEndsCleanly) {
  for (int run = 0; run < 4; ++run) {
    const std::string err = exit_while_converting();
    EXPECT_EQ(err.find("a block failed"), std::string::npos) << err;
    EXPECT_EQ(err.find("child ended"), std::string::npos) << err;
  }
}

}  // namespace
}  // namespace vz::voices
