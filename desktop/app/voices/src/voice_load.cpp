#include "vz/voices/voice_load.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fmt/format.h>
#include <numbers>
#include <shared_mutex>
#include <system_error>

#include "vz/core/json.h"
#include "vz/core/log.h"
#include "vz/core/thread.h"
#include "vz/core/utf8_text.h"
#include "vz/voices/conversion_stage.h"
#include "vz/voices/heard_latency.h"
#include "vz/voices/inference_gate.h"
#include "vz/voices/int8_content_encoder.h"
#include "vz/voices/step_turn.h"

namespace vz::voices {
namespace fs = std::filesystem;

namespace {

constexpr uint32_t kDefaultBlockMs = 100;
constexpr int kWarmUpSteps = 3;

std::optional<std::string_view> env_text(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || !core::is_valid_utf8(value)) return std::nullopt;
  return std::string_view(value);
}

struct VoiceCacheDir {
  std::mutex mutex;
  std::optional<fs::path> dir;
};
VoiceCacheDir& cache_dir_slot() {
  static VoiceCacheDir slot;
  return slot;
}

struct OutcomeListener {
  std::mutex mutex;
  VoiceOutcomeListener listener;
};
OutcomeListener& outcome_listener_slot() {
  static OutcomeListener slot;
  return slot;
}

}  // namespace

engine::ExecProvider voice_provider_from_env() {
  if (auto text = env_text("VZ_VOICE_RVC_EP")) {
    if (auto provider = engine::parse_exec_provider(*text)) return *provider;
  }
  return engine::ExecProvider::kCoremlGpu;
}

RvcOptions rvc_options_from_env(const WantedVoice& voice) {
  RvcOptions o;
  o.max_lag_ms = 130.0;
  o.auto_shift = voice.auto_shift;
  o.own_f0_hz = voice.own_f0_hz;
  o.target_semitones = voice.target_semitones;
  o.block_ms = kDefaultBlockMs;
  o.extra_ms = 2500;
  o.crossfade_ms = 50;
  o.search_ms = 10;
  o.gate_margin_db = 20.0f;
  o.gate_cap_db = -45.0f;
  o.vad_open = 0.5f;
  o.shift_semitones = voice.shift_semitones;
  o.voicing_threshold = 0.2f;
  o.vad_hold = 0.0f;
  auto denoise = env_text("VZ_VOICE_DENOISE");
  o.denoise = !(denoise && *denoise == "0");
  if (auto block = block_override_from_env()) o.block_ms = *block;
  return o;
}

std::optional<uint32_t> block_override_from_env() {
  auto text = env_text("VZ_VOICE_RVC_BLOCK_MS");
  if (!text) return std::nullopt;
  std::string_view digits = *text;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  uint32_t value = 0;
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // 0 would divide by zero and a huge block would take gigabytes: only 1..1000 ms are taken.
  if (ec != std::errc() || end != digits.data() + digits.size() || value < kMinBlockMs || value > kMaxBlockMs) {
    return std::nullopt;
  }
  return value;
}

void set_voice_outcome_listener(VoiceOutcomeListener listener) {
  auto& slot = outcome_listener_slot();
  std::lock_guard lock(slot.mutex);
  slot.listener = std::move(listener);
}

std::optional<VoiceOutcome> last_voice_outcome(LoadedVoiceSlot& slot) {
  std::lock_guard lock(slot.mutex);
  return slot.outcome;
}

std::mutex& voice_load_lock() {
  static std::mutex lock;
  return lock;
}

void set_voice_cache_dir(fs::path dir) {
  auto& slot = cache_dir_slot();
  std::lock_guard lock(slot.mutex);
  slot.dir = std::move(dir);
}

std::optional<fs::path> voice_cache_dir() {
  auto& slot = cache_dir_slot();
  std::lock_guard lock(slot.mutex);
  return slot.dir;
}

