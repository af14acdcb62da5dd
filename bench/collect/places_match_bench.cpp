// match_view over 50 place centroids and 1,200 stored views of 384 values, beside a plain loop of
// the same cosine distances in the same run: read the ratio of the two rows.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "vz/collect/places/place_match.h"

namespace {

using vz::collect::Centroid;
using vz::collect::View;

constexpr std::size_t kDim = 384;

struct World {
  std::vector<Centroid> centroids;
  std::vector<View> views;
  std::vector<float> embedding;
};

const World& world() {
  static const World w = [] {
    World made;
    std::mt19937 random(7);
    std::normal_distribution<float> normal;
    auto vector = [&] {
      std::vector<float> v(kDim);
      for (float& x : v) x = normal(random);
      return v;
    };
    // Random directions in 384 dimensions lie near distance 1 from each other: nothing matches,
    // so both rows go through every centroid and every view.
    for (int p = 0; p < 50; ++p) made.centroids.push_back({"place-" + std::to_string(p), vector(), 0.3f});
    for (int v = 0; v < 1200; ++v) made.views.push_back({made.centroids[v % 50].id, vector()});
    made.embedding = vector();
    return made;
  }();
  return w;
}

float plain_distance(const std::vector<float>& a, const std::vector<float>& b) {
  float dot = 0, aa = 0, bb = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    dot += a[i] * b[i];
    aa += a[i] * a[i];
    bb += b[i] * b[i];
  }
  return 1.0f - dot / (std::sqrt(aa) * std::sqrt(bb));
}

void BM_PlainDistances(benchmark::State& state) {
  const World& w = world();
  for (auto _ : state) {
    float nearest = 2.0f;
    for (const Centroid& c : w.centroids) nearest = std::min(nearest, plain_distance(w.embedding, c.vec));
    for (const View& v : w.views) nearest = std::min(nearest, plain_distance(w.embedding, v.fp));
    benchmark::DoNotOptimize(nearest);
  }
}

void BM_MatchView(benchmark::State& state) {
  const World& w = world();
  for (auto _ : state) benchmark::DoNotOptimize(vz::collect::match_view(w.views, w.embedding, w.centroids));
}

BENCHMARK(BM_PlainDistances)->Name("places_match/plain_loop")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MatchView)->Name("places_match/match_view")->Unit(benchmark::kMicrosecond);

}  // namespace
