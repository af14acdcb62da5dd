// Reading and writing a 2 MB coverage document (the file coverage.json becomes for a user with many
// places), beside nlohmann's parse and compact dump of the same text in the same run: the pair
// BM_CoverageReadWrite / BM_NlohmannParseDump should stay at a ratio of 2 or less.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>
#include <random>
#include <string>

#include "vz/collect/cloud/coverage.h"

namespace {

using vz::collect::Centroid;
using vz::collect::Coverage;
using vz::collect::PlaceCell;
using vz::collect::PlaceInfo;
using vz::collect::PlaceLight;

const char* const kPoses[] = {"front", "left", "right", "up", "down", "hands"};
const char* const kLights[] = {"even", "behind", "dark_room"};

// Shaped like the service's answers: bins by recording condition, places with their cells per
// light, and one 384-value centroid per place; about 2 MB written compact.
const std::string& document_text() {
  static const std::string text = [] {
    std::mt19937 random(11);
    std::uniform_real_distribution<double> seconds(0, 600);
    std::uniform_real_distribution<float> unit(-1, 1);
    const auto cells = [&] {
      vz::collect::NameMap<PlaceCell> map;
      for (const char* pose : kPoses) {
        map[pose] = PlaceCell{seconds(random), seconds(random), seconds(random) / 600, true, 0.5, seconds(random), 3};
      }
      return map;
    };
    Coverage coverage;
    coverage.updated_at = "2026-12-18T10:00:00Z";
    for (int i = 0; i < 4000; ++i) coverage.bins["bin." + std::to_string(i)] = {seconds(random), seconds(random)};
    for (int i = 0; i < 200; ++i) coverage.thin.push_back("bin." + std::to_string(i * 7));
    coverage.places.emplace();
    coverage.place_centroids.emplace();
    for (int p = 0; p < 200; ++p) {
      PlaceInfo place;
      place.id = "place-" + std::to_string(p);
      place.thumb_url = "https://cdn.example.com/thumbs/" + place.id + ".jpg";
      place.first_seen = "2026-11-01";
      place.last_seen = "2026-12-17";
      place.days = 12;
      place.clips = 40;
      place.cells = cells();
      for (const char* light : kLights)
        place.lights.push_back(PlaceLight{light, 3, 9, cells(), {"up"}, {"2026-12-01"}});
      coverage.places->push_back(std::move(place));
      Centroid centroid{"place-" + std::to_string(p), {}, 0.3f};
      for (int k = 0; k < 384; ++k) centroid.vec.push_back(unit(random));
      coverage.place_centroids->push_back(std::move(centroid));
    }
    return vz::collect::write_coverage(coverage);
  }();
  return text;
}

void set_bytes(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * document_text().size()));
  state.counters["doc_bytes"] = static_cast<double>(document_text().size());
}

void BM_CoverageReadWrite(benchmark::State& state) {
  for (auto _ : state) {
    auto coverage = vz::collect::read_coverage(document_text());
    if (!coverage) state.SkipWithError(coverage.error().message.c_str());
    std::string text = vz::collect::write_coverage(*coverage);
    benchmark::DoNotOptimize(text);
  }
  set_bytes(state);
}

void BM_NlohmannParseDump(benchmark::State& state) {
  for (auto _ : state) {
    nlohmann::json value = nlohmann::json::parse(document_text());
    std::string text = value.dump();
    benchmark::DoNotOptimize(text);
  }
  set_bytes(state);
}

// The two halves apart, to see which one moves.
void BM_CoverageRead(benchmark::State& state) {
  for (auto _ : state) {
    auto coverage = vz::collect::read_coverage(document_text());
    benchmark::DoNotOptimize(coverage);
  }
  set_bytes(state);
}

void BM_CoverageWrite(benchmark::State& state) {
  const Coverage coverage = *vz::collect::read_coverage(document_text());
  for (auto _ : state) {
    std::string text = vz::collect::write_coverage(coverage);
    benchmark::DoNotOptimize(text);
  }
  set_bytes(state);
}

BENCHMARK(BM_CoverageReadWrite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NlohmannParseDump)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CoverageRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CoverageWrite)->Unit(benchmark::kMillisecond);

}  // namespace
