#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "voice_fixtures.h"
#include "vz/voices/rvc_model.h"
#include "vz/voices/synthesis.h"

namespace vz::voices {
namespace {

using test::voice_folders;

std::vector<float> voice_window(std::size_t n) {
  std::vector<float> w(n);
  for (std::size_t i = 0; i < n; ++i) w[i] = 0.3f * std::sin(2.0 * std::numbers::pi * 150.0 * double(i) / 16000.0);
  return w;
}

RvcModel load(const std::vector<std::filesystem::path>& folders, RvcOptions options = {}) {
  auto model = rvc_load(folders, options, engine::ExecProvider::kCpu, std::nullopt);
  EXPECT_TRUE(model) << model.error().message;
  return std::move(*model);
}

// The strongest period of `x` between 2 and 20 ms at 48 kHz, refined between lags, in Hz.
double pitch_of(std::span<const float> x) {
  auto corr = [&](int lag) {
    double s = 0.0;
    for (std::size_t i = lag; i < x.size(); ++i) s += double(x[i]) * x[i - lag];
    return s / double(x.size() - lag);
  };
  // The first lag that comes close to the strongest: multiples of the period score as high.
  double strongest = 0.0;
  for (int lag = 96; lag <= 960; ++lag) strongest = std::max(strongest, corr(lag));
  int best = 96;
  while (best < 960 && !(corr(best) > 0.9 * strongest && corr(best) >= corr(best + 1))) ++best;
  const double a = corr(best - 1), b = corr(best), c = corr(best + 1);
  const double offset = 0.5 * (a - c) / (a - 2 * b + c);
  return 48000.0 / (best + offset);
}

TEST(Convert, ReturnsSeventeenFramesAt48kHzForEveryVoiceRate) {
  // flow_dec's S is fixed at load to 17 × upp (5440, 6800, 8160): a source of any other length would
  // fail the run, so a result shows the source had exactly that many samples.
  struct Case {
    int khz;
  };
  const Case cases[] = {{32}, {40}, {48}};
  for (const Case& c : cases) {
    RvcModel model = load(voice_folders(c.khz));
    const auto window = voice_window(42560);
    auto first = model.convert(window);
    ASSERT_TRUE(first) << c.khz << ": " << first.error().message;
    ASSERT_EQ(first->size(), 8160u) << c.khz;
    const std::vector<float> a(first->begin(), first->end());
    for (float v : a) ASSERT_LE(std::fabs(v), 1.0f);
    auto second = model.convert(window);
    ASSERT_TRUE(second);
    ASSERT_EQ(second->size(), 8160u);
    EXPECT_NE(a, std::vector<float>(second->begin(), second->end())) << "the noise generator advances";
    const auto times = model.timings();
    ASSERT_EQ(times.size(), 4u);
    EXPECT_EQ(times[0].first, "f0");
    EXPECT_EQ(times[3].first, "flow_dec");
    EXPECT_GT(times[1].second + times[3].second, 0.0);
  }
}

TEST(Convert, AWrongLengthFailsAndChangesNothing) {
  RvcModel touched = load(voice_folders(48));
  RvcModel fresh = load(voice_folders(48));
  auto refused = touched.convert(voice_window(42559));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "a 42560-sample buffer, not 42559");
  const auto window = voice_window(42560);
  auto a = touched.convert(window);
  auto b = fresh.convert(window);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(std::vector<float>(a->begin(), a->end()), std::vector<float>(b->begin(), b->end()));
}

TEST(Convert, TheOutputCarriesTheShiftedPitch) {
  // The stand-in tracker hears 200 Hz everywhere; the stand-in decoder returns the source.
  struct Case {
    float shift;
    float manual;  // VOICE_PITCH_SEMITONES
  };
  const Case cases[] = {{0.0f, 0.0f}, {5.0f, 0.0f}, {-7.0f, 0.0f}, {0.0f, 6.0f}};
  for (const Case& c : cases) {
    RvcOptions options;
    options.shift_semitones = c.shift;
    VOICE_PITCH_SEMITONES.store(c.manual);
    RvcModel model = load(voice_folders(48), options);
    auto out = model.convert(voice_window(42560));
    VOICE_PITCH_SEMITONES.store(0.0f);
    ASSERT_TRUE(out) << out.error().message;
    const double want = 200.0 * std::exp2((c.shift + c.manual) / 12.0);
    EXPECT_NEAR(pitch_of(*out), want, want * 0.01) << c.shift << " " << c.manual;
    EXPECT_NEAR(model.pitch_cache().back(), want, want * 1e-5);
  }
}

// The stand-in content encoder gives each 20 ms row from that row's own audio, so an encoder that
// reads only the newest 500 ms must give, once the window has moved past its first fill, the very
// features of one that reads the whole window: the older rows kept from the steps that read them,
// moved on a block each step and each skipped block.
TEST(Convert, AnEncoderReadingTheNewestPartKeepsTheFeaturesOfTheWholeWindow) {
  RvcOptions whole_options;
  whole_options.extra_ms = 1000;
  RvcOptions tail_options = whole_options;
  tail_options.content_ms = 500;
  RvcModel whole = load(voice_folders(48), whole_options);
  RvcModel tail = load(voice_folders(48), tail_options);
  const WindowGeometry& g = tail.geometry();
  ASSERT_LT(g.content_len, g.window_len);
  const std::size_t block = 1600;
  std::vector<float> audio(g.window_len + 39 * block);
  NoiseGenerator noise;
  for (float& v : audio) v = 0.1f * noise.gaussian();
  const std::size_t rows = g.window_len / 320;
  for (std::size_t step = 0; step < 40; ++step) {
    const std::span<const float> window(audio.data() + step * block, g.window_len);
    if (step == 20 || step == 30 || step == 31) {  // skipped blocks, one and two in a row
      whole.skip_block();
      tail.skip_block();
      continue;
    }
    ASSERT_TRUE(whole.convert(window));
    ASSERT_TRUE(tail.convert(window));
    if (step < rows / g.block_rows + 1) continue;  // rows from before the first step are still there
    SCOPED_TRACE(step);
    ASSERT_EQ(tail.content_features().size(), whole.content_features().size());
    for (std::size_t i = 0; i < whole.content_features().size(); ++i) {
      ASSERT_NEAR(tail.content_features()[i], whole.content_features()[i], 1e-5f) << "value " << i;
    }
  }
}

TEST(Convert, SilenceLeavesTheStatisticsAndCodesOne) {
  RvcOptions options;
  options.auto_shift = true;
  RvcModel model = load(voice_folders(48, "fcpe_0hz"), options);
  ASSERT_TRUE(model.pitch_stats());
  const PitchStats before = *model.pitch_stats();
  ASSERT_TRUE(model.convert(std::vector<float>(42560, 0.0f)));
  EXPECT_EQ(model.pitch_stats()->hist, before.hist);
  EXPECT_EQ(model.pitch_stats()->count, 0u);
  EXPECT_EQ(model.pitch_report()->median_hz.load(), before.median());
  EXPECT_EQ(model.pitch_report()->shift.load(), before.shift);
  EXPECT_EQ(model.pitch_cache().back(), 0.0f);
  EXPECT_EQ(model.coarse_cache().back(), 1);
  model.reset();
  for (int64_t code : model.coarse_cache()) ASSERT_EQ(code, 0);
}

TEST(Convert, OddModelOutputsAreErrorsNotCrashes) {
  struct Case {
    const char* folder;
    const char* says;  // part of the message
  };
  const Case cases[] = {
      {"contentvec_rank2", "feats"}, {"fcpe_empty", "f0"},        {"fcpe_misnamed", "f0"},
      {"enc_p_short", "m_p"},        {"flow_dec_short", "audio"}, {"flow_dec_misnamed", "audio"},
      {"flow_dec_double", "audio"},
  };
  for (const Case& c : cases) {
    RvcModel model = load(voice_folders(48, c.folder));
    auto out = model.convert(voice_window(42560));
    ASSERT_FALSE(out) << c.folder << " gave " << out->size() << " samples";
    EXPECT_NE(out.error().message.find(c.says), std::string::npos) << c.folder << ": " << out.error().message;
  }
  auto folders = voice_folders(48, "rmvpe_short");
  folders.push_back(test::voice_dir("rmvpe"));
  RvcModel model = load(folders);
  ASSERT_EQ(model.tracker(), RvcModel::Tracker::kRmvpe);
  auto out = model.convert(voice_window(42560));
  ASSERT_FALSE(out);
  EXPECT_NE(out.error().message.find("salience"), std::string::npos) << out.error().message;
}

TEST(Convert, TheRmvpeTrackerRunsThroughPaddingAndDecoding) {
  auto folders = voice_folders(48);
  folders.push_back(test::voice_dir("rmvpe"));
  RvcModel model = load(folders);
  ASSERT_EQ(model.tracker(), RvcModel::Tracker::kRmvpe);
  auto out = model.convert(voice_window(42560));
  ASSERT_TRUE(out) << out.error().message;
  EXPECT_EQ(out->size(), 8160u);
}

TEST(NoiseGenerator, FirstEightGaussiansMatchAnIndependentComputation) {
  // From a separate Python implementation of xorshift64* with the Box-Muller pair.
  const float expected[] = {-2.01646206f,  0.414940713f, -0.672141585f, 1.94882048f,
                            -0.117587358f, 1.13935021f,  0.859769813f,  -0.417633586f};
  NoiseGenerator noise;
  for (float e : expected) EXPECT_NEAR(noise.gaussian(), e, 1e-6f);
}

TEST(HarmonicSource, PhaseAndNoiseLevels) {
  RvcConfig config;
  config.sr = 40000;
  config.upp = 400;
  config.sine_amp = 1.0f;
  config.noise_std = 0.0f;
  config.source_w = 1.0f;
  config.source_b = 0.0f;
  // 100 Hz at 40 kHz: one whole cycle per frame, so the second frame repeats the first.
  NoiseGenerator noise;
  std::vector<float> out;
  const std::vector<float> voiced = {100.0f, 100.0f};
  harmonic_source(voiced, config, noise, out);
  ASSERT_EQ(out.size(), 800u);
  for (std::size_t m = 0; m < 400; ++m) ASSERT_NEAR(out[400 + m], out[m], 1e-5f) << m;
  EXPECT_NEAR(out[99], std::tanh(1.0f), 1e-5f);  // a quarter cycle in: the sine's peak

  // Unvoiced: noise of sine_amp / 3 through tanh, nothing else.
  config.sine_amp = 0.6f;
  config.noise_std = 0.5f;  // not used for unvoiced frames
  NoiseGenerator a;
  NoiseGenerator b;
  harmonic_source(std::vector<float>{0.0f, 0.0f}, config, a, out);
  ASSERT_EQ(out.size(), 800u);
  for (float v : out) ASSERT_NEAR(v, std::tanh(0.2f * b.gaussian()), 1e-6f);
}

TEST(OutputResampler, ReproducesAConstantAndSumsEachPhaseToOne) {
  for (uint32_t rate : {32000u, 40000u}) {
    OutputResampler r(rate);
    EXPECT_EQ(r.up(), rate == 32000 ? 3u : 6u);
    EXPECT_EQ(r.down(), rate == 32000 ? 2u : 5u);
    for (uint32_t p = 0; p < r.up(); ++p) {
      float sum = 0.0f;
      for (int j = 0; j < 64; ++j) sum += r.table()[p * 64 + j];
      EXPECT_NEAR(sum, 1.0f, 1e-6f);
    }
    const std::vector<float> half(rate / 100 * 17, 0.5f);
    const auto out = resample_to_48k(r, half, 8160);
    ASSERT_EQ(out.size(), 8160u);
    for (float v : out) ASSERT_NEAR(v, 0.5f, 1e-6f);
  }
}

TEST(Tensor3, RefusesABufferOfAnotherLength) {
  const std::vector<float> six(6);
  EXPECT_EQ(tensor3(six, 1, 2, 3).value(), (std::vector<int64_t>{1, 2, 3}));
  auto bad = tensor3(six, 1, 2, 4);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message,
            "Cannot create a tensor from raw data; shape [1, 2, 4] (8 elements) is different from the length of the "
            "data provided (6 elements)");
}

}  // namespace
}  // namespace vz::voices
