// The ALSA module end to end: arecord records the PCM "vesmor" through a temporary ~/.asoundrc that
// names the module by its build path, with the test-mode broker and the writer helper. No sound
// card and no daemon take part.
#include <alsa/asoundlib.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <optional>

#include "mic_test_support.h"
#include "vz/mic/handshake.h"

namespace {

using vz::mic::test::Child;
using vz::mic::test::read_floats;
using vz::mic::test::tone_share;

class AlsaModuleTest : public testing::Test {
 protected:
  void SetUp() override {
    std::ofstream(runtime_.home() + "/.asoundrc")
        << "pcm_type.vesmor { lib \"" VZ_ALSA_MODULE "\" }\n"
        << "pcm.vesmor { type vesmor hint { show on description \"Vesmor Microphone\" } }\n";
    broker_.emplace(std::vector<std::string>{VZ_TEST_BROKER, "--test", VZ_MIC_SERVICE});
    ASSERT_TRUE(broker_->wait_for_line("broker: up:"));
  }

  // Records half a second (24000 frames) at 48 kHz; the samples, or empty on failure.
  std::vector<float> record(std::vector<std::string>* log = nullptr) {
    const std::string out = runtime_.home() + "/out.raw";
    Child arecord(Child::hosting_our_module({VZ_ARECORD, "-v", "-D", "vesmor", "-f", "FLOAT_LE", "-c", "1", "-r",
                                             "48000", "-s", "24000", "-t", "raw", out}));
    EXPECT_EQ(arecord.wait_exit(), 0);
    if (log != nullptr) *log = arecord.lines();
    return read_floats(out, false);
  }

