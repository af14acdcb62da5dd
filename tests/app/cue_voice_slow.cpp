// The real synthesiser speaks each interface language's voice (to a file: CI has no sound device).
#include <gtest/gtest.h>

#include "vz/app/onboard/cue_voice.h"
#include "vz/core/process.h"
#include "vz/test/temp_dir.h"

namespace vz::app {
namespace {

TEST(CueVoiceSlow, EachLanguageSpeaksThroughItsVoice) {
  auto listing = vz::core::run_capture({"espeak-ng", "--voices"});
  ASSERT_TRUE(listing && listing->status.success()) << "espeak-ng is part of the setup";
  vz::test::TempDir dir;
  for (const char* lang : {"en", "ja", "ko", "zh-TW"}) {
    std::vector<std::string> argv = speech_argv(CuePrograms{}, lang, listing->out, "Turn left");
    ASSERT_GE(argv.size(), 3u);
    EXPECT_EQ(argv[1], "-v") << lang << ": the voice is installed";
    const auto wav = dir.path() / (std::string(lang) + ".wav");
    argv.insert(argv.begin() + 1, {"-w", wav.string()});
    auto ran = vz::core::run_capture(argv);
    ASSERT_TRUE(ran) << lang;
    EXPECT_TRUE(ran->status.success()) << lang << ": " << ran->err;
    EXPECT_GT(std::filesystem::file_size(wav), 1000u) << lang;
  }
}

}  // namespace
}  // namespace vz::app
