#pragma once
// The crash tests' kills: how many, and at which random moments (seeded from VZ_CRASH_SEED, or
// at random; the seed is printed so that a failing run can be repeated).
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string_view>

namespace vz::crash {

inline std::uint64_t env_number(const char* name, std::uint64_t fallback) {
  const char* text = std::getenv(name);
  return text && *text ? std::strtoull(text, nullptr, 10) : fallback;
}

// The seed of one test's moments, derived from the run's seed and the test's name.
inline std::uint64_t seed_for(std::string_view what) {
  static const std::uint64_t base = env_number("VZ_CRASH_SEED", std::random_device{}());
  std::uint64_t seed = base;
  for (char c : what) seed = seed * 131 + static_cast<unsigned char>(c);
  std::printf("crash seed %llu (VZ_CRASH_SEED=%llu) for %.*s\n", static_cast<unsigned long long>(seed),
              static_cast<unsigned long long>(base), static_cast<int>(what.size()), what.data());
  return seed;
}

// Kills per test: VZ_CRASH_KILLS, 200 when unset.
inline std::uint64_t kills() { return env_number("VZ_CRASH_KILLS", 200); }

// A random moment up to `most` after the child said it was ready.
inline std::chrono::microseconds moment(std::mt19937_64& random, std::chrono::milliseconds most) {
  return std::chrono::microseconds(std::uniform_int_distribution<std::int64_t>(0, most.count() * 1000)(random));
}

}  // namespace vz::crash
