#pragma once
// Starting weights of the eye network's shapes for tests and benchmarks: convolutions and their
// biases uniform in [-spread, spread] (or all equal to `spread` without a generator), normalisations
// the identity (scale 1, shift 0, mean 0, variance 1 - 1e-5, so the inverse deviation is 1).
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "vz/eyetrain/eye_net.h"

namespace vz::eyetrain::testing {

inline WeightMap eye_weights(float spread, std::mt19937* random = nullptr) {
  std::uniform_real_distribution<float> draw(-spread, spread);
  WeightMap w;
  const auto add = [&](const std::string& name, std::vector<int64_t> shape, float value, bool drawn) {
    std::size_t n = 1;
    for (int64_t d : shape) n *= static_cast<std::size_t>(d);
    std::vector<float> values(n, value);
    if (drawn && random) {
      for (float& v : values) v = draw(*random);
    }
    w[name] = StoredTensor{std::move(shape), std::move(values)};
  };
  for (const EyeLayer& layer : EYE_LAYERS) {
    const std::string s(layer.name);
    const int64_t o = layer.out_channels;
    add(s + ".0.weight", {o, layer.in_channels, 3, 3}, spread, true);
    add(s + ".3.weight", {o, o, 3, 3}, spread, true);
    for (const char* block : {".0", ".3"}) add(s + block + ".bias", {o}, spread, true);
    for (const char* block : {".1", ".4"}) {
      add(s + block + ".weight", {o}, 1.0f, false);
      add(s + block + ".bias", {o}, 0.0f, false);
      add(s + block + ".running_mean", {o}, 0.0f, false);
      add(s + block + ".running_var", {o}, 1.0f - 1e-5f, false);
    }
  }
  add("out.weight", {7, 24, 1, 1}, spread, true);
  add("out.bias", {7}, spread, true);
  return w;
}

}  // namespace vz::eyetrain::testing
