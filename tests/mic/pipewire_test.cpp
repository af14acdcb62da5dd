// PipeWire publishes the ALSA PCM as the source "Vesmor Microphone": a private PipeWire and
// WirePlumber in a private D-Bus session (runtime and configuration folders in a temporary
// folder, no sound hardware) load the shipped fragment, and pw-record hears the writer's tone, at
// the volume and mute that wpctl sets on the node.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <optional>

#include "mic_test_support.h"
#include "vz/core/json.h"
#include "vz/mic/handshake.h"

namespace {

using vz::mic::test::Child;

// The object id of the source node "Vesmor Microphone" in pw-dump's answer.
std::optional<uint64_t> microphone_node(const std::string& dump) {
  const auto objects = vz::core::parse_json(dump);
  if (!objects || !objects->is_array()) return std::nullopt;
  for (const auto& object : *objects) {
    const auto props = object.value("info", vz::core::Json::object()).value("props", vz::core::Json::object());
    if (props.value("node.description", "") == "Vesmor Microphone" &&
        props.value("vesmor.device.uid", "") == "7C023A59-0F24-4D4C-AACE-6B8AA4A784FE" && object["id"].is_number()) {
      return object["id"].get<uint64_t>();
    }
  }
  return std::nullopt;
}

double rms(const float* samples, size_t n) {
  double sum = 0;
  for (size_t i = 0; i < n; ++i) sum += double(samples[i]) * samples[i];
  return std::sqrt(sum / double(n));
}

TEST(PipeWireSource, RecordsTheWritersToneFromVesmorMicrophoneAtItsVolumeAndMute) {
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

  // The node appears once WirePlumber has set the graph up; each try is one pw-dump run. Its
  // object id is what wpctl takes.
  std::optional<uint64_t> node;
  for (int attempt = 0; attempt < 100 && !node; ++attempt) {
    auto d = Child::with_argv({VZ_PW_DUMP});
    d.stdout_to_log = true;
    Child dump(d);
    dump.wait_exit();
    std::string text;
    for (const auto& line : dump.lines()) text += line + "\n";
    node = microphone_node(text);
    if (!node) usleep(100 * 1000);  // waiting on other processes, not on a thread of ours
  }
  ASSERT_TRUE(node.has_value());

  // pw-record records for a fixed time from its start; on a busy machine linking it to the node
  // can eat that time, so a recording that came out short is taken again (bounded).
  const std::string out = (home / "out.wav").string();
  auto record = [&] {
    std::vector<float> samples;
    for (int attempt = 0; attempt < 3 && samples.size() < 48000u; ++attempt) {
      Child record(std::vector<std::string>{"/usr/bin/timeout", "-s", "INT", "3", VZ_PW_RECORD, "--target",
                                            "vesmor_microphone", "--rate", "48000", "--channels", "1", "--format",
                                            "f32", out});
      record.wait_exit();
      samples = vz::mic::test::read_floats(out, true);
    }
    return samples;
  };
  std::vector<float> samples = record();
  ASSERT_GE(samples.size(), 48000u);
  EXPECT_GT(vz::mic::test::tone_share(samples.data() + 24000, 4800, 1000, 48000), 0.95);
  EXPECT_LT(vz::mic::test::tone_share(samples.data() + 24000, 4800, 1500, 48000), 0.01);
  const double full = rms(samples.data() + 24000, 4800);
  EXPECT_NEAR(full, 0.5 / std::sqrt(2.0), 0.02);

  // The node's own volume and mute, set as a user would, change what call programs record.
  struct Step {
    const char* name;
    std::vector<std::string> wpctl;
    double level;  // of the full level
  };
  const std::string id = std::to_string(*node);
  const Step steps[] = {
      // wpctl's volumes are on the cubic scale of desktop volume sliders: 0.5 is 0.125 in amplitude.
      {"volume 0.5", {"set-volume", id, "0.5"}, 0.125},
      {"muted", {"set-mute", id, "1"}, 0.0},
      {"unmuted, still at volume 0.5", {"set-mute", id, "0"}, 0.125},
      {"volume 1.0", {"set-volume", id, "1.0"}, 1.0},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    std::vector<std::string> argv{VZ_WPCTL};
    argv.insert(argv.end(), step.wpctl.begin(), step.wpctl.end());
    ASSERT_EQ(Child(argv).wait_exit(), 0);
    // A writer or a recorder starved by a loaded machine leaves gaps: two more tries (bounded).
    const auto at_level = [&] { return std::abs(rms(samples.data() + 24000, 4800) - step.level * full) <= 0.02 * full + 1e-4; };
    for (int attempt = 0; attempt < 3; ++attempt) {
      samples = record();
      ASSERT_GE(samples.size(), 48000u);
      if (at_level()) break;
    }
    EXPECT_NEAR(rms(samples.data() + 24000, 4800), step.level * full, 0.02 * full + 1e-4);
    if (step.level > 0) EXPECT_GT(vz::mic::test::tone_share(samples.data() + 24000, 4800, 1000, 48000), 0.95);
  }
}

}  // namespace
