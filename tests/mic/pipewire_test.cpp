// PipeWire publishes the ALSA PCM as the source "Vesmor Microphone": a private PipeWire and
// WirePlumber in a private D-Bus session (runtime and configuration folders in a temporary
// folder, no sound hardware) load the shipped fragment, and pw-record hears the writer's tone, at
// the volume and mute that wpctl sets on the node, and without gaps while a playback drives the
// same graph.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "mic_test_support.h"
#include "vz/core/json.h"
#include "vz/mic/handshake.h"

namespace {

using vz::mic::test::Child;

// pw-dump's answer as one text.
std::string dump_graph() {
  auto d = Child::with_argv({VZ_PW_DUMP});
  d.stdout_to_log = true;
  Child dump(d);
  dump.read_to_end();
  dump.wait_exit();
  std::string text;
  for (const auto& line : dump.lines()) text += line + "\n";
  return text;
}

// Whether the session manager is up: WirePlumber publishes the "default" metadata once it runs,
// and only then links streams to their targets.
bool session_manager_runs(const std::string& dump) {
  const auto objects = vz::core::parse_json(dump);
  if (!objects || !objects->is_array()) return false;
  for (const auto& object : *objects) {
    if (object.value("type", "") == "PipeWire:Interface:Metadata" &&
        object.value("props", vz::core::Json::object()).value("metadata.name", "") == "default") {
      return true;
    }
  }
  return false;
}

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

// A private PipeWire and WirePlumber with the shipped fragment, a null sink beside it (nothing else
// plays there), the test broker and a writer of a 1000 Hz tone.
class PipeWireSource : public ::testing::Test {
 protected:
  void SetUp() override {
    home = runtime.home();
    std::ofstream(home / ".asoundrc") << "pcm_type.vesmor { lib \"" VZ_ALSA_MODULE "\" }\n"
                                      << "pcm.vesmor { type vesmor }\n";
    const auto conf_dir = home / "config/pipewire/pipewire.conf.d";
    std::filesystem::create_directories(conf_dir);
    std::filesystem::copy_file(VZ_PIPEWIRE_FRAGMENT, conf_dir / "vesmor-mic.conf");
    std::ofstream(conf_dir / "test-sink.conf")
        << "context.objects = [ { factory = adapter args = { factory.name = support.null-audio-sink "
           "node.name = \"test_sink\" media.class = \"Audio/Sink\" audio.position = [ FL FR ] "
           "priority.driver = 1000 node.driver = true } } ]\n";
    setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);

    broker.emplace(std::vector<std::string>{VZ_TEST_BROKER, "--test", VZ_MIC_SERVICE});
    ASSERT_TRUE(broker->wait_for_line("broker: up:"));
    auto w = Child::with_argv({VZ_WRITER_HELPER, "--tone", "1000"});
    w.stdout_to_log = true;
    writer.emplace(w);
    ASSERT_TRUE(writer->wait_for_line("writing"));

    session.emplace(vz::mic::test::pipewire_session());

    // The node appears once PipeWire has loaded the fragment; each try is one pw-dump run. Its
    // object id is what wpctl takes.
    for (int attempt = 0; attempt < 100 && !node; ++attempt) {
      node = microphone_node(dump_graph());
      if (!node) usleep(100 * 1000);  // waiting on other processes, not on a thread of ours
    }
    ASSERT_TRUE(node.has_value());
    // On a busy machine WirePlumber can come up well after PipeWire's own objects (bounded).
    bool managed = false;
    for (int attempt = 0; attempt < 300 && !managed; ++attempt) {
      managed = session_manager_runs(dump_graph());
      if (!managed) usleep(100 * 1000);  // waiting on other processes, not on a thread of ours
    }
    ASSERT_TRUE(managed) << "WirePlumber doesn't run";
  }
  void TearDown() override {
    // The session first: PipeWire closes the device before the broker and the writer go.
    session.reset();
    writer.reset();
    broker.reset();
    unsetenv("XDG_CONFIG_HOME");
  }

  vz::mic::test::TempRuntime runtime;
  std::filesystem::path home;
  std::optional<Child> broker, writer, session;
  std::optional<uint64_t> node;
};

