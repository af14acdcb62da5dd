// The real-time factor of one conversion step on the CPU provider, with stand-in models of the real
// sizes (bench/voice/make_bench_voice.py): RTF = mean step time / block duration. Targets: at most
// 0.5 at 100 ms blocks and 0.35 at 200 ms on a quiet machine; at most 0.8 at 100 ms while the
// renderer draws 720p frames of a full look at 30 frames a second in the same process
// (BM_ConvertStepBesideRenderer, whose render_ms is the renderer's mean frame time meanwhile).
// BM_ConvertStep also times the fit's shorter left contexts (its third argument) and the content
// encoder reading only the newest 500 ms of the context (its fourth). BM_ConvertedShare
// (needs espeak-ng and sox): on a quiet machine at least 0.95 of speech heard converted with a
// latency of at most 600 ms, at least 0.90 beside the renderer; beside 8 busy loops, where no
// option may keep up, the dry voice at the latency it has with no voice.
// The stage times of the last step are reported beside it; load is the one-minute load average
// over the core count at the end of the row, since this machine is often shared.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <mutex>
#include <shared_mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "vz/graph/cpu.h"
#include "vz/graph/frame.h"
#include "vz/test_graph/synthetic_face.h"
#include "vz/voices/int8_content_encoder.h"
#include "vz/voices/rvc_model.h"
#include "vz/app/devices/mic_feed.h"
#include "vz/bench/heard_lag.h"
#include "vz/mic/ring.h"
#include "vz/voices/conversion_stage.h"
#include "vz/voices/step_turn.h"
#include "vz/voices/voice_load.h"

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Draws 1280x720 frames of the full look on the synthetic face with the CPU renderer (its default
// threads) every 33 ms (at once when a frame ran late) on its own thread until destroyed.
class RendererLoad {
 public:
  RendererLoad() {
    thread_ = std::thread([this] {
      vz::graph::GpuRenderer renderer(std::make_unique<vz::graph::CpuSink>());
      run(renderer);
    });
  }
  ~RendererLoad() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  double mean_frame_ms() const {
    const uint64_t frames = frames_.load();
    return frames ? total_ms_.load() / static_cast<double>(frames) : 0.0;
  }

 private:
  void run(vz::graph::GpuRenderer& renderer) {
    constexpr uint32_t kW = 1280, kH = 720;
    vz::test_graph::FacePose pose;
    pose.scale = kH / 24.0f;
    pose.shift = {kW / 2.0f, kH / 2.0f};
    pose.iris_radius = pose.scale * 0.15f;
    const vz::graph::Landmarks lm = vz::test_graph::synthetic_landmarks(pose);
    const std::vector<uint8_t> picture = vz::test_graph::painted_face(lm, kW, kH).rgba;
    const vz::graph::LookParams look = vz::test_graph::look_from_json(vz::test_graph::kFullLookJson);
    std::vector<uint8_t> pixels;
    auto next = Clock::now();
    for (double t_ms = 0; !stop_; t_ms += 33.0) {
      pixels = picture;
      const auto start = Clock::now();
      if (!vz::graph::graph_frame(renderer, pixels, kW, kH, &lm, nullptr, look, t_ms)) std::abort();
      total_ms_.store(total_ms_.load() + ms_since(start));
      frames_.fetch_add(1);
      next += std::chrono::milliseconds(33);
      if (next > Clock::now())
        std::this_thread::sleep_until(next);
      else
        next = Clock::now();
    }
  }

  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<double> total_ms_{0.0};  // written by the drawing thread alone
  std::atomic<uint64_t> frames_{0};
};

void report_load(benchmark::State& state) {
  double load[1] = {0.0};
  if (getloadavg(load, 1) == 1) state.counters["load_per_core"] = load[0] / std::thread::hardware_concurrency();
  state.counters["cores"] = std::thread::hardware_concurrency();
}

const std::vector<std::filesystem::path> kFolders = {VZ_BENCH_VOICE_DIR};

// The content encoder's 8-bit copy and its check, made once per run as a voice install makes them.
const vz::voices::Result<vz::voices::Int8Verdict>& int8_verdict() {
  static const auto verdict = vz::voices::prepare_int8_content_encoder(kFolders);
  return verdict;
}

// range(0): block ms; range(1): 0 the float content encoder, 1 the one a voice load chooses (the
// 8-bit copy when its check passed); range(2): the left context in ms; range(3): the context the
// content encoder reads (0: all of it).
void convert_steps(benchmark::State& state, RendererLoad* renderer) {
  vz::voices::RvcOptions options;
  options.block_ms = static_cast<uint32_t>(state.range(0));
  options.extra_ms = static_cast<uint32_t>(state.range(2));
  options.content_ms = static_cast<uint32_t>(state.range(3));
  const bool int8 = state.range(1) != 0;
  if (int8 && !(int8_verdict() && int8_verdict()->passed)) {
    state.SkipWithError(int8_verdict() ? ("no 8-bit copy: " + int8_verdict()->reason).c_str()
                                       : int8_verdict().error().message.c_str());
    return;
  }
  auto model =
      vz::voices::rvc_load_with(kFolders, options, vz::engine::ExecProvider::kCpu, std::nullopt,
                                int8 ? vz::voices::ContentWeights::kChosen : vz::voices::ContentWeights::kFloat);
  if (!model) {
    state.SkipWithError(model.error().message.c_str());
    return;
  }
  std::vector<float> window(model->geometry().window_len);
  for (std::size_t i = 0; i < window.size(); ++i) {
    window[i] = 0.3f * std::sin(2.0f * 3.14159265f * 150.0f * static_cast<float>(i) / 16000.0f);
  }
  if (auto warm = model->convert(window); !warm) {
    state.SkipWithError(warm.error().message.c_str());
    return;
  }
  double total_ms = 0.0;
  for (auto _ : state) {
    const auto start = Clock::now();
    auto out = model->convert(window);
    total_ms += ms_since(start);
    if (!out) {
      state.SkipWithError(out.error().message.c_str());
      return;
    }
    benchmark::DoNotOptimize(out->data());
  }
  state.counters["rtf"] = total_ms / static_cast<double>(state.iterations()) / options.block_ms;
  state.counters["step_ms"] = total_ms / static_cast<double>(state.iterations());
  for (const auto& [stage, ms] : model->timings()) state.counters[stage + "_ms"] = ms;
  if (renderer) state.counters["render_ms"] = renderer->mean_frame_ms();
  state.counters["int8"] = model->int8_content_encoder();
  report_load(state);
}

void BM_ConvertStep(benchmark::State& state) { convert_steps(state, nullptr); }

void BM_ConvertStepBesideRenderer(benchmark::State& state) {
  RendererLoad renderer;
  convert_steps(state, &renderer);
}

// The 8-bit copy's check on this voice: the lowest frame cosine of the content features, the output's
// difference over its RMS (the gates are kInt8MinCosine and kInt8MaxAudioError), and the time the
// install step took to write and check it. One iteration.
void BM_Int8Check(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(int8_verdict());
  if (!int8_verdict()) {
    state.SkipWithError(int8_verdict().error().message.c_str());
    return;
  }
  state.counters["passed"] = int8_verdict()->passed;
  state.counters["cosine_worst"] = int8_verdict()->cosine_worst;
  state.counters["audio_error"] = int8_verdict()->audio_error;
  report_load(state);
}

// The content encoder alone on the default window, with its float weights (0) or the 8-bit copy of
// its MatMul weights that quantize_weights.py writes (1). cosine_worst / cosine_mean compare each
// frame's features with the float model's on the same window (a tone with a moving envelope and
// a little noise); ms is the mean run time.
std::vector<float> speech_like_window(std::size_t n) {
  std::vector<float> w(n);
  uint32_t state = 1;
  for (std::size_t i = 0; i < n; ++i) {
    state = state * 1664525u + 1013904223u;
    const float t = static_cast<float>(i);
    w[i] = 0.3f * std::sin(2.0f * 3.14159265f * 150.0f * t / 16000.0f) * (1.0f + std::sin(t / 700.0f)) +
           0.05f * (static_cast<float>(state >> 8) / 16777216.0f - 0.5f);
  }
  return w;
}

vz::ort::Result<std::vector<float>> content_features(vz::ort::Session& session, std::span<const float> window) {
  const vz::ort::TensorInput in[] = {{"wav16", window, {1, static_cast<int64_t>(window.size())}}};
  static const std::string names[] = {"feats"};
  auto out = session.run(in, names);
  if (!out) return std::unexpected(out.error());
  auto feats = (*out)[0].float_tensor();
  if (!feats) return std::unexpected(feats.error());
  return std::vector<float>(feats->data.begin(), feats->data.end());
}

void BM_ContentEncoder(benchmark::State& state) {
  vz::voices::RvcOptions options;
  auto g = vz::voices::window_geometry(options);
  const std::filesystem::path dir = VZ_BENCH_VOICE_DIR;
  const std::vector<vz::engine::FreeDimension> dims = {{"N", g->window_len}};
  auto open = [&](const char* file) {
    return vz::engine::open_session(dir / file, vz::engine::ExecProvider::kCpu, "cpu", std::nullopt, dims);
  };
  auto reference = open("contentvec.onnx");
  if (state.range(0) && !(int8_verdict() && int8_verdict()->passed)) {
    state.SkipWithError("no 8-bit copy");
    return;
  }
  auto measured = open(state.range(0) ? "contentvec.int8.onnx" : "contentvec.onnx");
  if (!reference || !measured) {
    state.SkipWithError((reference ? measured : reference).error().message.c_str());
    return;
  }
  const std::vector<float> window = speech_like_window(g->window_len);
  auto want = content_features(*reference, window);
  auto got = content_features(*measured, window);
  if (!want || !got || want->size() != got->size() || want->empty()) {
    state.SkipWithError("the two content encoders disagree on the features' shape");
    return;
  }
  constexpr std::size_t kChannels = 768;
  double worst = 1.0, sum = 0.0;
  const std::size_t frames = want->size() / kChannels;
  for (std::size_t f = 0; f < frames; ++f) {
    double dot = 0, a2 = 0, b2 = 0;
    for (std::size_t c = f * kChannels; c < (f + 1) * kChannels; ++c) {
      dot += double((*want)[c]) * (*got)[c];
      a2 += double((*want)[c]) * (*want)[c];
      b2 += double((*got)[c]) * (*got)[c];
    }
    const double cosine = dot / std::sqrt(a2 * b2 + 1e-30);
    worst = std::min(worst, cosine);
    sum += cosine;
  }
  double total_ms = 0.0;
  for (auto _ : state) {
    const auto start = Clock::now();
    auto feats = content_features(*measured, window);
    total_ms += ms_since(start);
    if (!feats) {
      state.SkipWithError(feats.error().message.c_str());
      return;
    }
  }
  state.counters["ms"] = total_ms / static_cast<double>(state.iterations());
  state.counters["cosine_worst"] = worst;
  state.counters["cosine_mean"] = sum / static_cast<double>(frames);
  report_load(state);
}

// The share of speech that a call hears as the converted voice, through the product's loader (with
// the options its fit chooses here), voice stage and feed, on continuous espeak-ng speech of over
// 20 s paced at real time. A speech frame is an input 10 ms frame above -40 dBFS; it counts as
// converted when the stage's block that plays it (the stage's latency later) had converted audio
// for every sample at full gain. heard_latency_ms is measured in the ring as a call program reads
// it: after the speech, 5 s more of it go through while the conversion is held, so the stage plays
// the user's own voice, which it delays exactly as the converted one, and the lag is found where the
// ring's waveform best matches the microphone's (normalised cross-correlation). latency_ms is the
// delay the program tells (the load's line and voiceLive), feed_heard_ms the one the feed measured
// from its ring positions; they agree with heard_latency_ms within 20 ms.
// chosen_block_ms / chosen_extra_ms / chosen_content_ms / step_ms the fit's choice and its measured
// slow step (too_slow 1: no rung kept up, the voice went through dry); run_step_p50 / run_step_p95
// / skipped the conversion thread's steps during the run. longest_zeros_ms is the longest run of
// exact zeros the ring held where the microphone had speech. range(0): 0 quiet, 1 beside the CPU
// renderer drawing a 720p full look, 2 beside 8 busy loops, 3 no voice chosen, 4 quiet with the
// voice loaded again 5 s into the call (the reload the 8-bit copy's check asks for; the copy is
// made already here, so both loads take it), reload_block_ms / reload_extra_ms the rung it kept.
std::string shell_output(const std::string& command) {
  std::string text;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe)) text += buffer;
    ::pclose(pipe);
  }
  return text;
}

