// The push step for one slider move on a realistic state, against taking and serialising the
// snapshot of the same state (the part every push must do anyway). Target: the push within 5x
// of the reference and under 1 ms.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "vz/app/state/push.h"
#include "vz/app/state/shots.h"
#include "vz/backend/neutral_backend.h"

namespace {

using namespace vz::app;

class NullBackend final : public vz::backend::NeutralBackend {
 public:
  void set_look_params(const vz::core::LookParams& params) override { benchmark::DoNotOptimize(params.size()); }
  vz::backend::TextResult set_face_model(std::optional<std::filesystem::path>) override { return {}; }
  std::optional<std::string> signed_in() override { return std::string("bench"); }
};

class NullShell final : public ShellPort {
 public:
  std::expected<void, std::string> emit(const std::string&, const std::string& text) override {
    bytes = text.size();
    return {};
  }
  void post_main(vz::core::MainQueue::Task) override {}
  std::expected<void, std::string> build_menu(const StateSnapshot&) override { return {}; }
  void apply_compact() override {}
  std::size_t bytes = 0;
};

AppState realistic_state() {
  AppState s;
  s.looks.push_back(default_look());
  for (int l = 0; l < 20; ++l) {
    Look look{"look" + std::to_string(l), "Look " + std::to_string(l), {}, std::nullopt};
    for (int i = 0; i < 40; ++i) look.values.set(SLIDER_IDS[i], 0.25 * i + 0.1);
    if (l % 2) look.preset = "preset" + std::to_string(l);
    s.looks.push_back(std::move(look));
  }
  s.look_id = "look3";
  s.values = s.looks[4].values;
  s.voices.list.push_back(own_voice());
  for (int v = 1; v < 10; ++v) {
    Voice voice;
    voice.id = "voice-" + std::to_string(v);
    voice.name = "Voice " + std::to_string(v);
    voice.files = "/home/me/.local/share/com.vesmor.desktop/voices/v-0123456789a" + std::to_string(v);
    voice.values.set("voice.pitch", 10 * v);
    voice.values.set("voice.target", "a calm low voice");
    voice.brief = "something warm and slow";
    voice.shift = 0.5f * v;
    voice.her_hz = 180.5f;
    s.voices.list.push_back(std::move(voice));
  }
  for (int j = 0; j < 3; ++j) {
    ShapeJob job;
    job.id = "lj-1700000000000-" + std::to_string(j);
    job.step = JobStep::kJob;
    job.job = Job{"svc-" + std::to_string(j), "running", 0.5f, 30.0f, "working", {"a.png", "b.png"}, 2, true};
    job.look = "look" + std::to_string(j);
    job.making_for = MakingFor{3, 2};
    job.short_bins = {"left", "right"};
    Target target;
    target.png_path = "/tmp/target.png";
    target.words = "a softer jaw";
    target.regions = {"jaw", "chin"};
    target.transforms = {{"face.jaw.lower", 20}};
    job.target = target;
    s.shape.jobs.push_back(std::move(job));
  }
  s.hair.job = Job{"hair-1", "done", 1.0f, std::nullopt, std::nullopt, {"x.png"}, 1, false};
  s.hair.tiles = {"x.png", std::nullopt};
  s.hair.adhoc = std::vector<std::string>{"bin1", "bin2"};
  s.onboard.shots = all_shot_names();
  s.onboard.bins = {"a", "b", "c"};
  s.onboard.send = OnboardSend{10, 20, 3.5};
  s.settings.palettes = {{"p1", "Mine", "#112233", "#445566", "#778899"}};
  s.cameras = {{"cam-1", "Built-in camera"}, {"cam-2", "USB camera"}};
  s.microphones = {{"mic-1", "Built-in microphone"}};
  return s;
}

struct Fixture {
  std::filesystem::path folder = std::filesystem::temp_directory_path() / "vz-bench-state";
  std::shared_ptr<App> app = std::make_shared<App>();
  std::shared_ptr<NullShell> shell = std::make_shared<NullShell>();
  Fixture() {
    std::filesystem::create_directories(folder);
    StoreOptions options;
    options.quiet_period = std::chrono::hours(1);  // queued only, never written during the run
    app->backend = std::make_shared<NullBackend>();
    app->store = Store::create(folder, options);
    app->shell = shell;
    auto state = app->state.lock();
    **state = realistic_state();
  }
  ~Fixture() { std::filesystem::remove_all(folder); }
};

void BM_PushOneSliderMove(benchmark::State& bench) {
  Fixture f;
  int step = 0;
  for (auto _ : bench) {
    auto result = push_state(f.app, [&](AppState& s) -> std::expected<void, std::string> {
      s.values.set("light.warmth", 0.01 * (++step % 100) + 0.5);
      return {};
    });
    benchmark::DoNotOptimize(result);
  }
  bench.counters["snapshot_bytes"] = static_cast<double>(f.shell->bytes);
}
BENCHMARK(BM_PushOneSliderMove)->Unit(benchmark::kMicrosecond);

// Reference: the snapshot and its JSON text alone.
void BM_SnapshotAndStateJson(benchmark::State& bench) {
  Fixture f;
  for (auto _ : bench) {
    auto state = f.app->state.lock();
    StateSnapshot taken = snapshot(**state);
    std::string text = state_json(taken);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_SnapshotAndStateJson)->Unit(benchmark::kMicrosecond);

}  // namespace

namespace {
void BM_SnapshotOnly(benchmark::State& bench) {
  Fixture f;
  for (auto _ : bench) {
    auto state = f.app->state.lock();
    StateSnapshot taken = snapshot(**state);
    benchmark::DoNotOptimize(taken);
  }
}
BENCHMARK(BM_SnapshotOnly)->Unit(benchmark::kMicrosecond);
void BM_StateJsonOnly(benchmark::State& bench) {
  Fixture f;
  auto state = f.app->state.lock();
  StateSnapshot taken = snapshot(**state);
  for (auto _ : bench) {
    benchmark::DoNotOptimize(state_json(taken));
  }
}
BENCHMARK(BM_StateJsonOnly)->Unit(benchmark::kMicrosecond);
}  // namespace
