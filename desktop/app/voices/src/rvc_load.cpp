// Loading a voice: rvc.json, the geometry, and the model sessions.
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

#include "vz/core/files.h"
#include "vz/core/log.h"
#include "vz/core/utf8_text.h"
#include "vz/voices/int8_content_encoder.h"
#include "vz/voices/rvc_model.h"

namespace vz::voices {
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxConfigBytes = 1 << 20;

template <typename U>
U truncate_saturating(double value) {
  if (!(value > 0.0)) return 0;
  if (value >= static_cast<double>(std::numeric_limits<U>::max())) return std::numeric_limits<U>::max();
  return static_cast<U>(value);
}

bool rmvpe_switched_off() {
  const char* value = std::getenv("VZ_VOICE_RMVPE");
  return value != nullptr && std::string_view(value) == "0";
}

Result<ort::Session> open_voice_file(const fs::path& file, const std::optional<fs::path>& cache_base,
                                     std::string_view cache_tag, engine::ExecProvider provider,
                                     const std::vector<engine::FreeDimension>& dims) {
  const std::string tag = std::string(engine::spelling(provider)) + "-" + std::string(cache_tag);
  return engine::open_session(file, provider, tag, cache_base, dims);
}

}  // namespace

Result<fs::path> find_model_file(std::span<const fs::path> folders, std::string_view name) {
  std::string shown;
  for (const fs::path& folder : folders) {
    std::error_code ec;
    const fs::path candidate = folder / name;
    if (fs::is_regular_file(candidate, ec)) return candidate;
    if (!shown.empty()) shown += " or ";
    shown += core::lossy_utf8(folder.string());
  }
  return fail("no " + std::string(name) + " in " + shown);
}

Result<ort::Session> open_voice_session(std::span<const fs::path> folders, const std::optional<fs::path>& cache_base,
                                        std::string_view cache_tag, std::string_view part,
                                        engine::ExecProvider provider, const std::vector<engine::FreeDimension>& dims) {
  auto file = find_model_file(folders, std::string(part) + ".onnx");
  if (!file) return std::unexpected(file.error());
  return open_voice_file(*file, cache_base, cache_tag, provider, dims);
}

std::optional<double> rvc_config_num(const core::Json& object, std::initializer_list<std::string_view> keys) {
  if (!object.is_object()) return std::nullopt;
  for (std::string_view key : keys) {
    auto it = object.find(std::string(key));
    if (it != object.end() && it->is_number()) {
      const double value = it->get<double>();
      if (value > 0.0) return value;
    }
  }
  return std::nullopt;
}

Result<void> rvc_check_rate(const RvcConfig& config) {
  const bool known = config.sr == 32000 || config.sr == 40000 || config.sr == 48000;
  if (!known || uint64_t{config.sr} != config.upp * 100 || config.upp > std::numeric_limits<uint32_t>::max()) {
    return fail("a " + std::to_string(config.sr) + " Hz voice (upp " + std::to_string(config.upp) +
                "): only 32, 40 and 48 kHz voices with 10 ms frames play");
  }
  return {};
}

Result<RvcConfig> parse_rvc_config(const core::Json& value) {
  static constexpr const char* kRequired[] = {"sr",       "upp",      "inter_channels", "sine_amp", "noise_std",
                                              "source_w", "source_b", "f0_min",         "f0_max",   "prior_scale"};
  double numbers[std::size(kRequired)] = {};
  for (std::size_t i = 0; i < std::size(kRequired); ++i) {
    const auto it = value.is_object() ? value.find(kRequired[i]) : value.end();
    if (!value.is_object() || it == value.end() || !it->is_number()) {
      return fail(std::string("rvc.json: no ") + kRequired[i]);
    }
    numbers[i] = it->get<double>();
  }
  RvcConfig c;
  c.sr = truncate_saturating<uint32_t>(numbers[0]);
  c.upp = truncate_saturating<uint64_t>(numbers[1]);
  c.inter_channels = truncate_saturating<uint64_t>(numbers[2]);
  c.sine_amp = static_cast<float>(numbers[3]);
  c.noise_std = static_cast<float>(numbers[4]);
  c.source_w = static_cast<float>(numbers[5]);
  c.source_b = static_cast<float>(numbers[6]);
  c.f0_min = static_cast<float>(numbers[7]);
  c.f0_max = static_cast<float>(numbers[8]);
  c.prior_scale = static_cast<float>(numbers[9]);
  if (auto reference = rvc_config_num(value, {"live_f0_hz", "corpus_f0_hz"})) {
    c.has_reference = true;
    c.reference_f0_hz = static_cast<float>(*reference);
  }
  return c;
}

