#pragma once
// Small pieces for generating random records in round-trip tests, all drawn from one seeded engine.
#include <array>
#include <cfloat>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace vz::app::test {

struct RandomRecord {
  std::mt19937& rng;

  bool coin() { return std::uniform_int_distribution<int>(0, 1)(rng) == 1; }
  // A short word, sometimes with a letter outside ASCII.
  std::string word() { return std::string("w") + std::to_string(rng() % 1000) + (coin() ? "é" : ""); }
  std::vector<std::string> words() {
    std::vector<std::string> out(rng() % 3);
    for (auto& w : out) w = word();
    return out;
  }
  std::optional<std::string> maybe() { return coin() ? std::optional<std::string>(word()) : std::nullopt; }
  // A text that needs escaping or is otherwise awkward: empty, quotes, backslashes, control
  // characters, multi-byte and four-byte UTF-8.
  std::string text() {
    static const std::array<std::string, 10> pieces = {"",  "\"", "\\", "\n\t",     std::string("\x01\x1f", 2),
                                                       "/", "é",  "😀",  " spaced ", "Look 2"};
    std::string out;
    for (unsigned i = rng() % 4; i > 0; --i) out += pieces[rng() % pieces.size()];
    return coin() ? word() + out : out;
  }
  std::optional<std::string> maybe_text() { return coin() ? std::optional<std::string>(text()) : std::nullopt; }
  std::uint64_t u64() { return (static_cast<std::uint64_t>(rng()) << 32) | rng(); }
  // Any finite float: ordinary values of either sign, and the edges of the type.
  float f32() {
    static const std::array<float, 8> edges = {0.0f, -0.0f, 0.1f, FLT_MAX, -FLT_MAX, FLT_MIN, FLT_TRUE_MIN, 1e-7f};
    switch (rng() % 4) {
      case 0: return edges[rng() % edges.size()];
      case 1: return static_cast<float>(static_cast<int>(rng() % 2001) - 1000);
      case 2: return std::uniform_real_distribution<float>(-1000.0f, 1000.0f)(rng);
      default: return std::uniform_real_distribution<float>(-1.0f, 1.0f)(rng);
    }
  }
};

}  // namespace vz::app::test
