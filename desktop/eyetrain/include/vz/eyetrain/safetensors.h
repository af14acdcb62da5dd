#pragma once
// The safetensors file format the eye model's weights travel in: an 8-byte little-endian header
// length N, N bytes of a JSON object naming each tensor's dtype, shape and byte range, then the data
// section. Files come from outside (the shipped starting pack, a checkpoint left by an earlier run):
// the reader checks every length and range before it reads, so a damaged file is an error text,
// never a read out of bounds.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <vector>

namespace vz::eyetrain {

inline constexpr std::uint64_t kMaxSafetensorsHeaderBytes = 100ull << 20;

struct SafetensorsEntry {
  std::string dtype;
  std::vector<int64_t> shape;
  std::uint64_t begin = 0;  // byte range within the data section
  std::uint64_t end = 0;
};

// A parsed file: the entries by name and the data section they point into.
struct SafetensorsFile {
  std::map<std::string, SafetensorsEntry> entries;
  std::string bytes;          // the whole file
  std::uint64_t data_at = 0;  // where the data section starts in `bytes`

  // The data bytes of one entry (in range by construction).
  [[nodiscard]] std::span<const char> data(const SafetensorsEntry& entry) const;
};

// Parses a whole file held in `bytes`. Errors begin with "malformed safetensors: ".
[[nodiscard]] std::expected<SafetensorsFile, std::string> parse_safetensors(std::string bytes);
// Reads and parses a file of at most `max_bytes`; a read failure is "reading {path}: {system error}".
[[nodiscard]] std::expected<SafetensorsFile, std::string> read_safetensors(const std::filesystem::path& path,
                                                                           std::uint64_t max_bytes);

// The bytes of an entry as little-endian 32-bit floats (a trailing partial value ignored).
[[nodiscard]] std::vector<float> entry_floats(const SafetensorsFile& file, const SafetensorsEntry& entry);
// The same as 64-bit unsigned values.
[[nodiscard]] std::vector<std::uint64_t> entry_u64s(const SafetensorsFile& file, const SafetensorsEntry& entry);

// One tensor to write: its dtype, shape and little-endian data bytes.
struct SafetensorsBlock {
  std::string name;
  std::string dtype;
  std::vector<int64_t> shape;
  std::string data;
};
// A file of `blocks` in the order given: compact header (members dtype, shape, data_offsets),
// padded with spaces to a multiple of 8 bytes, data back to back.
[[nodiscard]] std::string encode_safetensors(const std::vector<SafetensorsBlock>& blocks);

// Little-endian bytes of floats and of 64-bit values, for blocks.
[[nodiscard]] std::string float_bytes(std::span<const float> values);
[[nodiscard]] std::string u64_bytes(std::span<const std::uint64_t> values);

}  // namespace vz::eyetrain
