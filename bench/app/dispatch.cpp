// Command selection against a hash map of the same names, a slider move through the whole command
// path against the push step alone, and the undo of a look deletion for a look of 100,000 keys
// against parsing its arguments. Targets: selection ratio <= 1, slider ratio <= 1.3, restore
// ratio <= 3.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "vz/app/commands/command.h"
#include "null_shell.h"
#include "vz/app/state/push.h"
#include "vz/backend/neutral_backend.h"
#include "vz/core/json.h"

namespace {

using namespace vz::app;

std::vector<std::string> probe_names() {
  std::vector<std::string> names;
  for (const CommandInfo& info : command_catalogue()) names.emplace_back(info.name);
  for (const char* other : {"",           "x",          "abcdef",     "Get_State",          "set_sliderx",
                            "get_statex", "undo_",      "chat_",      "voice_list_samples", "delete_recordingsx",
                            "open_links", "SET_SLIDER", "set-slider", "pick_screen_colour", "quit",
                            "redo2",      "say_",       "needs_more", "hair_redo_cancel_",  "eyes_done_now"}) {
    names.emplace_back(other);
  }
  return names;
}

struct Hash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
};

void BM_SelectCommand(benchmark::State& bench) {
  auto names = probe_names();
  for (auto _ : bench) {
    std::size_t found = 0;
    for (const std::string& name : names) found += find_command(name) != nullptr;
    benchmark::DoNotOptimize(found);
  }
}
BENCHMARK(BM_SelectCommand);

// Reference: a hash map from name to entry, looked up without copying the name.
void BM_SelectUnorderedMap(benchmark::State& bench) {
  auto names = probe_names();
  std::unordered_map<std::string, const CommandInfo*, Hash, std::equal_to<>> map;
  for (const CommandInfo& info : command_catalogue()) map.emplace(std::string(info.name), &info);
  for (auto _ : bench) {
    std::size_t found = 0;
    for (const std::string& name : names) found += map.find(std::string_view(name)) != map.end();
    benchmark::DoNotOptimize(found);
  }
}
BENCHMARK(BM_SelectUnorderedMap);

class NullBackend final : public vz::backend::NeutralBackend {
 public:
  void set_look_params(const vz::core::LookParams& params) override { benchmark::DoNotOptimize(params.size()); }
  vz::backend::TextResult set_face_model(std::optional<std::filesystem::path>) override { return {}; }
  std::optional<std::string> signed_in() override { return std::string("bench"); }
};

using bench::NullShell;

struct Fixture {
  std::filesystem::path folder = std::filesystem::temp_directory_path() / "vz-bench-dispatch";
  std::shared_ptr<AppHandle> handle = std::make_shared<AppHandle>();
  Fixture() {
    std::filesystem::create_directories(folder);
    StoreOptions options;
    options.quiet_period = std::chrono::hours(1);
    auto app = std::make_shared<App>();
    app->backend = std::make_shared<NullBackend>();
    app->store = Store::create(folder, options);
    app->shell = std::make_shared<NullShell>();
    {
      auto state = app->state.lock();
      AppState& s = **state;
      s.looks.push_back(default_look());
      Look mine{"a1", "Mine", {}, std::nullopt};
      for (int i = 0; i < 40; ++i) mine.values.set(SLIDER_IDS[i], i + 1);
      s.looks.push_back(mine);
      s.look_id = "a1";
      s.values = mine.values;
    }
    handle->app = app;
  }
  ~Fixture() { std::filesystem::remove_all(folder); }
};

void BM_SetSliderThroughCall(benchmark::State& bench) {
  Fixture f;
  int step = 0;
  for (auto _ : bench) {
    vz::core::Json args = vz::core::Json::object();
    args["id"] = "light.warmth";
    args["value"] = ++step % 100;
    args["merge"] = true;
    Answer answer = call(f.handle, "set_slider", std::move(args)).get();
    benchmark::DoNotOptimize(answer);
  }
}
BENCHMARK(BM_SetSliderThroughCall)->Unit(benchmark::kMicrosecond);

// Reference: the push step with the same change, called directly.
void BM_SetSliderPushOnly(benchmark::State& bench) {
  Fixture f;
  int step = 0;
  for (auto _ : bench) {
    auto text = push_state_json(f.handle->app, [&](AppState& s) -> std::expected<void, std::string> {
      s.values.set("light.warmth", ++step % 100);
      return {};
    });
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_SetSliderPushOnly)->Unit(benchmark::kMicrosecond);

// A deleted look of 100,000 keys brought back, through the whole command path; the look is taken
// out again between runs, outside the timing.
constexpr int kRestoreKeys = 100'000;

std::string restore_text() {
  std::string values;
  for (int i = 0; i < kRestoreKeys; ++i)
    values += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":" + std::to_string(i % 100);
  return R"({"look":{"id":"b2","name":"Back","values":{)" + values + R"(}},"at":1,"current":false})";
}

void BM_RestoreLookThroughCall(benchmark::State& bench) {
  Fixture f;
  const std::string text = restore_text();
  for (auto _ : bench) {
    Answer answer = call(f.handle, "restore_look", *vz::core::parse_json(text)).get();
    benchmark::DoNotOptimize(answer);
    bench.PauseTiming();
    (void)push_state(f.handle->app, [](AppState& s) -> std::expected<void, std::string> {
      std::erase_if(s.looks, [](const Look& l) { return l.id == "b2"; });
      return {};
    });
    bench.ResumeTiming();
  }
}
BENCHMARK(BM_RestoreLookThroughCall)->Unit(benchmark::kMillisecond);

// Reference: parsing the command's arguments alone.
void BM_RestoreLookParseOnly(benchmark::State& bench) {
  const std::string text = restore_text();
  for (auto _ : bench) {
    auto parsed = vz::core::parse_json(text);
    benchmark::DoNotOptimize(parsed);
  }
}
BENCHMARK(BM_RestoreLookParseOnly)->Unit(benchmark::kMillisecond);

}  // namespace
