// Our JSON writers and reader against nlohmann's own on the same ~100 KB document, in one run:
// read the ratio of each pair of rows.
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "vz/core/json.h"

namespace {

using vz::core::Json;

// Shaped like the app's larger files: records in a fixed key order, maps of f32 slider values,
// arrays of floats and strings, a few levels of nesting.
const Json& document() {
  static const Json doc = [] {
    std::mt19937 random(7);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    Json looks = Json::array();
    for (int i = 0; i < 90; ++i) {
      Json values = Json::object();
      for (int k = 0; k < 16; ++k) {
        values["face.slider." + std::to_string(k)] = vz::core::json_f32(unit(random) * 2 - 1);
      }
      Json points = Json::array();
      for (int k = 0; k < 12; ++k) points.push_back(vz::core::json_f32(unit(random) * 1000));
      Json look = Json::object();
      look["id"] = i;
      look["name"] = "Look number " + std::to_string(i) + " \"quoted\" é";
      look["values"] = std::move(values);
      look["points"] = std::move(points);
      look["tags"] = Json::array({"warm", "evening", "line\nbreak", "path/to/file.png"});
      look["preset"] = Json::object({{"enabled", i % 2 == 0}, {"strength", 0.5}, {"seen", nullptr}});
      looks.push_back(std::move(look));
    }
    Json doc = Json::object();
    doc["lookId"] = 3;
    doc["looks"] = std::move(looks);
    doc["sliders"] = true;
    return doc;
  }();
  return doc;
}

void set_bytes(benchmark::State& state, std::size_t bytes) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  state.counters["doc_bytes"] = static_cast<double>(bytes);
}

void BM_PrettyOurs(benchmark::State& state) {
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string text = vz::core::to_pretty_json(document());
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  set_bytes(state, bytes);
}

void BM_PrettyNlohmannDump2(benchmark::State& state) {
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string text = document().dump(2);
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  set_bytes(state, bytes);
}

void BM_CompactOurs(benchmark::State& state) {
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string text = vz::core::to_compact_json(document());
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  set_bytes(state, bytes);
}

void BM_CompactNlohmannDump(benchmark::State& state) {
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string text = document().dump();
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  set_bytes(state, bytes);
}

void BM_ParseOurs(benchmark::State& state) {
  const std::string text = vz::core::to_pretty_json(document());
  for (auto _ : state) {
    auto value = vz::core::parse_json(text);
    if (!value) state.SkipWithError(value.error().message.c_str());
    benchmark::DoNotOptimize(value);
  }
  set_bytes(state, text.size());
}

// nlohmann's parser into the same ordered type (without the repeated-key and UTF-8 checks).
void BM_ParseNlohmannOrdered(benchmark::State& state) {
  const std::string text = vz::core::to_pretty_json(document());
  for (auto _ : state) {
    Json value = Json::parse(text);
    benchmark::DoNotOptimize(value);
  }
  set_bytes(state, text.size());
}

// nlohmann's parser into its default, sorted-map type.
void BM_ParseNlohmannJson(benchmark::State& state) {
  const std::string text = vz::core::to_pretty_json(document());
  for (auto _ : state) {
    nlohmann::json value = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(value);
  }
  set_bytes(state, text.size());
}

BENCHMARK(BM_PrettyOurs);
BENCHMARK(BM_PrettyNlohmannDump2);
BENCHMARK(BM_CompactOurs);
BENCHMARK(BM_CompactNlohmannDump);
BENCHMARK(BM_ParseOurs);
BENCHMARK(BM_ParseNlohmannOrdered);
BENCHMARK(BM_ParseNlohmannJson);

}  // namespace