std::vector<float> warm_up_noise(std::size_t n) {
  uint64_t x = 0x9E3779B97F4A7C15ull;
  const auto draw = [&x] {
    x ^= x >> 12;
    x ^= x << 25;
    x ^= x >> 27;
    const uint64_t out = x * 0x2545F4914F6CDD1Dull;
    return (static_cast<double>(out >> 11) + 0.5) * 0x1p-53;
  };
  std::vector<float> samples(n);
  for (std::size_t i = 0; i < n; i += 2) {
    const double q1 = draw();
    const double q2 = draw();
    const double r = std::sqrt(-2.0 * std::log(q1));
    const double theta = 2.0 * std::numbers::pi * q2;
    samples[i] = 0.05f * static_cast<float>(r * std::cos(theta));
    if (i + 1 < n) samples[i + 1] = 0.05f * static_cast<float>(r * std::sin(theta));
  }
  return samples;
}

VoiceLoadPorts product_voice_load_ports() {
  VoiceLoadPorts ports;
  ports.load_model = [](const LoadRequest& r) -> Result<std::unique_ptr<VoiceModel>> {
    auto model = rvc_load(r.voice.folders, r.options, r.provider, r.cache_dir);
    if (!model) return std::unexpected(model.error());
    return std::make_unique<RvcModel>(std::move(*model));
  };
  ports.log = [](const std::string& line) { core::log_line("", line); };
  ports.outcome = [](const VoiceOutcome& outcome) {
    VoiceOutcomeListener listener;
    {
      auto& slot = outcome_listener_slot();
      std::lock_guard lock(slot.mutex);
      listener = slot.listener;
    }
    if (listener) listener(outcome);
  };
  ports.make_int8_copy = [](const LoadRequest& r) {
    auto original = find_model_file(r.voice.folders, "contentvec.onnx");
    if (!original || content_encoder_file(*original).int8) return false;
    auto pass = voice_inference_gate().enter();
    std::lock_guard lock(voice_load_lock());
    install_int8_content_encoder(r.voice.folders);
    return content_encoder_file(*original).int8;
  };
  ports.spawn = [](std::function<void()> body) {
    try {
      core::start_detached_thread("vz-voice-load", std::move(body));
      return true;
    } catch (const std::system_error&) {
      return false;
    }
  };
  return ports;
}

void load_voice(const std::optional<WantedVoice>& voice, const VoiceLoadPorts& ports) {
  uint64_t generation = 0;
  std::optional<ConversionStream> dropped;
  {
    std::lock_guard lock(ports.slot->mutex);
    generation = ++ports.slot->generation;
    dropped = std::exchange(ports.slot->stream, std::nullopt);
    ports.slot->tuning.reset();
    ports.slot->stats.reset();
    ports.slot->outcome.reset();
    ports.slot->refit = nullptr;
    ports.slot->refitting = false;
  }
  if (!voice) return;
  LoadRequest request{.voice = *voice,
                      .options = rvc_options_from_env(*voice),
                      .provider = voice_provider_from_env(),
                      .cache_dir = voice_cache_dir(),
                      .generation = generation,
                      .block_override = block_override_from_env()};
  // When the thread can't be created the slot stays empty until the next request.
  (void)ports.spawn([request = std::move(request), ports] { run_voice_load(request, ports); });
}

