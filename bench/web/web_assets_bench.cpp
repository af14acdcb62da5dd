// Serving the built page from its Brotli-compressed table: each entry decompressed into a fresh
// buffer (what every request of the app-asset scheme costs) against copying the same
// decompressed bytes, in one run: MB/s of both and their ratio. FirstPaint serves what the first
// paint waits on (index.html with its nonce, the page script, both shims and the stylesheet);
// the target is 10 ms for all of them together.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "vz/shell/app_context.h"
#include "vz/shell/asset_serving.h"

namespace {

using vz::shell::Asset;
using Clock = std::chrono::steady_clock;

const vz::shell::AppContext& context() {
  static const vz::shell::AppContext built = vz::shell::build_app_context();
  return built;
}

void BM_ServeEntry(benchmark::State& state) {
  const Asset& asset = context().assets.files[static_cast<std::size_t>(state.range(0))];
  state.SetLabel(std::string(asset.path));
  const std::string plain = *vz::shell::decompress_asset(asset);
  double serve_s = 0, copy_s = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    auto served = vz::shell::decompress_asset(asset);
    benchmark::DoNotOptimize(served->data());
    const auto middle = Clock::now();
    std::string copied;
    copied.resize_and_overwrite(plain.size(), [&](char* out, std::size_t size) {
      std::memcpy(out, plain.data(), size);
      return size;
    });
    benchmark::DoNotOptimize(copied.data());
    const auto end = Clock::now();
    const double serve = std::chrono::duration<double>(middle - start).count();
    serve_s += serve;
    copy_s += std::chrono::duration<double>(end - middle).count();
    state.SetIterationTime(serve);
  }
  const double megabytes = static_cast<double>(plain.size()) * static_cast<double>(state.iterations()) / 1e6;
  state.counters["serve_MB/s"] = megabytes / serve_s;
  state.counters["copy_MB/s"] = megabytes / copy_s;
  state.counters["serve/copy"] = serve_s / copy_s;
  state.counters["compressed"] = static_cast<double>(asset.bytes.size()) / static_cast<double>(plain.size());
}

void entries(benchmark::internal::Benchmark* bench) {
  for (std::size_t i = 0; i < context().assets.files.size(); ++i) bench->Arg(static_cast<int>(i));
}
BENCHMARK(BM_ServeEntry)->Apply(entries)->UseManualTime()->Unit(benchmark::kMicrosecond);

// index.html, the page script, both shims and the stylesheet, served as the scheme serves them.
void BM_FirstPaint(benchmark::State& state) {
  std::vector<std::string> paths = {"/index.html"};
  for (const Asset& asset : context().assets.files)
    if (asset.mime_type == "text/javascript" || asset.mime_type == "text/css") paths.emplace_back(asset.path);
  std::size_t bytes = 0;
  for (auto _ : state) {
    bytes = 0;
    for (const std::string& path : paths) {
      auto answer = vz::shell::answer_asset_request(context(), path, "AAAAAAAAAAAAAAAAAAAAAA==");
      bytes += answer.body.size();
      benchmark::DoNotOptimize(answer.body.data());
    }
  }
  state.SetLabel(std::to_string(paths.size()) + " files, target 10 ms");
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes) * state.iterations());
}
BENCHMARK(BM_FirstPaint)->Unit(benchmark::kMillisecond);

}  // namespace
