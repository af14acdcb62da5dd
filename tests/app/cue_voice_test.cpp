#include "vz/app/onboard/cue_voice.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "vz/test/temp_dir.h"

namespace vz::app {
namespace {

namespace fs = std::filesystem;
using Argv = std::vector<std::string>;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

TEST(CueVoiceLines, SentenceKeys) {
  struct Row {
    const char* text;
    std::vector<std::string> keys;
  };
  const Row rows[] = {
      {"Turn left. Now!", {"turn left", "now"}},
      {"Move 3.5 cm closer", {"move 3 5 cm closer"}},
      {"左を向いて。右", {"左を向いて", "右"}},
      {"...!?", {}},
      {"Wait… Go", {"wait", "go"}},
      {"ÉCOUTE, bien", {"écoute bien"}},
  };
  for (const Row& row : rows) EXPECT_EQ(sentence_keys(row.text), row.keys) << row.text;
}

TEST(CueVoiceLines, CommandLines) {
  const CuePrograms programs;
  const std::string listing =
      "Pty Language       Age/Gender VoiceName          File                 Other Languages\n"
      " 5  en-us           --/M      English_(America)  gmw/en-US            (en 2)\r\n"
      " 5  cmn             --/M      Chinese_(Mandarin) sit/cmn\n";
  struct Row {
    const char* lang;
    std::string voices;
    const char* text;
    Argv argv;
  };
  const Row rows[] = {
      {"en", listing, "Go", {"espeak-ng", "-v", "en-us", "-s", "190", "--", "Go"}},
      {"en-GB", listing, "Go", {"espeak-ng", "-v", "en-us", "--", "Go"}},
      {"ja", listing, "Go", {"espeak-ng", "--", "Go"}},
      {"ja", " 5  ja  --/M  Japanese  jpx/ja\n", "Go", {"espeak-ng", "-v", "ja", "--", "Go"}},
      {"zh-TW", listing, "Go", {"espeak-ng", "-v", "cmn", "--", "Go"}},
      {"ko", "", "-m hi", {"espeak-ng", "--", "-m hi"}},
  };
  for (const Row& row : rows) EXPECT_EQ(speech_argv(programs, row.lang, row.voices, row.text), row.argv) << row.lang;
  EXPECT_EQ(play_argv(programs, "/s/a.oga", 0.6f), (Argv{"play", "-q", "-v", "0.6", "/s/a.oga"}));
  EXPECT_EQ(play_argv(programs, "/s/a.oga", 1.0f), (Argv{"play", "-q", "-v", "1", "/s/a.oga"}));
}

// Fake synthesiser and player: each logs its arguments and sleeps as long as the test says.
struct CueVoiceRun : ::testing::Test {
  vz::test::TempDir dir;
  fs::path log = dir.path() / "log";
  Clock::time_point now{};
  std::shared_ptr<CueVoice> voice;

  fs::path script(const char* name, const char* seconds) {
    fs::path file = dir.path() / name;
    std::ofstream(file) << "#!/bin/sh\n[ \"$1\" = --voices ] && exit 0\necho \"" << name << " $*\" >> \""
                        << log.string() << "\"\nsleep " << seconds << "\n";
    fs::permissions(file, fs::perms::owner_all);
    return file;
  }
  void make(const char* speech_seconds, const char* play_seconds,
            std::vector<std::pair<std::string, fs::path>> clips = {}) {
    CueVoiceOptions options;
    options.programs.speech = script("speech", speech_seconds).string();
    options.programs.player = script("player", play_seconds).string();
    options.clips = std::move(clips);
    options.lang = "ko";
    options.shutter = dir.path() / "shutter.oga";
    std::ofstream(*options.shutter) << "x";
    options.now = [this] { return now; };
    voice = CueVoice::create(std::move(options));
  }
  std::vector<std::string> lines() {
    std::ifstream in(log);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  template <class Pred>
  bool eventually(Pred pred, std::chrono::milliseconds limit = 5s) {
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
      if (pred()) return true;
      std::this_thread::sleep_for(5ms);
    }
    return pred();
  }
  void quiet() {
    ASSERT_TRUE(eventually([&] { return !voice->speaking(); }));
  }
  void TearDown() override {
    if (!voice) return;
    voice->stop_speaking();
    // Every child reaped and every thread of ours ended.
    EXPECT_TRUE(eventually([&] { return voice->threads_alive() == 0; }));
  }
};

TEST_F(CueVoiceRun, CoachingWaitsItsTurnAndCuesCutIn) {
  make("5", "0");
  voice->speak("first", false);
  ASSERT_TRUE(eventually([&] { return lines().size() == 1; }));
  now += 10s;
  voice->speak("dropped while speaking", false);
  voice->speak("cue", true);  // cuts the first line off
  ASSERT_TRUE(eventually([&] { return lines().size() == 2; }));
  EXPECT_EQ(lines(), (Argv{"speech -- first", "speech -- cue"}));
}

TEST_F(CueVoiceRun, CoachingGaps) {
  make("0", "0");
  struct Row {
    std::chrono::milliseconds after;
    bool cue;
    bool spoken;
  };
  const Row rows[] = {
      {0ms, false, true},   {3900ms, false, false}, {200ms, false, true},  // 4.1 s after the last line
      {4000ms, true, true}, {1900ms, false, false}, {200ms, false, true},  // 2.1 s after the cue
      {0ms, true, true},    {0ms, true, true},                             // cues never drop
  };
  std::size_t expected = 0;
  for (const Row& row : rows) {
    quiet();
    now += row.after;
    voice->speak("line", row.cue);
    if (row.spoken) ++expected;
    ASSERT_TRUE(eventually([&] { return lines().size() == expected; }));
  }
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(lines().size(), expected);
}

TEST_F(CueVoiceRun, ClipsPlayInOrderAndStopCutsTheRest) {
  make("0", "0.3", {{"turn left", "/c/turn.wav"}, {"now", "/c/now.wav"}, {"go", "/c/go.wav"}});
  voice->speak("Turn left. Now! Go", true);
  ASSERT_TRUE(eventually([&] { return lines().size() == 3; }));
  EXPECT_EQ(lines(), (Argv{"player -q -v 1 /c/turn.wav", "player -q -v 1 /c/now.wav", "player -q -v 1 /c/go.wav"}));
  quiet();

  // A line with one sentence lacking a clip goes to the synthesiser whole.
  now += 10s;
  voice->speak("Now. Stop", true);
  ASSERT_TRUE(eventually([&] { return lines().size() == 4; }));
  EXPECT_EQ(lines().back(), "speech -- Now. Stop");
  quiet();

  now += 10s;
  voice->speak("Turn left. Now! Go", true);
  ASSERT_TRUE(eventually([&] { return lines().size() == 5; }));
  now += 10s;
  voice->speak("coaching between clips", false);  // a sequence is playing
  voice->stop_speaking();
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(lines().size(), 5u);
}

TEST_F(CueVoiceRun, ShutterPlaysOverACue) {
  make("2", "0");
  voice->speak("cue", true);
  ASSERT_TRUE(eventually([&] { return lines().size() == 1; }));
  voice->play_shutter();
  ASSERT_TRUE(eventually([&] { return lines().size() == 2; }));
  EXPECT_EQ(lines()[1], "player -q -v 0.6 " + (dir.path() / "shutter.oga").string());
  EXPECT_TRUE(voice->speaking());
}

}  // namespace
}  // namespace vz::app
