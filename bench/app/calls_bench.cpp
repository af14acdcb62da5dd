// A quiet call tick (nothing changes, so nothing is pushed) against one push step of the same
// state. Target: the tick within 0.05x of the push, since it runs twice a second for the life of
// the app. And the start's check of a 25 MB place model file against hashing the same bytes in
// memory (target <= 1.5x).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "vz/app/state/call_services.h"
#include "vz/app/calls/call_tick.h"
#include "vz/app/calls/calls.h"
#include "null_shell.h"
#include "vz/app/state/push.h"
#include "vz/backend/neutral_backend.h"
#include "vz/core/hash.h"
#include "vz/app/devices/call_codec.h"
#include "vz/app/pictures/describer.h"
#include "vz/app/state/face_status.h"

namespace {

using namespace vz::app;

class QuietBackend final : public vz::backend::NeutralBackend {
 public:
  vz::backend::MicPermission mic_permission() override { return vz::backend::MicPermission::kGranted; }
};

using bench::NullShell;

struct Rig {
  Rig() {
    folder = std::filesystem::temp_directory_path() / ("vz-calls-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    StoreOptions options;
    options.quiet_period = std::chrono::hours(1);
    app->backend = std::make_shared<QuietBackend>();
    app->store = Store::create(folder, options);
    app->shell = std::make_shared<NullShell>();
    app->frame_stats = std::make_shared<FrameStats>();
    services = product_call_services();
    services.spawn = [](std::function<void()>) { return true; };
    services.monotonic = [this] { return now += std::chrono::milliseconds(500); };
    call_log().store.reset();
  }
  ~Rig() {
    app->store.reset();
    std::filesystem::remove_all(folder);
  }
  std::filesystem::path folder;
  std::shared_ptr<App> app = std::make_shared<App>();
  CallServices services;
  CallTrackingState tracking;
  MonoInstant now{};
};

void BM_QuietCallTick(benchmark::State& state) {
  Rig rig;
  const vz::engine::CameraStatus camera{vz::engine::CameraStatus::Kind::kRunning, {}};
  call_tick(rig.app, rig.tracking, camera, false, 0.5, rig.services);  // settles the first differences
  for (auto _ : state) call_tick(rig.app, rig.tracking, camera, false, 0.5, rig.services);
}
BENCHMARK(BM_QuietCallTick);

void BM_PushSameState(benchmark::State& state) {
  Rig rig;
  for (auto _ : state) {
    auto pushed = push_state(rig.app, [](AppState&) -> std::expected<void, std::string> { return {}; });
    benchmark::DoNotOptimize(pushed);
  }
}
BENCHMARK(BM_PushSameState);

constexpr std::size_t kPlaceModelBytes = 25 * 1000 * 1000;

std::string model_like_bytes() {
  std::string bytes(kPlaceModelBytes, '\0');
  std::mt19937 random(11);
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

void BM_HashPlaceModelFile(benchmark::State& state) {
  const auto file = std::filesystem::temp_directory_path() / ("vz-place-bench-" + std::to_string(::getpid()));
  std::ofstream(file, std::ios::binary) << model_like_bytes();
  for (auto _ : state) benchmark::DoNotOptimize(vz::core::sha256_file(file));
  std::filesystem::remove(file);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPlaceModelBytes));
}
BENCHMARK(BM_HashPlaceModelFile)->Unit(benchmark::kMillisecond);

void BM_HashPlaceModelInMemory(benchmark::State& state) {
  const std::string bytes = model_like_bytes();
  for (auto _ : state) {
    vz::core::Sha256 hash;
    hash.update(bytes);
    benchmark::DoNotOptimize(hash.final_hex());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPlaceModelBytes));
}
BENCHMARK(BM_HashPlaceModelInMemory)->Unit(benchmark::kMillisecond);

}  // namespace
