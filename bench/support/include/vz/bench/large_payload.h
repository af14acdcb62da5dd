#pragma once
// Helpers of the benchmarks that move large payloads: seeded random bytes (which no compression
// or cache shortcut helps) and the process's peak resident memory.
#include <sys/resource.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>

namespace vz::bench {

// `size` bytes of a seeded random stream, made once per call.
inline std::string random_bytes(std::size_t size, std::uint64_t seed) {
  std::string out(size, '\0');
  std::mt19937_64 random(seed);
  for (std::size_t i = 0; i + 8 <= out.size(); i += 8) {
    const std::uint64_t word = random();
    std::memcpy(out.data() + i, &word, 8);
  }
  return out;
}

// The largest resident set the process has had, in MiB (ru_maxrss is in KiB).
inline double peak_rss_mib() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

}  // namespace vz::bench
