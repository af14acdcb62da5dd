// The microphone list and the check whether another program captures audio.
#include <gtest/gtest.h>

#include <unistd.h>

#include "capture_fixture.h"
#include "vz/voices/mic_services.h"

namespace vz::voices {
namespace {

using audio::FileProcess;

TEST(MicInUseElsewhere, ScriptedProcessLists) {
  const pid_t self = getpid();
  struct Case {
    const char* name;
    std::vector<FileProcess> processes;
    bool expected;
  };
  const std::vector<Case> cases = {
      {"nobody", {}, false},
      {"a call program", {{true, 900, "us.zoom.xos"}}, true},
      {"a paused call program", {{false, 900, "us.zoom.xos"}}, false},
      {"our own pid, whatever its id", {{true, self, "org.example.call"}}, false},
      {"our other processes", {{true, 901, "com.vesmor.desktop"}, {true, 902, "com.vesmor.helper"}}, false},
      {"empty or missing id", {{true, 903, ""}, {true, 904, std::nullopt}}, false},
      {"siri prefix with more", {{true, 905, "com.apple.siri.embeddedspeech"}}, false},
      {"exactly com.apple.Siri (case-sensitive)", {{true, 906, "com.apple.Siri"}}, true},
      {"ids under 11 characters match no prefix", {{true, 907, "com.vesmo"}}, true},
      {"dictation services only",
       {{true, 910, "com.apple.DictationIM"},
        {true, 911, "com.apple.corespeechd"},
        {true, 912, "com.prakashjoshipax.VoiceInk"},
        {true, 913, "com.superduper.superwhisper"}},
       false},
      {"dictation services plus a call program",
       {{true, 910, "com.apple.DictationIM"},
        {true, 911, "com.apple.corespeechd"},
        {true, 914, "com.microsoft.teams2"}},
       true},
      {"the desktop's level meters",
       {{true, 915, "org.PulseAudio.pavucontrol"}, {true, 916, "org.gnome.Settings"}},
       false},
      {"a failed pid read still counts", {{true, std::nullopt, "org.mozilla.firefox"}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto host = audio::FileAudioHost::from_json(core::Json::object());
    ASSERT_TRUE(host);
    (*host)->set_processes(c.processes);
    EXPECT_EQ(mic_in_use_elsewhere(**host), c.expected);
  }
}

TEST(MicInUseElsewhere, IgnoreListShape) {
  // Nineteen prefixes of the list plus the desktop's level meters; none shorter than 11.
  EXPECT_EQ(kInputIgnorePrefixes.size(), 19u + 5u);
  for (std::string_view p : kInputIgnorePrefixes) EXPECT_GE(p.size(), 11u) << p;
  EXPECT_EQ(std::string_view("com.prakashjoshipax.VoiceInk").size(), 28u);
}

TEST(ListMicrophones, KeepsDevicesWithUidAndName) {
  struct Case {
    const char* name;
    std::string devices;
    std::vector<MicEntry> expected;
  };
  const std::vector<Case> cases = {
      {"only the virtual mic",
       R"([{"id": 2, "uid": "7C023A59-0F24-4D4C-AACE-6B8AA4A784FE", "name": "Vesmor Microphone"}])",
       {}},
      {"missing UID or name left out, order kept",
       R"([{"id": 1, "uid": "b", "name": "B"}, {"id": 2, "uid": "", "name": "No UID"},
           {"id": 3, "uid": "no-name", "name": ""}, {"id": 4, "uid": "a", "name": "A"}])",
       {{"b", "B"}, {"a", "A"}}},
      {"no input channels left out", R"([{"id": 1, "uid": "out", "name": "Out", "channels": 0}])", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto host = audio::FileAudioHost::from_json(core::Json{{"devices", core::Json::parse(c.devices)}});
    ASSERT_TRUE(host);
    EXPECT_EQ(list_microphones(**host), c.expected);
  }
}

}  // namespace
}  // namespace vz::voices