TEST_F(PipeWireSource, RecordsTheWritersToneFromVesmorMicrophoneAtItsVolumeAndMute) {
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
  // The 100 ms judged, from 0.5 s into the recording: at the expected level, and (unless silent)
  // the writer's tone alone.
  const auto window_rms = [](const std::vector<float>& samples) { return rms(samples.data() + 24000, 4800); };
  const auto window_share = [](const std::vector<float>& samples, double frequency) {
    return vz::mic::test::tone_share(samples.data() + 24000, 4800, frequency, 48000);
  };
  const auto holds = [&](const std::vector<float>& samples, double level, double tolerance) {
    return std::abs(window_rms(samples) - level) <= tolerance &&
           (level == 0 || (window_share(samples, 1000) > 0.95 && window_share(samples, 1500) < 0.01));
  };
  // Neither the recorder nor the writer here is the product, and both run without real-time
  // priority: pw-record handles its buffers on its main thread, which a loaded machine can starve
  // for longer than the stream's buffers last, losing whole graph cycles (the tone's phase jumps by
  // a quantum at a cycle's edge) while the source handed out every frame; a writer starved for
  // longer than its lead and the source's buffer leaves a silence. A recording whose window
  // misses is taken again (three in all); a source that loses frames by itself does so every time.
  const auto record_holding = [&](double level, double tolerance) {
    std::vector<float> samples;
    for (int attempt = 0; attempt < 3; ++attempt) {
      samples = record();
      if (samples.size() < 48000u || holds(samples, level, tolerance)) break;
    }
    return samples;
  };

  std::vector<float> samples = record_holding(0.5 / std::sqrt(2.0), 0.02);
  ASSERT_GE(samples.size(), 48000u);
  EXPECT_GT(window_share(samples, 1000), 0.95);
  EXPECT_LT(window_share(samples, 1500), 0.01);
  const double full = window_rms(samples);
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
    samples = record_holding(step.level * full, 0.02 * full + 1e-4);
    ASSERT_GE(samples.size(), 48000u);
    EXPECT_NEAR(window_rms(samples), step.level * full, 0.02 * full + 1e-4);
    if (step.level > 0) EXPECT_GT(window_share(samples, 1000), 0.95);
  }
}

}  // namespace

