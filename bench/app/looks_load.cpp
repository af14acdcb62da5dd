// Reading looks.json at start against parsing the same text alone, for a look holding 200,000
// keys (the file's size cap lets a damaged or hostile file hold that many). Target: ratio <= 3.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "vz/app/state/looks_file.h"
#include "vz/core/json.h"
#include "vz/test/temp_dir.h"

namespace {

constexpr int kKeys = 200'000;

std::string many_keys_text() {
  std::string values;
  for (int i = 0; i < kKeys; ++i) {
    values += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":" + std::to_string(i % 100);
  }
  return "{\"lookId\":\"a1\",\"looks\":[{\"id\":\"a1\",\"name\":\"Look 1\",\"values\":{" + values +
         "}}],\"sliders\":true}";
}

struct LooksFolder {
  vz::test::TempDir dir;
  std::string text = many_keys_text();
  LooksFolder() { std::ofstream(dir.path() / "looks.json") << text; }
};

LooksFolder& folder() {
  static LooksFolder made;
  return made;
}

void BM_LoadLooks(benchmark::State& bench) {
  LooksFolder& f = folder();
  for (auto _ : bench) {
    vz::app::LoadedLooks loaded = vz::app::load_looks(f.dir.path(), f.dir.path());
    benchmark::DoNotOptimize(loaded);
  }
}
BENCHMARK(BM_LoadLooks)->Unit(benchmark::kMillisecond);

void BM_ParseJsonReference(benchmark::State& bench) {
  LooksFolder& f = folder();
  for (auto _ : bench) {
    auto parsed = vz::core::parse_json(f.text);
    benchmark::DoNotOptimize(parsed);
  }
}
BENCHMARK(BM_ParseJsonReference)->Unit(benchmark::kMillisecond);

}  // namespace
