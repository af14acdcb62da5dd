// PipeWire publishes the ALSA PCM as the source "Vesmor Microphone": a private PipeWire and
// WirePlumber in a private D-Bus session (runtime and configuration folders in a temporary
// folder, no sound hardware) load the shipped fragment, and pw-record hears the writer's tone at
// the volume and mute that wpctl sets on the node, and every frame the writer wrote, in order and
// without gaps, while a playback drives the same graph. With the installed fragment and the
// driver's folder gone, PipeWire and WirePlumber still start and play.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "mic_ramp.h"
#include "mic_test_support.h"
#include "vz/core/json.h"
#include "vz/mic/handshake.h"
#include "vz/mic/ring.h"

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

// 20 s of a 440 Hz tone, stereo float, for the player: longer than any recording beside it.
void write_player_tone(const std::string& path) {
  std::vector<float> frames(48000 * 20 * 2);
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

using vz::mic::test::kRampPeriod;
using vz::mic::test::ramp_frame;
using vz::mic::test::ramp_value;

// How far ring frame b lies after a, both modulo the ramp's period (negative: before).
int64_t ramp_after(int64_t a, int64_t b) {
  int64_t d = ((b - a) % kRampPeriod + kRampPeriod) % kRampPeriod;
  return d >= kRampPeriod / 2 ? d - kRampPeriod : d;
}

// The ring frame of now, modulo the ramp's period.
int64_t ring_frame_now() { return vz_mic_frame_at(vz_mic_host_ticks(), 48000) % kRampPeriod; }

constexpr int64_t kJudged = 144000;  // 3 s of ring frames

// What a recording holds of the ring frames [from, from + kJudged): the samples from the first one
// of them up to the first after them, with the longest silence there, the samples that aren't the
// ring's (off the ramp, or a frame at or before the one heard just before it), the frames heard and
// the frames the recorder never got (whole cycles pw-record lost while a loaded machine starved its
// main thread: the next sample is a later frame, with no silence between).
struct Judged {
  bool whole = false;  // the recording reaches past the last judged frame
  size_t longest_silence = 0, foreign = 0;
  int64_t heard = 0, lost = 0;
};

Judged judge(const std::vector<float>& samples, int64_t from) {
  Judged j;
  size_t run = 0;
  int64_t last = -1;     // the frame heard last inside the judged range
  bool follows = false;  // the sample before was that frame
  for (const float v : samples) {
    const int64_t frame = ramp_frame(v);
    if (last < 0) {
      if (frame >= 0 && ramp_after(from, frame) >= 0 && ramp_after(from, frame) < kJudged) {
        last = frame, follows = true, j.heard = 1;
      }
      continue;
    }
    if (v == 0.0f) {
      j.longest_silence = std::max(j.longest_silence, ++run);
      follows = false;
      continue;
    }
    if (frame >= 0 && ramp_after(from, frame) >= kJudged) {
      j.whole = true;
      break;
    }
    const int64_t step = frame < 0 ? 0 : ramp_after(last, frame);
    if (step <= 0) {
      ++j.foreign;
      follows = false;
    } else {
      if (follows) j.lost += step - 1;
      ++j.heard;
      last = frame;
      follows = true;
    }
    run = 0;
  }
  return j;
}

// The ring frame of the first sound in the recording, or -1 when there is none yet: the first
// sample that the next frame follows. The writer fades a new stream in over its first frames, which
// a source starting half a buffer in the past hands out, and a faded sample is at times by chance
// the exact ramp value of some other frame, but never two in a row.
int64_t first_frame(const std::vector<float>& samples) {
  for (size_t i = 0; i + 1 < samples.size(); ++i) {
    const int64_t frame = ramp_frame(samples[i]);
    if (frame >= 0 && ramp_frame(samples[i + 1]) == (frame + 1) % kRampPeriod) return frame;
  }
  return -1;
}

// What the source hands out when it starts before the writer's stream does: silence, the writer's
// fade-in, then the ramp. The fade into frame 1473022 holds faded samples that are by chance exact
// ramp values of other frames; the judged part begins after the fade and judges every frame.
TEST(RampJudge, StartsAfterTheWritersFadeIn) {
  constexpr int64_t kOrigin = 1473022;
  const int64_t fade = vz_mic_fade_frames(48000);
  MicRing* ring = static_cast<MicRing*>(std::aligned_alloc(4096, vz_mic_bytes()));
  ASSERT_NE(ring, nullptr);
  vz_mic_init(ring);
  MicRingWriter writer{ring, 0};
  std::vector<float> block(480);
  for (int64_t i = 0; i < 480; ++i) block[size_t(i)] = ramp_value(kOrigin + i);
  ASSERT_EQ(vz_mic_write(&writer, 48000, kOrigin, block.data(), 480, kOrigin), kOrigin + 480);
  std::vector<float> samples(100 + 480);
  vz_mic_read(ring, 48000, kOrigin - 100, samples.data(), uint32_t(samples.size()));
  std::free(ring);
  for (int64_t n = kOrigin + 480; n < kOrigin + 480 + kJudged + 4800; ++n) samples.push_back(ramp_value(n));

  const int64_t first = first_frame(samples);
  EXPECT_EQ(first, kOrigin + fade);
  const Judged judged = judge(samples, first + 2400);
  EXPECT_TRUE(judged.whole);
  EXPECT_EQ(judged.heard, kJudged);
  EXPECT_EQ(judged.foreign, 0u);
  EXPECT_EQ(judged.lost, 0);
}

enum class Start { kPlaybackFirst, kRecordingFirst };

// A call program records the microphone while it plays to a sink, both in one node group: the
// sink drives the graph and the microphone follows its cycle, at the quantum both streams ask for.
// Every ring frame once both streams run reaches the recording in order and without silence, at
// every quantum, whether the playback starts before the recording (the microphone joins a graph
// the sink already drives) or after it (the microphone drove its recorder alone, then follows the
// sink). The writer writes a ramp, so every recorded sample tells which ring frame it is: the test
// judges 3 s of ring time (not of the file, which runs behind the clock by every cycle the
// recorder lost) and tells the recorder's lost cycles from silence.
TEST_F(PipeWireSource, RecordsWithoutGapsWhilePlaybackDrivesTheSameGraph) {
  const std::string tone = (home / "tone.wav").string();
  write_player_tone(tone);
  // A writer well ahead of now, so that a busy machine leaves no gaps in the ring itself.
  writer.reset();
  auto w = Child::with_argv({VZ_WRITER_HELPER, "--ramp", "--ahead-ms", "150"});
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
      const auto recorder_argv = std::vector<std::string>{
          "/usr/bin/env", quantum_env, VZ_PW_RECORD, "--target", "vesmor_microphone", "-P",  "{ node.group = call }",
          "--rate",       "48000",     "--channels", "1",        "--format",          "f32", out};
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
      // Records until the file holds the judged ring frames (pw-record writes as it goes), at
      // most 30 s, then stops the recorder as Ctrl-C would. `from` gives the first judged frame
      // for the recording so far, or -1 while it can't yet.
      const auto record_until_judged = [&](Child& recorder, const auto& from) {
        const auto deadline = Clock::now() + std::chrono::seconds(30);
        std::vector<float> samples;
        int64_t first = -1;
        while (Clock::now() < deadline) {
          samples = vz::mic::test::read_floats(out, true);
          if (first < 0) first = from(samples);
          if (first >= 0 && judge(samples, first).whole) break;
          usleep(100 * 1000);  // waiting on other processes, not on a thread of ours
        }
        recorder.interrupt();
        recorder.wait_exit();
        samples = vz::mic::test::read_floats(out, true);
        return std::pair(first, samples);
      };
      // The judged part: from 50 ms after the microphone's first frame (the link being made and
      // the device's first connection to the broker come before it) when the playback ran first;
      // from half a second after the playback was seen running (the graph moving the microphone
      // to the sink's cycle comes before it) when it joined later. A recording that didn't reach
      // that far (a slow start on a busy machine), or beside a playback that ended, is taken
      // again, up to three times. One with a silence is taken once more: a graph thread without
      // real-time priority that a machine with several times more busy threads than cores stalls
      // for longer than the node's headroom loses a cycle too, while a node that loses cycles by
      // itself (as with no headroom) does so in every recording.
      Judged judged;
      judged.longest_silence = SIZE_MAX;
      size_t recorded = 0;
      for (int attempt = 0, gaps = 0; attempt < 3 && gaps < 2 && judged.longest_silence > 480; ++attempt) {
        std::error_code ignored;
        std::filesystem::remove(out, ignored);
        std::optional<Child> player;
        std::pair<int64_t, std::vector<float>> recording;
        if (start == Start::kPlaybackFirst) {
          player.emplace(player_argv);
          ASSERT_TRUE(wait_for_playback(*player));
          Child recorder(recorder_argv);
          recording = record_until_judged(recorder, [](const std::vector<float>& samples) {
            const int64_t first = first_frame(samples);
            return first < 0 ? first : (first + 2400) % kRampPeriod;
          });
        } else {
          Child recorder(recorder_argv);
          player.emplace(player_argv);
          ASSERT_TRUE(wait_for_playback(*player));
          const int64_t from = (ring_frame_now() + 24000) % kRampPeriod;
          recording = record_until_judged(recorder, [from](const std::vector<float>&) { return from; });
        }
        const bool playing = playback_runs(node_states(dump_graph()));
        recorded = recording.second.size();
        const Judged this_one = recording.first < 0 ? Judged{} : judge(recording.second, recording.first);
        if (!this_one.whole || !playing) continue;
        judged = this_one;
        if (judged.longest_silence > 480) ++gaps;
      }
      ASSERT_TRUE(judged.whole) << "no recording long enough to judge (" << recorded << " frames)";
      EXPECT_LE(judged.longest_silence, 480u) << "the longest silence is " << double(judged.longest_silence) / 48.0
                                              << " ms (the recorder lost " << judged.lost << " frames in whole cycles)";
      // The judged frames reached the recording, but for cycles the recorder lost (a judged part
      // that began at the wrong frame would end after a few samples).
      EXPECT_GE(judged.heard, kJudged / 2) << "the recorder lost " << judged.lost << " frames in whole cycles";
      // And every sound is the ring's stream in order: no frame off the ramp, none heard again
      // or out of turn (a buffer handed over before the device filled it holds an older frame).
      EXPECT_EQ(judged.foreign, 0u);
    }
  }
}

}  // namespace

