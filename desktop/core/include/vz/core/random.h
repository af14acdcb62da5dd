#pragma once
// Bytes from the kernel's random source, for nonces and per-run secrets.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace vz::core {

// Fills `out`; waits for the source rather than ever answering weak bytes.
void fill_random(std::span<std::uint8_t> out);

// `bytes` random bytes as lower-case hex (2 × bytes characters).
std::string random_hex(std::size_t bytes);

}  // namespace vz::core