namespace {

struct Loaded {
  std::optional<ConversionStream> stream;  // none: no rung kept up
  std::optional<VoiceTuning> tuning;
  VoiceFit fit;
};

double elapsed_ms(const VoiceClock& clock, int64_t start) {
  return static_cast<double>(std::max<int64_t>(clock() - start, 0)) / 1e6;
}

bool still_current(const LoadRequest& request, const VoiceLoadPorts& ports) {
  std::lock_guard lock(ports.slot->mutex);
  return ports.slot->generation == request.generation;
}

// The warm-up steps on fixed noise, then a few more, each timed; the slow step of all but the
// first (which allocates and specialises). Each step takes the turn alone, so a voice converting
// for a call neither slows the fit nor is slowed by it. None once a newer request came: it is
// looked for before every step.
Result<std::optional<double>> timed_steps(VoiceModel& model, const RvcOptions& options, const LoadRequest& request,
                                          const VoiceLoadPorts& ports) {
  auto geometry = window_geometry(options);
  if (!geometry) return std::unexpected(geometry.error());
  const std::vector<float> noise = warm_up_noise(geometry->window_len);
  std::vector<double> times;
  for (int step = 0; step < kWarmUpSteps + kFitTimedSteps; ++step) {
    if (!still_current(request, ports)) return std::optional<double>();
    std::unique_lock turn(voice_step_turn());
    const int64_t start = ports.clock();
    auto out = model.convert(noise);
    if (!out) return std::unexpected(out.error());
    if (step > 0) times.push_back(elapsed_ms(ports.clock, start));
  }
  return std::optional<double>(slow_step_ms(times));
}

// Loads the model at each rung in turn until one keeps up; the model of that rung, or none (also
// when a newer request overtook this one: its outcome is dropped unprinted).
Result<std::unique_ptr<VoiceModel>> fit_model(const LoadRequest& request, const VoiceLoadPorts& ports, VoiceFit& fit) {
  FitRung single;
  const auto rungs = fit_rungs(request.block_override, single);
  for (const FitRung& rung : rungs) {
    if (!still_current(request, ports)) break;
    LoadRequest at = request;
    at.options = rung_options(request.options, rung);
    auto model = ports.load_model(at);
    if (!model) return std::unexpected(model.error());
    auto step = timed_steps(**model, at.options, request, ports);
    if (!step) return std::unexpected(step.error());
    if (!*step) break;
    auto geometry = window_geometry(at.options);
    if (!geometry) return std::unexpected(geometry.error());
    fit.options = fitted_options(request.options, rung, **step);
    fit.step_ms = **step;
    fit.conversion_ms = conversion_latency_ms(fit.options, geometry->out_frames);
    fit.latency_ms = heard_latency_ms(fit.conversion_ms);
    fit.keeps_up = step_keeps_up(**step, rung.block_ms);
    fit.tried.push_back(TimedRung{rung, **step});
    // A block the environment names is converted whether or not it keeps up.
    if (fit.keeps_up || request.block_override) return std::move(*model);
  }
  return std::unique_ptr<VoiceModel>();
}

Result<Loaded> load_and_start(const LoadRequest& request, const VoiceLoadPorts& ports) {
  auto pass = voice_inference_gate().enter();
  std::lock_guard lock(voice_load_lock());
  Loaded loaded;
  auto model = fit_model(request, ports, loaded.fit);
  if (!model) return std::unexpected(model.error());
  if (!*model) return loaded;
  (*model)->reset();
  close_voice_inference_at_exit();
  if (auto* rvc = dynamic_cast<RvcModel*>(model->get()); rvc && rvc->pitch_stats()) {
    const float own = request.voice.own_f0_hz;
    PitchStats fresh = PitchStats::create(own > 0.0f, rvc->pitch_stats()->target_hz, own);
    rvc->set_shift_semitones(static_cast<float>(fresh.shift));
    PitchReport& report = *rvc->pitch_report();
    report.count.store(0);
    report.median_hz.store(fresh.median());
    report.shift.store(fresh.shift);
    report.settled.store(fresh.has_prior);
    rvc->set_pitch_stats(std::move(fresh));
    loaded.tuning = VoiceTuning{request.voice.id, rvc->pitch_report()};
  }
  try {
    auto stream = start_conversion(std::move(*model), loaded.fit.options);
    if (!stream) return std::unexpected(stream.error());
    loaded.stream = std::move(*stream);
    return loaded;
  } catch (const std::system_error& error) {
    return fail(error.what());
  }
}

// Whether a load that brought no stream leaves the running voice as it was (and why, for the log).
std::optional<std::string> keeps_running_voice(const LoadRequest& request, const Result<Loaded>& loaded) {
  if (request.purpose == LoadPurpose::kChosen) return std::nullopt;
  if (!loaded) return loaded.error().message;
  if (request.purpose == LoadPurpose::kRefitFallingBehind) return std::nullopt;
  return fmt::format("no rung keeps up now ({} ms blocks take up to {:.0f} ms to convert)",
                     loaded->fit.options.block_ms, loaded->fit.step_ms);
}

}  // namespace