  vz::mic::test::TempRuntime runtime_;
  std::optional<Child> broker_;
};

TEST_F(AlsaModuleTest, RecordsSilenceBeforeTheWriterAndTheToneAfter) {
  std::vector<std::string> log;
  auto silent = record(&log);
  ASSERT_EQ(silent.size(), 24000u);
  for (float v : silent) ASSERT_EQ(v, 0.0f);
  // arecord -v shows the device's status line.
  bool status_shown = false;
  for (const auto& line : log) status_shown |= line.starts_with("Vesmor Microphone: feed: ");
  EXPECT_TRUE(status_shown);

  auto o = Child::with_argv({VZ_WRITER_HELPER, "--tone", "1000"});
  o.stdout_to_log = true;
  Child writer(o);
  ASSERT_TRUE(writer.wait_for_line("writing"));
  // 100 ms from the middle of the recording. A writer starved by a loaded machine leaves gaps of
  // silence in the ring, so a recording gets two more tries before the tone counts as missing.
  std::vector<float> tone;
  for (int attempt = 0; attempt < 3; ++attempt) {
    tone = record();
    ASSERT_EQ(tone.size(), 24000u);
    if (tone_share(tone.data() + 12000, 4800, 1000, 48000) > 0.95) break;
  }
  EXPECT_GT(tone_share(tone.data() + 12000, 4800, 1000, 48000), 0.95);
  EXPECT_LT(tone_share(tone.data() + 12000, 4800, 1500, 48000), 0.01);
  EXPECT_TRUE(broker_->wait_for_line("reader pid"));
}

TEST_F(AlsaModuleTest, PlaybackOpenFailsAndContactsNobody) {
  snd_pcm_t* pcm = nullptr;
  EXPECT_LT(snd_pcm_open(&pcm, "vesmor", SND_PCM_STREAM_PLAYBACK, 0), 0);
  EXPECT_EQ(pcm, nullptr);
  // A capture open works in the same process (so the configuration was read), and only starting
  // input contacts the broker.
  ASSERT_EQ(snd_pcm_open(&pcm, "vesmor", SND_PCM_STREAM_CAPTURE, 0), 0);
  snd_pcm_close(pcm);
  EXPECT_EQ(broker_->lines().size(), 1u);  // just "up"
}

TEST_F(AlsaModuleTest, ShowsTheStatusAndReportsAnOverrun) {
  snd_pcm_t* pcm = nullptr;
  ASSERT_EQ(snd_pcm_open(&pcm, "vesmor", SND_PCM_STREAM_CAPTURE, 0), 0);
  ASSERT_EQ(snd_pcm_set_params(pcm, SND_PCM_FORMAT_FLOAT_LE, SND_PCM_ACCESS_RW_INTERLEAVED, 1, 48000, 0, 20000), 0);
  snd_pcm_uframes_t buffer = 0, period = 0;
  ASSERT_EQ(snd_pcm_get_params(pcm, &buffer, &period), 0);
  ASSERT_EQ(snd_pcm_start(pcm), 0);

  snd_output_t* out = nullptr;
  ASSERT_EQ(snd_output_buffer_open(&out), 0);
  snd_pcm_dump(pcm, out);
  char* text = nullptr;
  snd_output_buffer_string(out, &text);
  EXPECT_NE(std::string(text).find("Vesmor Microphone: feed: connected; ring empty"), std::string::npos) << text;
  snd_output_close(out);

  // Nobody reads for longer than the whole buffer: the next read reports the overrun.
  usleep(useconds_t(buffer * 1000000 / 48000 + 50000));  // real time has to pass for this one
  std::vector<float> frames(period);
  EXPECT_EQ(snd_pcm_readi(pcm, frames.data(), period), -EPIPE);
  snd_pcm_close(pcm);
}

// The buffer PipeWire's source asks for: the most the PCM offers.
constexpr snd_pcm_uframes_t kBufferFrames = 8192;

// The PCM "vesmor" opened in mmap access as PipeWire's source opens it (a buffer of kBufferFrames
// in 1024-frame periods), woken once `quantum` frames are there; null on a failure.
snd_pcm_t* open_as_pipewire_does(snd_pcm_uframes_t quantum) {
  snd_pcm_t* pcm = nullptr;
  if (snd_pcm_open(&pcm, "vesmor", SND_PCM_STREAM_CAPTURE, 0) != 0) return nullptr;
  snd_pcm_hw_params_t* hw = nullptr;
  snd_pcm_hw_params_alloca(&hw);
  snd_pcm_hw_params_any(pcm, hw);
  snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_MMAP_INTERLEAVED);
  snd_pcm_hw_params_set_format(pcm, hw, SND_PCM_FORMAT_FLOAT_LE);
  snd_pcm_hw_params_set_channels(pcm, hw, 1);
  snd_pcm_hw_params_set_rate(pcm, hw, 48000, 0);
  snd_pcm_uframes_t period = 1024, buffer = kBufferFrames;
  snd_pcm_hw_params_set_period_size_near(pcm, hw, &period, nullptr);
  snd_pcm_hw_params_set_buffer_size_near(pcm, hw, &buffer);
  snd_pcm_sw_params_t* sw = nullptr;
  snd_pcm_sw_params_alloca(&sw);
  if (snd_pcm_hw_params(pcm, hw) != 0 || buffer != kBufferFrames || snd_pcm_sw_params_current(pcm, sw) != 0 ||
      snd_pcm_sw_params_set_avail_min(pcm, sw, quantum) != 0 || snd_pcm_sw_params(pcm, sw) != 0) {
    snd_pcm_close(pcm);
    return nullptr;
  }
  return pcm;
}

// Reads the PCM in mmap access the way PipeWire does when another node drives the graph: each
// cycle one look at what is available, then `quantum` frames through begin and commit, across the
// end of the buffer wherever it falls. Returns whole quanta until `total` frames are there, or
// fewer on a failure.
std::vector<float> read_like_a_follower(snd_pcm_t* pcm, snd_pcm_uframes_t quantum, size_t total) {
  std::vector<float> samples;
  while (samples.size() < total) {
    if (snd_pcm_wait(pcm, 1000) < 0) break;
    const snd_pcm_sframes_t avail = snd_pcm_avail_update(pcm);
    if (avail < 0) break;
    if (snd_pcm_uframes_t(avail) < quantum) continue;
    for (snd_pcm_uframes_t left = quantum; left > 0;) {
      const snd_pcm_channel_area_t* areas = nullptr;
      snd_pcm_uframes_t offset = 0, frames = left;
      if (snd_pcm_mmap_begin(pcm, &areas, &offset, &frames) < 0 || frames == 0) return samples;
      const float* at = static_cast<const float*>(areas[0].addr) + areas[0].first / 32 + offset;
      samples.insert(samples.end(), at, at + frames);
      if (snd_pcm_mmap_commit(pcm, offset, frames) != snd_pcm_sframes_t(frames)) return samples;
      left -= frames;
    }
  }
  return samples;
}

