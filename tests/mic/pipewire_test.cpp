// PipeWire publishes the ALSA PCM as the source "Vesmor Microphone": a private PipeWire and
// WirePlumber in a private D-Bus session (runtime and configuration folders in a temporary
// folder, no sound hardware) load the shipped fragment, and pw-record hears the writer's tone.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "mic_test_support.h"
#include "vz/mic/handshake.h"

namespace {

using vz::mic::test::Child;

TEST(PipeWireSource, RecordsTheWritersToneFromVesmorMicrophone) {
  vz::mic::test::TempRuntime runtime;
  const std::filesystem::path home = runtime.home();
  std::ofstream(home / ".asoundrc") << "pcm_type.vesmor { lib \"" VZ_ALSA_MODULE "\" }\n"
                                    << "pcm.vesmor { type vesmor }\n";
  const auto conf_dir = home / "config/pipewire/pipewire.conf.d";
  std::filesystem::create_directories(conf_dir);
  std::filesystem::copy_file(VZ_PIPEWIRE_FRAGMENT, conf_dir / "vesmor-mic.conf");
  setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);

  Child broker(std::vector<std::string>{VZ_TEST_BROKER, "--test", VZ_MIC_SERVICE});
  ASSERT_TRUE(broker.wait_for_line("broker: up:"));
  auto w = Child::with_argv({VZ_WRITER_HELPER, "--tone", "1000"});
  w.stdout_to_log = true;
  Child writer(w);
  ASSERT_TRUE(writer.wait_for_line("writing"));

  auto s = Child::with_argv({"/usr/bin/dbus-run-session", "--", "/bin/sh", "-c", "pipewire & wireplumber & wait"});
  s.own_group = true;
  Child session(s);

  // The node appears once WirePlumber has set the graph up; each try is one pw-dump run.
  bool published = false;
  for (int attempt = 0; attempt < 100 && !published; ++attempt) {
    auto d = Child::with_argv({VZ_PW_DUMP});
    d.stdout_to_log = true;
    Child dump(d);
    dump.wait_exit();
    bool named = false, uid = false;
    for (const auto& line : dump.lines()) {
      named |= line.find("\"node.description\": \"Vesmor Microphone\"") != std::string::npos;
      uid |= line.find("7C023A59-0F24-4D4C-AACE-6B8AA4A784FE") != std::string::npos;
    }
    published = named && uid;
    if (!published) usleep(100 * 1000);  // waiting on other processes, not on a thread of ours
  }
  ASSERT_TRUE(published);

  // pw-record records for a fixed time from its start; on a busy machine linking it to the node
  // can eat that time, so a recording that came out short is taken again (bounded).
  const std::string out = (home / "out.wav").string();
  std::vector<float> samples;
  for (int attempt = 0; attempt < 3 && samples.size() < 48000u; ++attempt) {
    Child record(std::vector<std::string>{"/usr/bin/timeout", "-s", "INT", "3", VZ_PW_RECORD, "--target",
                                          "vesmor_microphone", "--rate", "48000", "--channels", "1", "--format",
                                          "f32", out});
    record.wait_exit();
    samples = vz::mic::test::read_floats(out, true);
  }
  ASSERT_GE(samples.size(), 48000u);
  EXPECT_GT(vz::mic::test::tone_share(samples.data() + 24000, 4800, 1000, 48000), 0.95);
  EXPECT_LT(vz::mic::test::tone_share(samples.data() + 24000, 4800, 1500, 48000), 0.01);
}

}  // namespace
