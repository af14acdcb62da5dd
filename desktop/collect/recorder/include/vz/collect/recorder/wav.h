#pragma once
// WAV files of the microphone audio and their reader.
//
// Written layout (58-byte header, all numbers little-endian): "RIFF", 50 + data size, "WAVE",
// "fmt " of 18 bytes (IEEE float tag 3, 1 channel, rate, rate x 4, block 4, 32 bits, extension
// size 0), "fact" of 4 bytes (sample count), "data" with its size, then the samples as 32-bit
// floats. The recording thread rewrites the header with the count reached so far as it appends.
//
// The reader takes that layout and the common PCM ones (16-, 24- and 32-bit integer, 32-bit
// float, also in the extensible format) and trusts a header whose sizes are older than the data
// behind it, as in a file still being recorded. Nothing it reads from a file makes it allocate
// more than the file holds.
#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <vector>

#include "vz/collect/recorder/io_error.h"
#include "vz/core/json.h"
#include "vz/core/unique_fd.h"

namespace vz::collect {

inline constexpr std::size_t kWavHeaderBytes = 58;

// The header of a mono float file of `samples` samples at `sample_rate`. Counts whose data size
// would not fit 32 bits are written as 0xFFFFFFC5 data bytes (RIFF size 0xFFFFFFF7).
std::array<std::uint8_t, kWavHeaderBytes> wav_header(std::uint32_t sample_rate, std::uint64_t samples);

// Writes a finished clip: the WAV file and then its JSON side file (two-space pretty), both
// replaced atomically with mode 0644. When either fails both are removed: a clip exists with
// both files or not at all.
[[nodiscard]] std::expected<void, IoError> write_audio_clip(const std::filesystem::path& wav_path,
                                                            std::uint32_t sample_rate, std::span<const float> samples,
                                                            const std::filesystem::path& json_path,
                                                            const core::Json& side);

enum class SampleFormat { kF32, kI16, kI24, kI32 };

// An open WAV file, ready to read sample frames as mono floats. Owns its descriptor.
class WavReader {
 public:
  // Errors: the system's for opening and reading ("failed to fill whole buffer" for a file that
  // ends inside a read), else "{path}: not a WAV file", "{path}: no data chunk",
  // "{path}: short fmt chunk", "{path}: data before fmt",
  // "{path}: format {tag} at {bits} bits isn't read here", "{path}: {channels} channels at {rate} Hz".
  [[nodiscard]] static std::expected<WavReader, IoError> open(const std::filesystem::path& path);

  WavReader(WavReader&& other) noexcept = default;
  WavReader& operator=(WavReader&& other) noexcept = default;

  // Frames first ... first + count - 1, clamped to the file, each the mean of its channels.
  [[nodiscard]] std::expected<std::vector<float>, IoError> read_mono(std::uint64_t first, std::uint64_t count);

  std::uint64_t frames = 0;       // whole sample frames in the usable data
  std::uint64_t data_offset = 0;  // byte offset of the first frame
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
  SampleFormat format = SampleFormat::kF32;

  std::uint32_t block_bytes() const;

 private:
  WavReader() = default;
  core::UniqueFd fd_;
};

}  // namespace vz::collect
