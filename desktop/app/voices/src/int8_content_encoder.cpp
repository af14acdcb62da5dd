#include "vz/voices/int8_content_encoder.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "vz/core/files.h"
#include "vz/core/log.h"
#include "vz/core/json.h"
#include "vz/core/utf8_text.h"
#include "vz/voices/int8_weights.h"
#include "vz/voices/rvc_model.h"

namespace vz::voices {
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxRecordBytes = 1 << 16;

struct FileStamp {
  uint64_t bytes = 0;
  int64_t mtime_ns = 0;
};

std::optional<FileStamp> stamp(const fs::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return FileStamp{static_cast<uint64_t>(st.st_size),
                   static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

fs::path record_path(const fs::path& content_encoder) {
  fs::path p = content_encoder;
  p.replace_extension(".int8.json");
  return p;
}

// The record's verdict when it was made for exactly `original` and, if it passed, its copy is the
// one it measured.
std::optional<Int8Verdict> recorded(const fs::path& original, std::string& why) {
  auto json = core::read_json_file(record_path(original), kMaxRecordBytes);
  if (!json || !json->is_object()) {
    why = "no 8-bit copy yet";
    return std::nullopt;
  }
  const auto number = [&](const char* key) -> std::optional<double> {
    auto it = json->find(key);
    return it != json->end() && it->is_number() ? std::optional<double>(it->get<double>()) : std::nullopt;
  };
  // Whole numbers are compared as integers: a nanosecond time doesn't fit a double.
  const auto integer = [&](const char* key) -> std::optional<int64_t> {
    auto it = json->find(key);
    return it != json->end() && it->is_number_integer() ? std::optional<int64_t>(it->get<int64_t>()) : std::nullopt;
  };
  const auto source = stamp(original);
  const auto bytes = integer("source_bytes");
  const auto mtime = integer("source_mtime_ns");
  const auto passed = json->find("passed");
  if (!source || !bytes || !mtime || passed == json->end() || !passed->is_boolean() ||
      static_cast<uint64_t>(*bytes) != source->bytes || *mtime != source->mtime_ns) {
    why = "its 8-bit copy was made from another file";
    return std::nullopt;
  }
  Int8Verdict v;
  v.passed = passed->get<bool>();
  v.cosine_worst = number("cosine_worst").value_or(0.0);
  v.audio_error = number("audio_error").value_or(0.0);
  if (auto reason = json->find("reason"); reason != json->end() && reason->is_string())
    v.reason = reason->get<std::string>();
  if (v.passed) {
    // The copy the check measured: its size and modification time, so that a copy rewritten to
    // the same size is not taken for it.
    const auto copy = stamp(int8_copy_path(original));
    const auto copy_bytes = integer("copy_bytes");
    const auto copy_mtime = integer("copy_mtime_ns");
    if (!copy || !copy_bytes || !copy_mtime || static_cast<uint64_t>(*copy_bytes) != copy->bytes ||
        *copy_mtime != copy->mtime_ns) {
      why = "its 8-bit copy is missing or changed";
      return std::nullopt;
    }
  } else {
    why = "its 8-bit copy failed its check: " + v.reason;
  }
  return v;
}

Result<void> write_record(const fs::path& original, const FileStamp& source, const Int8Verdict& v) {
  core::Json record{{"source_bytes", source.bytes},   {"source_mtime_ns", source.mtime_ns}, {"passed", v.passed},
                    {"cosine_worst", v.cosine_worst}, {"audio_error", v.audio_error},       {"reason", v.reason}};
  if (v.passed) {
    const auto copy = stamp(int8_copy_path(original));
    record["copy_bytes"] = copy ? copy->bytes : 0;
    record["copy_mtime_ns"] = copy ? copy->mtime_ns : 0;
  }
  const fs::path file = record_path(original);
  if (auto w = core::write_json_atomic(file.parent_path(), file.filename().string(), core::to_pretty_json(record));
      !w) {
    return fail(core::lossy_utf8(file.string()) + ": " + w.error().message());
  }
  return {};
}

// A voiced stand-in for speech: ten harmonics of a 150 Hz buzz with a slow vibrato, under a moving
// envelope, with a little noise.
std::vector<float> check_window(std::size_t n) {
  std::vector<float> w(n);
  uint32_t state = 1;
  double phase = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / 16000.0;
    phase += 2.0 * std::numbers::pi * 150.0 * (1.0 + 0.03 * std::sin(2.0 * std::numbers::pi * 5.0 * t)) / 16000.0;
    double buzz = 0.0;
    for (int k = 1; k <= 10; ++k) buzz += std::sin(k * phase) / k;
    state = state * 1664525u + 1013904223u;
    const double noise = static_cast<double>(state >> 8) / 16777216.0 - 0.5;
    w[i] = static_cast<float>(0.15 * buzz * (0.6 + 0.4 * std::sin(2.0 * std::numbers::pi * 3.0 * t)) + 0.02 * noise);
  }
  return w;
}

Result<Int8Outputs> convert_with(std::span<const fs::path> folders, ContentWeights weights) {
  auto model = rvc_load_with(folders, RvcOptions{}, engine::ExecProvider::kCpu, std::nullopt, weights);
  if (!model) return std::unexpected(model.error());
  const std::vector<float> window = check_window(model->geometry().window_len);
  auto audio = model->convert(window);
  if (!audio) return std::unexpected(audio.error());
  Int8Outputs c;
  c.audio.assign(audio->begin(), audio->end());
  c.features.assign(model->content_features().begin(), model->content_features().end());
  c.frames = model->geometry().frames;
  return c;
}

}  // namespace

fs::path int8_copy_path(const fs::path& content_encoder) {
  fs::path p = content_encoder;
  p.replace_extension(".int8.onnx");
  return p;
}

Int8Verdict judge_int8_copy(const Int8Outputs& want, const Int8Outputs& got) {
  Int8Verdict v;
  if (want.features.size() != got.features.size() || want.audio.size() != got.audio.size() || want.frames == 0 ||
      want.features.size() % want.frames != 0) {
    v.reason = "its output has another shape";
    return v;
  }
  const std::size_t channels = want.features.size() / want.frames;
  v.cosine_worst = 1.0;
  for (std::size_t f = 0; f < want.frames; ++f) {
    double dot = 0, a2 = 0, b2 = 0;
    for (std::size_t c = f * channels; c < (f + 1) * channels; ++c) {
      dot += double(want.features[c]) * got.features[c];
      a2 += double(want.features[c]) * want.features[c];
      b2 += double(got.features[c]) * got.features[c];
    }
    // Two silent frames agree; one silent frame beside a sounding one doesn't.
    const double cosine = a2 == 0.0 && b2 == 0.0 ? 1.0 : dot / std::sqrt(a2 * b2 + 1e-30);
    v.cosine_worst = std::min(v.cosine_worst, cosine);
  }
  double err2 = 0, ref2 = 0;
  for (std::size_t i = 0; i < want.audio.size(); ++i) {
    err2 += (double(got.audio[i]) - want.audio[i]) * (double(got.audio[i]) - want.audio[i]);
    ref2 += double(want.audio[i]) * want.audio[i];
  }
  v.audio_error = std::sqrt(err2 / std::max(ref2, 1e-30));
  if (v.cosine_worst < kInt8MinCosine) {
    v.reason = "content features' cosine " + std::to_string(v.cosine_worst) + " < " + std::to_string(kInt8MinCosine);
  } else if (v.audio_error > kInt8MaxAudioError) {
    v.reason = "output differs by " + std::to_string(v.audio_error) + " of its level (> " +
               std::to_string(kInt8MaxAudioError) + ")";
  } else {
    v.passed = true;
  }
  return v;
}

Result<Int8Verdict> prepare_int8_content_encoder(std::span<const fs::path> folders) {
  auto original = find_model_file(folders, "contentvec.onnx");
  if (!original) return std::unexpected(original.error());
  std::string why;
  if (auto v = recorded(*original, why)) return *v;
  const auto source = stamp(*original);
  if (!source) return fail(core::lossy_utf8(original->string()) + ": unreadable");
  const fs::path copy = int8_copy_path(*original);
  auto quantized = write_int8_weight_copy(*original, copy);
  if (!quantized) return std::unexpected(quantized.error());
  Int8Verdict v;
  if (*quantized == 0) {
    v.reason = "no MatMul weight to hold in 8 bits";
  } else {
    auto want = convert_with(folders, ContentWeights::kFloat);
    if (!want) return std::unexpected(want.error());
    auto got = convert_with(folders, ContentWeights::kInt8Copy);
    v = got ? judge_int8_copy(*want, *got) : Int8Verdict{.reason = "the copy doesn't run: " + got.error().message};
  }
  std::error_code ec;
  if (!v.passed) fs::remove(copy, ec);  // the record keeps what was measured
  if (auto r = write_record(*original, *source, v); !r) return std::unexpected(r.error());
  return v;
}

void install_int8_content_encoder(std::span<const fs::path> folders) {
  auto v = prepare_int8_content_encoder(folders);
  if (!v) {
    core::log_line(core::kAppLog, "voice: no 8-bit content encoder: " + v.error().message);
  } else if (v->passed) {
    core::log_line(core::kAppLog,
                   fmt::format("voice: the content encoder's 8-bit copy passed its check (cosine {:.4f}, "
                               "output difference {:.3f})",
                               v->cosine_worst, v->audio_error));
  } else {
    core::log_line(core::kAppLog, "voice: the content encoder stays on float weights: " + v->reason);
  }
}

ContentEncoderFile content_encoder_file(const fs::path& original) {
  std::string why;
  const auto v = recorded(original, why);
  if (v && v->passed) return {int8_copy_path(original), true, ""};
  return {original, false, why};
}

}  // namespace vz::voices
