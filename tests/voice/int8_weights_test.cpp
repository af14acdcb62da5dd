#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

#include "voice_fixtures.h"
#include "vz/core/files.h"
#include "vz/test/temp_dir.h"
#include "vz/voices/int8_content_encoder.h"
#include "vz/voices/int8_weights.h"
#include "vz/voices/rvc_model.h"

namespace vz::voices {
namespace {

namespace fs = std::filesystem;
using test::voice_dir;

std::string bytes_of(const fs::path& file) {
  auto text = core::read_file_capped(file, 64u << 20);
  EXPECT_TRUE(text) << file;
  return text ? *text : std::string();
}

std::span<const std::uint8_t> span_of(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

std::vector<float> features(const fs::path& model, std::span<const float> wav) {
  auto session = engine::open_session(model, engine::ExecProvider::kCpu, "cpu", std::nullopt,
                                      {{"N", static_cast<int64_t>(wav.size())}});
  EXPECT_TRUE(session) << session.error().message;
  if (!session) return {};
  const ort::TensorInput in[] = {{"wav16", wav, {1, static_cast<int64_t>(wav.size())}}};
  static const std::string names[] = {"feats"};
  auto out = session->run(in, names);
  EXPECT_TRUE(out) << out.error().message;
  if (!out) return {};
  auto t = (*out)[0].float_tensor();
  return std::vector<float>(t->data.begin(), t->data.end());
}

// A folder holding one whole stand-in voice (48 kHz, fcpe, its content encoder's weight an
// initializer), files copied so they can be changed.
fs::path voice_copy(const fs::path& into) {
  for (const auto& [from, name] : {std::pair{"contentvec_initializer", "contentvec.onnx"},
                                   {"shared", "fcpe.onnx"},
                                   {"v48", "rvc.json"},
                                   {"v48", "enc_p.onnx"},
                                   {"v48", "flow_dec.onnx"}}) {
    fs::copy_file(voice_dir(from) / name, into / name);
  }
  return into;
}

TEST(Int8WeightCopy, HoldsTheMatMulWeightInEightBitsAndComputesTheSame) {
  vz::test::TempDir dir;
  const fs::path original = voice_dir("contentvec_initializer") / "contentvec.onnx";
  const std::string before = bytes_of(original);
  const fs::path copy = dir.path() / "contentvec.int8.onnx";
  auto written = write_int8_weight_copy(original, copy);
  ASSERT_TRUE(written) << written.error().message;
  EXPECT_EQ(*written, 1u);
  EXPECT_EQ(bytes_of(original), before);          // the original is only read
  EXPECT_LT(fs::file_size(copy), before.size());  // the float weight is gone

  std::vector<float> wav(3200);
  for (std::size_t i = 0; i < wav.size(); ++i) wav[i] = 0.5f * std::sin(0.05f * static_cast<float>(i));
  const std::vector<float> want = features(original, wav);
  const std::vector<float> got = features(copy, wav);
  ASSERT_EQ(got.size(), want.size());
  ASSERT_FALSE(want.empty());
  // Frame by frame (8 channels), the difference is a few per cent of the features' size: the
  // activations are rounded to 1/255 of their range, the weights to 1/63 of each column's.
  constexpr std::size_t kChannels = 8;
  for (std::size_t f = 0; f < want.size() / kChannels; ++f) {
    double err2 = 0, ref2 = 0;
    for (std::size_t c = f * kChannels; c < (f + 1) * kChannels; ++c) {
      err2 += (double(got[c]) - want[c]) * (double(got[c]) - want[c]);
      ref2 += double(want[c]) * want[c];
    }
    EXPECT_LT(std::sqrt(err2 / ref2), 0.05) << "frame " << f;
  }
}

TEST(Int8WeightCopy, LeavesOtherModelsAloneAndRefusesBrokenOnes) {
  vz::test::TempDir dir;
  const std::string fcpe = bytes_of(voice_dir("shared") / "fcpe.onnx");  // no MatMul weight
  auto same = int8_weight_copy(span_of(fcpe));
  ASSERT_TRUE(same) << same.error().message;
  EXPECT_EQ(same->quantized, 0u);
  EXPECT_EQ(same->bytes, fcpe);
  auto none = write_int8_weight_copy(voice_dir("shared") / "fcpe.onnx", dir.path() / "fcpe.int8.onnx");
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, 0u);
  EXPECT_FALSE(fs::exists(dir.path() / "fcpe.int8.onnx"));

  const std::string model = bytes_of(voice_dir("contentvec_initializer") / "contentvec.onnx");
  struct Case {
    std::string bytes;
    std::string error;
  };
  const Case cases[] = {
      {"", "model: no graph"},
      {model.substr(0, model.size() / 2), "model: message overruns"},
      {std::string("\x3a\x02\x0a\x7f", 4), "graph: message overruns"},  // a node longer than its graph
  };
  for (const Case& c : cases) {
    auto r = int8_weight_copy(span_of(c.bytes));
    ASSERT_FALSE(r) << c.error;
    EXPECT_EQ(r.error().message, c.error);
  }
  auto missing = write_int8_weight_copy(dir.path() / "absent.onnx", dir.path() / "absent.int8.onnx");
  ASSERT_FALSE(missing);
  EXPECT_FALSE(fs::exists(dir.path() / "absent.int8.onnx"));
}

TEST(Int8ContentEncoder, JudgesTheFeaturesAndTheAudio) {
  const Int8Outputs base{{1, 0, 0, 1, 0.5f, 0.5f}, {0.5f, -0.5f, 0.25f, -0.25f}, 3};
  struct Case {
    const char* what;
    std::vector<float> features;
    std::vector<float> audio;
    bool passed;
    const char* reason_starts;
  };
  const Case cases[] = {
      {"the same", base.features, base.audio, true, ""},
      {"one frame turned", {1, 0, 0, 1, 0.5f, -0.5f}, base.audio, false, "content features' cosine 0.0"},
      {"a frame scaled only", {2, 0, 0, 1, 0.5f, 0.5f}, base.audio, true, ""},
      {"audio 5 % off", base.features, {0.525f, -0.525f, 0.2625f, -0.2625f}, true, ""},
      {"audio 20 % off", base.features, {0.6f, -0.6f, 0.3f, -0.3f}, false, "output differs by 0.2"},
      {"another shape", {1, 0, 0, 1}, base.audio, false, "its output has another shape"},
  };
  for (const Case& c : cases) {
    const Int8Verdict v = judge_int8_copy(base, Int8Outputs{c.features, c.audio, 3});
    EXPECT_EQ(v.passed, c.passed) << c.what;
    EXPECT_EQ(v.reason.rfind(c.reason_starts, 0), 0u) << c.what << ": " << v.reason;
  }
  const Int8Outputs silent{{0, 0, 0, 0, 0, 0}, {0, 0, 0, 0}, 3};
  EXPECT_TRUE(judge_int8_copy(silent, silent).passed);
}

TEST(Int8ContentEncoder, ACheckedCopyIsWhatTheVoiceLoadsUntilTheOriginalChanges) {
  vz::test::TempDir dir;
  const std::vector<fs::path> folders = {voice_copy(dir.path())};
  const fs::path original = folders[0] / "contentvec.onnx";
  EXPECT_EQ(content_encoder_file(original).why, "no 8-bit copy yet");

  auto verdict = prepare_int8_content_encoder(folders);
  ASSERT_TRUE(verdict) << verdict.error().message;
  EXPECT_TRUE(verdict->passed) << verdict->reason;
  EXPECT_GE(verdict->cosine_worst, kInt8MinCosine);
  EXPECT_LE(verdict->audio_error, kInt8MaxAudioError);
  const fs::path copy = int8_copy_path(original);
  EXPECT_EQ(copy, folders[0] / "contentvec.int8.onnx");
  const auto made = fs::last_write_time(copy);
  auto model = rvc_load(folders, RvcOptions{}, engine::ExecProvider::kCpu, std::nullopt);
  ASSERT_TRUE(model) << model.error().message;
  EXPECT_TRUE(model->int8_content_encoder());
  EXPECT_TRUE(model->convert(std::vector<float>(model->geometry().window_len, 0.1f)));

  // Installing again answers from the record.
  ASSERT_TRUE(prepare_int8_content_encoder(folders));
  EXPECT_EQ(fs::last_write_time(copy), made);

  // A replaced original (another modification time) is never paired with the old copy.
  fs::last_write_time(original, fs::last_write_time(original) + std::chrono::seconds(5));
  EXPECT_EQ(content_encoder_file(original).why, "its 8-bit copy was made from another file");
  auto again = rvc_load(folders, RvcOptions{}, engine::ExecProvider::kCpu, std::nullopt);
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_FALSE(again->int8_content_encoder());
  ASSERT_TRUE(prepare_int8_content_encoder(folders));
  EXPECT_TRUE(content_encoder_file(original).int8);

  // A copy changed since its check isn't used either, even one rewritten to its very size.
  core::write_whole_file(copy, span_of("not a model"));
  EXPECT_EQ(content_encoder_file(original).why, "its 8-bit copy is missing or changed");
  ASSERT_TRUE(prepare_int8_content_encoder(folders));
  ASSERT_TRUE(content_encoder_file(original).int8);
  const std::string same_size(static_cast<std::size_t>(fs::file_size(copy)), 'x');
  core::write_whole_file(copy, span_of(same_size));
  EXPECT_EQ(content_encoder_file(original).why, "its 8-bit copy is missing or changed");
}

TEST(Int8ContentEncoder, AModelWithNothingToQuantiseStaysOnFloatAndSaysWhy) {
  vz::test::TempDir dir;
  const std::vector<fs::path> folders = {voice_copy(dir.path())};
  const fs::path original = folders[0] / "contentvec.onnx";
  fs::copy_file(voice_dir("shared") / "fcpe.onnx", original, fs::copy_options::overwrite_existing);
  auto verdict = prepare_int8_content_encoder(folders);
  ASSERT_TRUE(verdict) << verdict.error().message;
  EXPECT_FALSE(verdict->passed);
  EXPECT_FALSE(fs::exists(int8_copy_path(original)));
  const ContentEncoderFile chosen = content_encoder_file(original);
  EXPECT_FALSE(chosen.int8);
  EXPECT_EQ(chosen.file, original);
  EXPECT_EQ(chosen.why, "its 8-bit copy failed its check: no MatMul weight to hold in 8 bits");
}

}  // namespace
}  // namespace vz::voices