namespace {

// The longest run of exact zeros in samples [from, to), in frames.
size_t longest_zero_run(const std::vector<float>& samples, size_t from, size_t to) {
  size_t longest = 0, run = 0;
  for (size_t i = from; i < to; ++i) {
    run = samples[i] == 0.0f ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  return longest;
}

// The graph's nodes as "name (class): state", one a line.
std::string node_states(const std::string& dump) {
  const auto objects = vz::core::parse_json(dump);
  if (!objects || !objects->is_array()) return "";
  std::string text;
  for (const auto& object : *objects) {
    const auto info = object.value("info", vz::core::Json::object());
    const auto props = info.value("props", vz::core::Json::object());
    if (object.value("type", "") != "PipeWire:Interface:Node") continue;
    text += props.value("node.name", "?") + " (" + props.value("media.class", "") + "): ";
    text += info.value("state", "") + "\n";
  }
  return text;
}

// Whether a playback stream (a node of class Stream/Output/Audio) runs in the graph.
bool playback_runs(const std::string& states) {
  return states.find("(Stream/Output/Audio): running\n") != std::string::npos;
}

// 10 s of a 440 Hz tone, stereo float, for the player.
void write_player_tone(const std::string& path) {
  std::vector<float> frames(48000 * 10 * 2);
  for (size_t i = 0; i < frames.size(); ++i) {
    frames[i] = float(0.3 * std::sin(2 * M_PI * 440.0 * double(i / 2) / 48000));
  }
  std::ofstream out(path, std::ios::binary);
  const uint32_t data_bytes = uint32_t(frames.size() * 4);
  auto u32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  out.write("RIFF", 4), u32(36 + data_bytes), out.write("WAVEfmt ", 8), u32(16), u16(3), u16(2), u32(48000),
      u32(48000 * 8), u16(8), u16(32), out.write("data", 4), u32(data_bytes);
  out.write(reinterpret_cast<const char*>(frames.data()), data_bytes);
}

// The share of the 10 ms blocks in samples [from, to) that hold the writer's 1000 Hz tone alone.
double blocks_of_tone(const std::vector<float>& samples, size_t from, size_t to) {
  size_t blocks = 0, tone = 0;
  for (size_t at = from; at + 480 <= to; at += 480, ++blocks) {
    if (vz::mic::test::tone_share(samples.data() + at, 480, 1000, 48000) > 0.9) ++tone;
  }
  return blocks == 0 ? 0.0 : double(tone) / double(blocks);
}

// Where the first frame that isn't silence lies in samples (their size when there is none).
size_t first_sound(const std::vector<float>& samples) {
  return size_t(std::find_if(samples.begin(), samples.end(), [](float v) { return v != 0.0f; }) - samples.begin());
}

enum class Start { kPlaybackFirst, kRecordingFirst };

// A call program records the microphone while it plays to a sink, both in one node group: the
// sink drives the graph and the microphone follows its cycle, at the quantum both streams ask for.
// Every frame recorded once both streams run holds the ring's tone, at every quantum, whether the
// playback starts before the recording (the microphone joins a graph the sink already drives) or
// after it (the microphone drove its recorder alone, then follows the sink).
TEST_F(PipeWireSource, RecordsWithoutGapsWhilePlaybackDrivesTheSameGraph) {
  const std::string tone = (home / "tone.wav").string();
  write_player_tone(tone);
  // A writer well ahead of now, so that a busy machine leaves no gaps in the ring itself.
  writer.reset();
  auto w = Child::with_argv({VZ_WRITER_HELPER, "--tone", "1000", "--ahead-ms", "150"});
  w.stdout_to_log = true;
  writer.emplace(w);
  ASSERT_TRUE(writer->wait_for_line("writing"));

  const std::string out = (home / "beside.wav").string();
  using Clock = std::chrono::steady_clock;
  for (const char* quantum : {"2048/48000", "1024/48000", "512/48000", "256/48000"}) {
    for (const Start start : {Start::kPlaybackFirst, Start::kRecordingFirst}) {
      SCOPED_TRACE(std::string(quantum) + (start == Start::kPlaybackFirst ? ", playback first" : ", recording first"));
      const std::string quantum_env = std::string("PIPEWIRE_QUANTUM=") + quantum;
      const auto player_argv = std::vector<std::string>{
          "/usr/bin/env", quantum_env, VZ_PW_PLAY, "--target", "test_sink", "-P", "{ node.group = call }", tone};
      const auto recorder_argv = [&](const char* seconds) {
        return std::vector<std::string>{"/usr/bin/timeout",
                                        "-s",
                                        "INT",
                                        seconds,
                                        "/usr/bin/env",
                                        quantum_env,
                                        VZ_PW_RECORD,
                                        "--target",
                                        "vesmor_microphone",
                                        "-P",
                                        "{ node.group = call }",
                                        "--rate",
                                        "48000",
                                        "--channels",
                                        "1",
                                        "--format",
                                        "f32",
                                        out};
      };
      // Waits until the playback runs (the session manager links it, and on a busy machine its
      // first links take a while); what pw-play said and the graph's nodes when it doesn't
      // within 30 s.
      const auto wait_for_playback = [](Child& player) -> testing::AssertionResult {
        std::string states;
        for (int attempt = 0; attempt < 300; ++attempt) {
          states = node_states(dump_graph());
          if (playback_runs(states)) return testing::AssertionSuccess();
          usleep(100 * 1000);  // waiting on other processes, not on a thread of ours
        }
        player.read_to_end(std::chrono::milliseconds(100));
        std::string log;
        for (const auto& line : player.lines()) log += "\n  " + line;
        return testing::AssertionFailure() << "the playback doesn't run; pw-play said:" << log << "\nnodes:\n"
                                           << states;
      };
      // The part of the recording to judge: from 50 ms after the microphone's first frame (the
      // link being made and the device's first connection to the broker come before it) when the
      // playback ran first; the last two seconds, ending 0.1 s before the recorder stopped, when
      // the playback joined later. A recording too short for that (a slow start on a busy
      // machine) is taken again, up to three times. One with a silence is taken once more: a
      // graph thread without real-time priority that a machine with several times more busy
      // threads than cores stalls for longer than the node's headroom loses a cycle too, while
      // a node that loses cycles by itself (as with no headroom) does so in every recording.
      std::vector<float> samples;
      size_t from = 0, to = 0, longest = SIZE_MAX;
      for (int attempt = 0, gaps = 0; attempt < 3 && gaps < 2 && longest > 480; ++attempt) {
        from = to = 0;
        std::optional<Child> player;
        if (start == Start::kPlaybackFirst) {
          player.emplace(player_argv);
          ASSERT_TRUE(wait_for_playback(*player));
          Child(recorder_argv("3")).wait_exit();
          samples = vz::mic::test::read_floats(out, true);
          const size_t first = first_sound(samples);
          if (first + 2400 + 96000 <= samples.size()) from = first + 2400, to = samples.size();
        } else {
          Child recorder(recorder_argv("5"));
          player.emplace(player_argv);
          ASSERT_TRUE(wait_for_playback(*player));
          const auto joined = Clock::now();
          recorder.wait_exit();
          const auto together = Clock::now() - joined;
          samples = vz::mic::test::read_floats(out, true);
          if (together >= std::chrono::milliseconds(2500) && samples.size() >= 120000u &&
              first_sound(samples) + 2400 <= samples.size() - 100800) {
            from = samples.size() - 100800, to = samples.size() - 4800;
          }
        }
        if (to == 0) continue;
        longest = longest_zero_run(samples, from, to);
        if (longest > 480) ++gaps;
      }
      ASSERT_GT(to, from) << "no recording long enough to judge (" << samples.size() << " frames)";
      EXPECT_LE(longest, 480u) << "the longest silence is " << double(longest) / 48.0 << " ms";
      // And it is the writer's tone: most 10 ms blocks hold it alone. (A graph thread that runs
      // far behind, as on a machine with many more busy threads than cores, makes the source skip
      // ahead to its fill again, which breaks the tone's phase in the block where that happens.)
      EXPECT_GT(blocks_of_tone(samples, from, to), 0.5);
    }
  }
}

}  // namespace