void run_voice_load(const LoadRequest& request, const VoiceLoadPorts& ports) {
  const auto t0 = std::chrono::steady_clock::now();
  auto loaded = load_and_start(request, ports);
  const std::string folder = request.voice.folders.empty() ? std::string()
                                                           : core::lossy_utf8(request.voice.folders.front().string());
  VoiceOutcome outcome;
  outcome.voice_id = request.voice.id;
  uint64_t published = 0;
  {
    std::optional<ConversionStream> stale;
    std::lock_guard lock(ports.slot->mutex);
    if (ports.slot->generation != request.generation) {
      // A newer request came: dropping the stream ends its conversion thread; nothing is printed.
      if (loaded) stale = std::move(loaded->stream);
      return;
    }
    const bool voice_on = ports.slot->outcome && ports.slot->outcome->state == VoiceLoadState::kOn;
    if (voice_on && !(loaded && loaded->stream)) {
      if (auto why = keeps_running_voice(request, loaded)) {
        // Nothing is published, so the stage goes on with the voice it has. Fitted again, this
        // voice would come to the same: it is not fitted again.
        ports.log(fmt::format("Vesmor: voice {}: {}; it goes on as fitted before", folder, *why));
        ports.slot->refitting = false;
        ports.slot->refit = nullptr;
        return;
      }
    }
    if (loaded && loaded->stream) {
      const double elapsed =
          std::max(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 0.0);
      ports.log(
          fmt::format("Vesmor: voice {} on ({:.1f} s to load), {:.0f} ms behind her mic ({:.0f} ms of it the "
                      "conversion; {})",
                      folder, elapsed, loaded->fit.latency_ms, loaded->fit.conversion_ms, fit_words(loaded->fit)));
      ports.slot->tuning = std::move(loaded->tuning);
      ports.slot->stats = loaded->stream->stats;
      stale = std::exchange(ports.slot->stream, std::move(loaded->stream));
      outcome.state = VoiceLoadState::kOn;
      outcome.fit = loaded->fit;
      ports.slot->refit = [request, ports, folder](RefitReason reason, uint64_t generation) {
        ports.log(fmt::format("Vesmor: voice {}: fitted again, {}", folder,
                              reason == RefitReason::falling_behind ? "its steps no longer keep up"
                                                                    : "a rung of less latency keeps up now"));
        LoadRequest again = request;
        again.generation = generation;
        again.purpose = reason == RefitReason::falling_behind ? LoadPurpose::kRefitFallingBehind : LoadPurpose::kRefit;
        if (!ports.spawn([again = std::move(again), ports] { run_voice_load(again, ports); })) {
          std::lock_guard lock(ports.slot->mutex);
          ports.slot->refitting = false;
        }
      };
    } else if (loaded) {
      ports.log(
          fmt::format("Vesmor: voice {}: too slow on this computer ({} ms blocks take up to {:.0f} ms to "
                      "convert); the voice goes through unconverted",
                      folder, loaded->fit.options.block_ms, loaded->fit.step_ms));
      outcome.state = VoiceLoadState::kTooSlow;
      outcome.fit = loaded->fit;
    } else {
      ports.log(fmt::format("Vesmor: voice {}: {}", folder, loaded.error().message));
      outcome.state = VoiceLoadState::kFailed;
      outcome.error = loaded.error().message;
    }
    ports.slot->outcome = outcome;
    ports.slot->refitting = false;
    if (outcome.state != VoiceLoadState::kOn) ports.slot->refit = nullptr;
    published = ++ports.slot->generation;
  }
  if (ports.outcome) ports.outcome(outcome);
  if (outcome.state != VoiceLoadState::kFailed && ports.make_int8_copy) {
    // The voice loads again with the copy unless another request came meanwhile.
    LoadRequest again = request;
    again.generation = published;
    again.purpose = LoadPurpose::kInt8Reload;
    (void)ports.spawn([again = std::move(again), ports] {
      if (ports.make_int8_copy(again)) run_voice_load(again, ports);
    });
  }
}

}  // namespace vz::voices