Result<RvcModel> rvc_load(std::span<const fs::path> folders, const RvcOptions& options, engine::ExecProvider provider,
                          const std::optional<fs::path>& cache_base) {
  return rvc_load_with(folders, options, provider, cache_base, ContentWeights::kChosen);
}

Result<RvcModel> rvc_load_with(std::span<const fs::path> folders, const RvcOptions& options,
                               engine::ExecProvider provider, const std::optional<fs::path>& cache_base,
                               ContentWeights weights) {
  auto config_file = find_model_file(folders, "rvc.json");
  if (!config_file) return std::unexpected(config_file.error());
  auto text = core::read_file_capped(*config_file, kMaxConfigBytes);
  if (!text) return fail(core::lossy_utf8(config_file->string()) + ": " + text.error().message());
  auto json = core::parse_json(*text);
  if (!json) return fail(json.error().message);
  auto config = parse_rvc_config(*json);
  if (!config) return std::unexpected(config.error());
  if (auto r = rvc_check_rate(*config); !r) return std::unexpected(r.error());
  if (config->inter_channels < 1 || config->inter_channels > kMaxInterChannels) {
    return fail("rvc.json: inter_channels " + std::to_string(config->inter_channels));
  }
  auto geometry = window_geometry(options);
  if (!geometry) return std::unexpected(geometry.error());
  const WindowGeometry& g = *geometry;
  const std::string tag = std::to_string(options.block_ms) + "ms";

  RvcModel m;
  auto open = [&](std::string_view part, engine::ExecProvider p, std::vector<engine::FreeDimension> dims,
                  ort::Session& into) -> Result<void> {
    auto session = open_voice_session(folders, cache_base, tag, part, p, dims);
    if (!session) return std::unexpected(session.error());
    into = std::move(*session);
    return {};
  };
  const auto cpu = engine::ExecProvider::kCpu;
  {
    auto original = find_model_file(folders, "contentvec.onnx");
    if (!original) return std::unexpected(original.error());
    ContentEncoderFile chosen{*original, false, "asked for"};
    if (weights == ContentWeights::kChosen) chosen = content_encoder_file(*original);
    if (weights == ContentWeights::kInt8Copy) chosen = {int8_copy_path(*original), true, ""};
    if (weights == ContentWeights::kChosen) {
      core::log_line(core::kAppLog, chosen.int8
                                        ? std::string("voice: the content encoder runs on its 8-bit weight copy")
                                        : "voice: the content encoder runs on float weights: " + chosen.why);
    }
    auto session = open_voice_file(chosen.file, cache_base, tag, provider, {{"N", g.content_len}});
    if (!session) return std::unexpected(session.error());
    m.contentvec_ = std::move(*session);
    m.int8_content_ = chosen.int8;
  }
  const bool rmvpe = find_model_file(folders, "rmvpe.onnx") && find_model_file(folders, "rmvpe_mel.onnx") &&
                     !rmvpe_switched_off();
  if (rmvpe) {
    m.tracker_ = RvcModel::Tracker::kRmvpe;
    if (auto r = open("rmvpe_mel", cpu, {{"N", g.pitch_len}}, m.rmvpe_mel_); !r) return std::unexpected(r.error());
    if (auto r = open("rmvpe", provider, {{"T", g.mel_pad}}, m.rmvpe_); !r) return std::unexpected(r.error());
  } else {
    m.tracker_ = RvcModel::Tracker::kFcpe;
    if (auto r = open("fcpe", cpu, {{"N", g.pitch_len}}, m.fcpe_); !r) return std::unexpected(r.error());
  }
  if (auto r = open("enc_p", provider, {{"P", g.frames}}, m.enc_p_); !r) return std::unexpected(r.error());
  const auto source_len = static_cast<int64_t>(config->upp * g.out_frames);
  if (auto r = open("flow_dec", provider, {{"R", g.out_frames}, {"S", source_len}}, m.flow_dec_); !r) {
    return std::unexpected(r.error());
  }
  if (options.auto_shift && config->has_reference) {
    const float target = config->reference_f0_hz * std::exp2(options.target_semitones / 12.0f);
    m.stats_ = PitchStats::create(options.own_f0_hz > 0.0f, target, options.own_f0_hz);
  }
  m.coarse_.assign(g.frames + 1, 0);
  m.pitchf_.assign(g.frames + 1, 0.0f);
  if (config->sr != 48000) m.resampler_.emplace(config->sr);
  m.config_ = *config;
  m.geometry_ = g;
  m.shift_semitones_ = options.shift_semitones;
  m.voicing_threshold_ = options.voicing_threshold;
  return m;
}

}  // namespace vz::voices