const std::vector<float>& continuous_speech() {
  static const std::vector<float> samples = [] {
    char pattern[] = "/tmp/vz-voice-share-XXXXXX";
    std::vector<float> out;
    if (!::mkdtemp(pattern)) return out;
    const std::string dir = pattern;
    shell_output("espeak-ng -s 150 -w " + dir + "/speech.wav " +
                 "'The quick brown fox jumps over the lazy dog. Voice conversion has to keep up with the microphone "
                 "in real time, block after block, or the listener hears the dry voice instead. Every sentence "
                 "of this recording follows the last without a pause, as a person talks in a call. She tells "
                 "her colleagues about the weekend, the weather at the coast and the long drive home. Then she "
                 "asks how the project is going and whether the numbers are ready for the meeting on Monday.' "
                 "2>&1");
    shell_output("sox " + dir + "/speech.wav -r 48000 -e floating-point -b 32 -t raw " + dir + "/speech.f32 2>&1");
    if (FILE* f = std::fopen((dir + "/speech.f32").c_str(), "rb")) {
      float buffer[4096];
      std::size_t n = 0;
      while ((n = std::fread(buffer, sizeof(float), 4096, f)) > 0) out.insert(out.end(), buffer, buffer + n);
      std::fclose(f);
    }
    std::filesystem::remove_all(dir);
    return out;
  }();
  return samples;
}