namespace {

// A driver whose folder went away after the install (deleted, or the data folder moved): the
// account's PipeWire and WirePlumber still start with the installed fragment and the asoundrc line,
// and serve a playback; only Vesmor Microphone is missing.
TEST(PipeWireSession, StartsAndServesAPlaybackWhenTheInstalledDriverIsGone) {
  vz::mic::test::TempRuntime runtime;
  const std::filesystem::path home = runtime.home();
  const std::filesystem::path config = home / "config";
  std::filesystem::create_directories(home / "bin");
  std::ofstream(home / "bin/systemctl") << "#!/bin/sh\nexit 0\n";
  std::filesystem::permissions(home / "bin/systemctl", std::filesystem::perms::owner_all);
  auto o = Child::with_argv({"/bin/bash", VZ_INSTALL_SCRIPT, VZ_CARRIED_DRIVER, "/usr/bin/true"});
  o.env = {{"XDG_DATA_HOME", (home / "data").string()},
           {"XDG_CONFIG_HOME", config.string()},
           {"PATH", (home / "bin").string() + ":/usr/bin:/bin"}};
  Child install(o);
  ASSERT_EQ(install.wait_exit(), 0);
  ASSERT_TRUE(std::filesystem::exists(config / "pipewire/pipewire.conf.d/vesmor-mic.conf"));
  std::filesystem::remove_all(home / "data");

  std::ofstream(config / "pipewire/pipewire.conf.d/test-sink.conf")
      << "context.objects = [ { factory = adapter args = { factory.name = support.null-audio-sink "
         "node.name = \"test_sink\" media.class = \"Audio/Sink\" audio.position = [ FL FR ] "
         "priority.driver = 1000 node.driver = true } } ]\n";
  setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  Child session(vz::mic::test::pipewire_session());
  bool managed = false;
  for (int attempt = 0; attempt < 300 && !managed && !session.ended(); ++attempt) {
    managed = session_manager_runs(dump_graph());
    if (!managed) usleep(100 * 1000);  // waiting on other processes, not on a thread of ours
  }
  ASSERT_TRUE(managed) << "PipeWire or WirePlumber doesn't run";

  const std::string tone = (home / "tone.wav").string();
  write_player_tone(tone);
  Child player(std::vector<std::string>{VZ_PW_PLAY, "--target", "test_sink", tone});
  bool playing = false;
  for (int attempt = 0; attempt < 300 && !playing; ++attempt) {
    playing = playback_runs(node_states(dump_graph()));
    if (!playing) usleep(100 * 1000);  // waiting on other processes, not on a thread of ours
  }
  EXPECT_TRUE(playing) << node_states(dump_graph());
  EXPECT_FALSE(microphone_node(dump_graph()).has_value());
  unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