TEST_F(AlsaModuleTest, AFollowerReadingAnyQuantumInMmapAccessGetsEveryFrame) {
  // Written well ahead, so that a loaded machine leaves no gaps in the ring itself.
  auto o = Child::with_argv({VZ_WRITER_HELPER, "--tone", "1000", "--ahead-ms", "60"});
  o.stdout_to_log = true;
  Child writer(o);
  ASSERT_TRUE(writer.wait_for_line("writing"));

  for (snd_pcm_uframes_t quantum : {480ul, 1000ul, 1024ul}) {
    SCOPED_TRACE(quantum);
    // A writer or reader starved by a loaded machine leaves gaps of its own: two more tries.
    double worst = 0;
    for (int attempt = 0; attempt < 3 && worst <= 0.95; ++attempt) {
      snd_pcm_t* pcm = open_as_pipewire_does(quantum);
      ASSERT_NE(pcm, nullptr);
      ASSERT_EQ(snd_pcm_start(pcm), 0);
      // Four laps of the buffer.
      const std::vector<float> samples = read_like_a_follower(pcm, quantum, 4 * kBufferFrames);
      snd_pcm_close(pcm);
      ASSERT_GE(samples.size(), 4 * kBufferFrames);
      // Every 10 ms after the first lap (while the device meets the ring) is the writer's tone,
      // with no frame missing or repeated.
      worst = 1;
      for (size_t at = kBufferFrames; at + 480 <= samples.size(); at += 480) {
        worst = std::min(worst, tone_share(samples.data() + at, 480, 1000, 48000));
      }
    }
    EXPECT_GT(worst, 0.95);
  }
}

// A reader that keeps a fixed fill (PipeWire when another node drives the graph) finds half the
// buffer of the ring's recent past there the moment the PCM starts, so it settles on its fill by
// skipping down to it rather than by waiting up to it from wherever in its cycle the start fell.
TEST_F(AlsaModuleTest, AStartHandsOutHalfTheBufferOfTheRingsPastAtOnce) {
  auto o = Child::with_argv({VZ_WRITER_HELPER, "--tone", "1000", "--ahead-ms", "60"});
  o.stdout_to_log = true;
  Child writer(o);
  ASSERT_TRUE(writer.wait_for_line("writing"));

  // The ring holds the tone's past only once the writer has run for longer than half a buffer:
  // starts are tried until the frames they hand out are the tone (bounded).
  const snd_pcm_sframes_t half = kBufferFrames / 2;
  std::vector<float> past(half);
  snd_pcm_sframes_t avail = 0;
  for (int attempt = 0; attempt < 200; ++attempt) {
    snd_pcm_t* pcm = open_as_pipewire_does(1024);
    ASSERT_NE(pcm, nullptr);
    ASSERT_EQ(snd_pcm_start(pcm), 0);
    avail = snd_pcm_avail(pcm);
    const snd_pcm_sframes_t got = avail >= half ? snd_pcm_mmap_readi(pcm, past.data(), half) : 0;
    snd_pcm_close(pcm);
    if (avail < half) break;
    ASSERT_EQ(got, half);
    if (tone_share(past.data(), past.size(), 1000, 48000) > 0.95) break;
    usleep(10 * 1000);  // the writer runs in its own process: give its ring a little more past
  }
  // At once: half the buffer, and what little real time passed since the start.
  EXPECT_GE(avail, half);
  EXPECT_LT(avail, half + 4800);
  EXPECT_GT(tone_share(past.data(), past.size(), 1000, 48000), 0.95);
}

}  // namespace
