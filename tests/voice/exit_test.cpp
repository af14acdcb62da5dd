// The voice threads are detached, so the process may exit while one of them runs a model. The
// gate keeps their inference out of the runtime's own teardown: a process that exits mid-stream
// ends cleanly, without a failed block.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

#include "vz/test/exit_in_child.h"
#include "vz/voices/loaded_voice.h"
#include "vz/voices/voice_load.h"

namespace vz::voices {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// In a child: loads the stand-in voice on the real loader, feeds its conversion thread without pause
// and exits in the middle of it.
void exit_while_converting() {
  ::setenv("VZ_VOICE_RVC_EP", "cpu", 1);
  const fs::path voices = fs::path(VZ_TEST_MODELS_DIR) / "voice";
  load_voice(WantedVoice{.id = "v48", .folders = {voices / "v48", voices / "shared"}});
  // Shared with the feeder, which is still sending when this function returns and the process exits.
  auto stream = std::make_shared<std::optional<ConversionStream>>();
  for (int i = 0; i < 3000 && !*stream; ++i) {
    std::this_thread::sleep_for(10ms);
    std::lock_guard lock(loaded_voice_slot().mutex);
    if (loaded_voice_slot().stream) *stream = std::move(loaded_voice_slot().stream);
  }
  if (!*stream) std::_Exit(3);
  std::thread feeder([held = stream] {
    std::optional<ConversionStream>& stream = *held;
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
}

TEST(VoiceExit, AProcessThatExitsMidStreamEndsCleanly) {
  for (int run = 0; run < 4; ++run) {
    const std::string err = vz::test::exit_in_child(exit_while_converting);
    EXPECT_EQ(err.find("a block failed"), std::string::npos) << err;
    EXPECT_EQ(err.find("child ended"), std::string::npos) << err;
  }
}

}  // namespace
}  // namespace vz::voices
