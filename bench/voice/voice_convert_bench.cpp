// The real-time factor of one conversion step on the CPU provider, with stand-in models of the real
// sizes (bench/voice/make_bench_voice.py): RTF = mean step time / block duration. Targets: at most
// 0.5 at 100 ms blocks and 0.35 at 200 ms on a quiet machine; at most 0.8 at 100 ms while the
// renderer draws 720p frames of a full look at 30 frames a second in the same process
// (BM_ConvertStepBesideRenderer, whose render_ms is the renderer's mean frame time meanwhile); at
// least 0.95 of the output converted through vz-voice-convert at 100 ms blocks (BM_ConvertedShare;
// needs espeak-ng and sox).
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
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "vz/graph/cpu.h"
#include "vz/graph/frame.h"
#include "vz/test_graph/synthetic_face.h"
#include "vz/voices/int8_content_encoder.h"
#include "vz/voices/rvc_model.h"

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
// 8-bit copy when its check passed).
void convert_steps(benchmark::State& state, RendererLoad* renderer) {
  vz::voices::RvcOptions options;
  options.block_ms = static_cast<uint32_t>(state.range(0));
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

// vz-voice-convert on 20 s of espeak-ng speech at 48 kHz with the stand-in voice and 100 ms blocks,
// paced at real time: converted_share is the share of output samples that carried the converted
// voice (1 - late / output samples); the block counts are the tool's own. One iteration.
std::string shell_output(const std::string& command) {
  std::string text;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe)) text += buffer;
    ::pclose(pipe);
  }
  return text;
}

void BM_ConvertedShare(benchmark::State& state) {
  char pattern[] = "/tmp/vz-voice-share-XXXXXX";
  if (!::mkdtemp(pattern)) {
    state.SkipWithError("no temporary folder");
    return;
  }
  const std::string dir = pattern;
  const std::string speech = dir + "/speech.wav", speech48 = dir + "/speech48.wav", out = dir + "/out.wav";
  shell_output("espeak-ng -w " + speech +
               " 'The quick brown fox jumps over the lazy dog. Voice conversion has to keep up with the "
               "microphone in real time, block after block, or the listener hears the dry voice instead. This "
               "sentence makes the recording long enough for a fair measure of the converted share.' 2>&1");
  shell_output("sox " + speech + " -r 48000 " + speech48 + " pad 0 5 trim 0 20 2>&1");
  (void)int8_verdict();  // the tool loads the voice as the product does: with the copy once it passed
  unsigned long long converted = 0, silent = 0, skipped = 0, failed = 0, resets = 0, late = 0;
  for (auto _ : state) {
    const std::string line = shell_output("VZ_VOICE_RVC_EP=cpu VZ_VOICE_RVC_BLOCK_MS=100 " +
                                          std::string(VZ_VOICE_CONVERT_TOOL) + " " + speech48 + " " + out +
                                          " --voice " + VZ_BENCH_VOICE_DIR + " 2>/dev/null");
    const auto at = line.find("converted ");
    if (at == std::string::npos ||
        std::sscanf(line.c_str() + at, "converted %llu, silent %llu, skipped %llu, failed %llu, resets %llu, late %llu",
                    &converted, &silent, &skipped, &failed, &resets, &late) != 6) {
      state.SkipWithError(("vz-voice-convert said: " + line).c_str());
      break;
    }
  }
  const double samples = std::atof(shell_output("soxi -s " + out + " 2>/dev/null").c_str());
  std::filesystem::remove_all(dir);
  if (!(samples > 0)) {
    if (!state.error_occurred()) state.SkipWithError("no converted file to measure");
    return;
  }
  state.counters["converted_share"] = 1.0 - static_cast<double>(late) / samples;
  state.counters["converted"] = static_cast<double>(converted);
  state.counters["skipped"] = static_cast<double>(skipped);
  state.counters["silent"] = static_cast<double>(silent);
  state.counters["int8"] = int8_verdict() && int8_verdict()->passed;
  report_load(state);
}

BENCHMARK(BM_Int8Check)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ConvertStep)
    ->ArgsProduct({{100, 200, 300, 500}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(5.0);
BENCHMARK(BM_ConvertStepBesideRenderer)
    ->ArgsProduct({{100}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(5.0);
BENCHMARK(BM_ContentEncoder)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(5.0);
BENCHMARK(BM_ConvertedShare)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