// Spinning threads for the length of a row.
class BusyLoops {
 public:
  explicit BusyLoops(int n) {
    for (int i = 0; i < n; ++i)
      threads_.emplace_back([this] {
        volatile uint64_t x = 0;
        while (!stop_) x = x + 1;
      });
  }
  ~BusyLoops() {
    stop_ = true;
    for (auto& t : threads_) t.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};

struct ShareRun {
  double speech_converted = 0, latency_ms = 0, stage_ms = 0;
  double heard_latency_ms = 0, feed_heard_ms = 0, longest_zeros_ms = 0;
  int loads = 0;                                           // outcomes published
  double run_step_p50 = 0, run_step_p95 = 0, skipped = 0;  // the conversion thread's steps meanwhile
  std::optional<vz::voices::VoiceOutcome> outcome;
};

// The loads' outcomes, newest last; `reload_at` (when set) lets the voice load again once it is.
struct ShareLoads {
  std::mutex mutex;
  std::vector<vz::voices::VoiceOutcome> outcomes;
  std::atomic<bool> reload_at{false};
  std::atomic<bool> reloaded{false};
  std::optional<vz::voices::VoiceOutcome> last() {
    std::lock_guard lock(mutex);
    if (outcomes.empty()) return std::nullopt;
    return outcomes.back();
  }
};

bool load_for_share(vz::voices::LoadedVoiceSlot& slot, ShareLoads& loads, bool reload) {
  vz::voices::VoiceLoadPorts ports = vz::voices::product_voice_load_ports();
  ports.slot = &slot;
  ports.outcome = [&loads](const vz::voices::VoiceOutcome& o) {
    std::lock_guard lock(loads.mutex);
    loads.outcomes.push_back(o);
  };
  if (reload) {
    // The copy's check passes once the call has run a while: the voice loads again, as it does
    // when the copy was made during the call.
    ports.make_int8_copy = [&loads](const vz::voices::LoadRequest&) {
      if (loads.reloaded.exchange(true)) return false;
      while (!loads.reload_at.load()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      return true;
    };
  }
  vz::voices::load_voice(vz::voices::WantedVoice{.id = "bench", .folders = kFolders}, ports);
  for (int i = 0; i < 6000; ++i) {
    if (loads.last()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

ShareRun converted_share(bool voice, bool reload) {
  ShareRun run;
  vz::voices::LoadedVoiceSlot slot;
  ShareLoads loads;
  if (voice) {
    if (!load_for_share(slot, loads, reload)) return run;
    run.outcome = loads.last();
  }
  vz::voices::LiveVoiceControls live;
  vz::app::MicFeed feed(std::make_unique<vz::voices::ConversionStage>(slot, live));
  auto* ring = static_cast<MicRing*>(std::aligned_alloc(4096, vz_mic_bytes()));
  vz_mic_init(ring);
  feed.writer.ring = ring;
  feed.ring_rate = 48000;
  // The speech, then its first 5 s again with the conversion held: the ring then carries the
  // user's own voice.
  const std::vector<float>& speech = continuous_speech();
  constexpr std::size_t kFrame = 480;
  constexpr std::size_t kProbeFrames = 500;
  const std::size_t frames = speech.size() / kFrame;
  std::vector<float> spoken(speech.begin(), speech.begin() + static_cast<std::ptrdiff_t>(frames * kFrame));
  spoken.insert(spoken.end(), speech.begin(), speech.begin() + static_cast<std::ptrdiff_t>(kProbeFrames * kFrame));
  std::vector<bool> loud(frames + kProbeFrames), converted(frames);
  // Of each block written: the lag from the microphone to the ring, and the stage's latency.
  std::vector<double> ring_lag(frames + kProbeFrames), stage_lag(frames + kProbeFrames);
  const uint64_t start = vz_mic_host_ticks();
  const int64_t first = vz_mic_frame_at(start, 48000);
  std::vector<float> ring_heard;
  std::vector<float> part(48000);
  uint64_t late_before = 0;
  // The conversion is held from a thread of its own: the feed must not wait for a step to end.
  std::atomic<bool> release{false};
  std::thread holder;
  for (std::size_t i = 0; i < frames + kProbeFrames; ++i) {
    if (i == frames) {
      holder = std::thread([&release] {
        std::unique_lock turn(vz::voices::voice_step_turn());
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      });
    }
    if (reload && i == 500) loads.reload_at = true;
    const uint64_t captured = start + i * 10'000'000;
    std::this_thread::sleep_until(Clock::time_point(std::chrono::nanoseconds(captured + 10'000'000)));
    vz::backend::MicChunk chunk;
    chunk.rate = 48000;
    chunk.host_time_ns = captured;
    chunk.samples.assign(spoken.begin() + static_cast<std::ptrdiff_t>(i * kFrame),
                         spoken.begin() + static_cast<std::ptrdiff_t>((i + 1) * kFrame));
    double energy = 0;
    for (float x : chunk.samples) energy += double(x) * x;
    loud[i] = 10 * std::log10(energy / kFrame + 1e-30) > -40;
    vz::app::write_mic_block(feed, vz::backend::MicEvent{chunk}, vz_mic_host_ticks());
    // The call program reads what the ring holds by now.
    const int64_t now = vz_mic_frame_at(vz_mic_host_ticks(), 48000);
    const auto n =
        static_cast<uint32_t>(std::clamp<int64_t>(now - first - static_cast<int64_t>(ring_heard.size()), 0, 48000));
    vz_mic_read(ring, 48000, first + static_cast<int64_t>(ring_heard.size()), part.data(), n);
    ring_heard.insert(ring_heard.end(), part.begin(), part.begin() + n);
    ring_lag[i] = feed.heard_ms;
    stage_lag[i] = feed.stage_latency;
    const auto& stage = static_cast<const vz::voices::ConversionStage&>(*feed.stage);
    if (i < frames && stage.stream()) {
      const uint64_t late = stage.stream()->stats->late.load();
      converted[i] = late == late_before && stage.stream()->gain >= 1.0f;
      late_before = late;
    }
  }
  release = true;
  if (holder.joinable()) holder.join();
  run.stage_ms = feed.stage->latency_ms().total_ms;
  run.feed_heard_ms = feed.heard_ms;
  run.latency_ms = voice ? (loads.last() && loads.last()->fit ? loads.last()->fit->latency_ms : 0) : feed.heard_ms;
  run.loads = static_cast<int>(loads.outcomes.size());
  if (reload) run.outcome = loads.last();
  // The lag of a second of the probe 1.5 s in (until then the ring still plays audio converted
  // before the hold), searched up to 1.5 s.
  const std::size_t probe_from = (frames + 150) * kFrame;
  const std::size_t most = 48000 * 3 / 2;
  if (ring_heard.size() > probe_from + 48000) {
    const std::span<const float> probe_spoken(spoken.data() + probe_from, 48000);
    const std::span<const float> probe_heard(ring_heard.data() + probe_from, ring_heard.size() - probe_from);
    if (auto lag = vz::bench::heard_lag(probe_spoken, probe_heard, most, true)) run.heard_latency_ms = *lag / 48.0;
  }
  // The longest run of exact zeros where the microphone had speech: each frame is looked for where
  // the block that played it (the stage's latency later) was written, since the lag changes with the
  // voice and the capture's age; the microphone's own exact zeros (the pauses between words) neither
  // count nor end a run.
  std::size_t zeros = 0, longest = 0;
  for (std::size_t i = 0; i < frames; ++i) {
    if (!loud[i]) {
      zeros = 0;
      continue;
    }
    const std::size_t played = std::min(i + static_cast<std::size_t>(std::lround(stage_lag[i] / 10)), frames - 1);
    const auto at = static_cast<std::size_t>(std::llround(ring_lag[played] * 48)) + i * kFrame;
    for (std::size_t k = 0; k < kFrame && at + k < ring_heard.size(); ++k) {
      if (spoken[i * kFrame + k] == 0.0f) continue;
      zeros = ring_heard[at + k] == 0.0f ? zeros + 1 : 0;
      longest = std::max(longest, zeros);
    }
  }
  run.longest_zeros_ms = longest / 48.0;
  if (const auto& stream = static_cast<const vz::voices::ConversionStage&>(*feed.stage).stream()) {
    std::vector<float> times;
    {
      std::lock_guard lock(stream->stats->mutex);
      times.assign(stream->stats->times_ms.begin(), stream->stats->times_ms.end());
    }
    std::sort(times.begin(), times.end());
    if (!times.empty()) {
      run.run_step_p50 = times[times.size() / 2];
      run.run_step_p95 = times[std::min(times.size() - 1, times.size() * 95 / 100)];
    }
    run.skipped = static_cast<double>(stream->stats->skipped.load());
  }
  const auto shift = static_cast<std::size_t>(std::lround(run.stage_ms / 10));
  std::size_t speech_frames = 0, heard = 0;
  for (std::size_t i = 0; i + shift < frames; ++i) {
    if (!loud[i]) continue;
    ++speech_frames;
    heard += converted[i + shift];
  }
  run.speech_converted = speech_frames ? static_cast<double>(heard) / speech_frames : 0;
  std::free(ring);
  return run;
}

void BM_ConvertedShare(benchmark::State& state) {
  if (continuous_speech().size() < 20 * 48000) {
    state.SkipWithError("no 20 s of speech (espeak-ng and sox are needed)");
    return;
  }
  ::setenv("VZ_VOICE_RVC_EP", "cpu", 1);
  std::optional<RendererLoad> renderer;
  std::optional<BusyLoops> busy;
  if (state.range(0) == 1) renderer.emplace();
  if (state.range(0) == 2) busy.emplace(8);
  (void)int8_verdict();  // the loader takes the checked copy as the product does
  ShareRun run;
  for (auto _ : state) run = converted_share(state.range(0) != 3, state.range(0) == 4);
  if (state.range(0) != 3 && !run.outcome) {
    state.SkipWithError("the voice didn't load in time");
    return;
  }
  state.counters["speech_converted"] = run.speech_converted;
  state.counters["latency_ms"] = run.latency_ms;
  state.counters["heard_latency_ms"] = run.heard_latency_ms;
  state.counters["feed_heard_ms"] = run.feed_heard_ms;
  state.counters["stage_ms"] = run.stage_ms;
  state.counters["longest_zeros_ms"] = run.longest_zeros_ms;
  if (state.range(0) == 4) {
    state.counters["loads"] = run.loads;
    if (run.outcome && run.outcome->fit) {
      state.counters["reload_block_ms"] = run.outcome->fit->options.block_ms;
      state.counters["reload_extra_ms"] = run.outcome->fit->options.extra_ms;
    }
  }
  if (run.outcome && run.outcome->fit) {
    state.counters["chosen_block_ms"] = run.outcome->fit->options.block_ms;
    state.counters["chosen_extra_ms"] = run.outcome->fit->options.extra_ms;
    state.counters["chosen_content_ms"] = run.outcome->fit->options.content_ms;
    state.counters["run_step_p50"] = run.run_step_p50;
    state.counters["run_step_p95"] = run.run_step_p95;
    state.counters["skipped"] = run.skipped;
    state.counters["step_ms"] = run.outcome->fit->step_ms;
    state.counters["too_slow"] = run.outcome->state == vz::voices::VoiceLoadState::kTooSlow;
  }
  if (renderer) state.counters["render_ms"] = renderer->mean_frame_ms();
  state.counters["int8"] = int8_verdict() && int8_verdict()->passed;
  report_load(state);
}

BENCHMARK(BM_Int8Check)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ConvertStep)
    ->ArgsProduct({{100, 200, 300, 500}, {0, 1}, {2500, 1500, 1000}, {0, 500}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(5.0);
BENCHMARK(BM_ConvertStepBesideRenderer)
    ->ArgsProduct({{100, 200, 300}, {0, 1}, {2500, 1000}, {0, 500}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(5.0);
BENCHMARK(BM_ContentEncoder)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(5.0);
BENCHMARK(BM_ConvertedShare)->DenseRange(0, 4)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
