#include "vz/collect/recorder/wav.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>

#include "vz/core/atomic_write.h"

namespace vz::collect {
namespace {

void put_u16(std::uint8_t* at, std::uint16_t v) {
  at[0] = static_cast<std::uint8_t>(v);
  at[1] = static_cast<std::uint8_t>(v >> 8);
}
void put_u32(std::uint8_t* at, std::uint32_t v) {
  for (int k = 0; k < 4; ++k) at[k] = static_cast<std::uint8_t>(v >> (8 * k));
}
std::uint16_t get_u16(const std::uint8_t* at) { return static_cast<std::uint16_t>(at[0] | at[1] << 8); }
std::uint32_t get_u32(const std::uint8_t* at) {
  return std::uint32_t(at[0]) | std::uint32_t(at[1]) << 8 | std::uint32_t(at[2]) << 16 | std::uint32_t(at[3]) << 24;
}

// Reads exactly out.size() bytes at `offset`.
std::expected<void, IoError> read_at(int fd, std::uint64_t offset, std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t got = ::pread(fd, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(IoError::system(errno));
    }
    if (got == 0) return std::unexpected(IoError::unexpected_end());
    done += static_cast<std::size_t>(got);
  }
  return {};
}

bool is_chunk_id_byte(std::uint8_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ';
}

std::optional<SampleFormat> format_of(std::uint16_t tag, std::uint16_t bits) {
  if (tag == 1 && bits == 16) return SampleFormat::kI16;
  if (tag == 1 && bits == 24) return SampleFormat::kI24;
  if (tag == 1 && bits == 32) return SampleFormat::kI32;
  if (tag == 3 && bits == 32) return SampleFormat::kF32;
  return std::nullopt;
}

}  // namespace

std::array<std::uint8_t, kWavHeaderBytes> wav_header(std::uint32_t sample_rate, std::uint64_t samples) {
  std::array<std::uint8_t, kWavHeaderBytes> h{};
  const std::uint64_t data_bytes = 4 * samples;
  const bool too_long = data_bytes >= 0xFFFFFFC8u;
  std::memcpy(&h[0], "RIFF", 4);
  put_u32(&h[4], too_long ? 0xFFFFFFF7u : static_cast<std::uint32_t>(50 + data_bytes));
  std::memcpy(&h[8], "WAVEfmt ", 8);
  put_u32(&h[16], 18);
  put_u16(&h[20], 3);
  put_u16(&h[22], 1);
  put_u32(&h[24], sample_rate);
  put_u32(&h[28], sample_rate * 4);
  put_u16(&h[32], 4);
  put_u16(&h[34], 32);
  put_u16(&h[36], 0);
  std::memcpy(&h[38], "fact", 4);
  put_u32(&h[42], 4);
  put_u32(&h[46], samples > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(samples));
  std::memcpy(&h[50], "data", 4);
  put_u32(&h[54], too_long ? 0xFFFFFFC5u : static_cast<std::uint32_t>(data_bytes));
  return h;
}

std::expected<void, IoError> write_audio_clip(const std::filesystem::path& wav_path, std::uint32_t sample_rate,
                                              std::span<const float> samples, const std::filesystem::path& json_path,
                                              const core::Json& side) {
  std::string file(kWavHeaderBytes + 4 * samples.size(), '\0');
  const auto header = wav_header(sample_rate, samples.size());
  std::memcpy(file.data(), header.data(), header.size());
  // The samples' bytes as they lie in memory: little-endian IEEE floats on every target we build.
  static_assert(std::endian::native == std::endian::little);
  // An empty clip has no data pointer to copy from (memcpy must not get a null one, even for 0 bytes).
  if (!samples.empty()) std::memcpy(file.data() + kWavHeaderBytes, samples.data(), 4 * samples.size());

  auto written = core::write_atomic(wav_path, file, 0644, false);
  if (written) written = core::write_atomic(json_path, core::to_pretty_json(side), 0644, false);
  if (!written) {
    std::error_code ignored;
    std::filesystem::remove(wav_path, ignored);
    std::filesystem::remove(json_path, ignored);
    return std::unexpected(IoError::system(written.error()));
  }
  return {};
}

std::expected<WavReader, IoError> WavReader::open(const std::filesystem::path& path) {
  WavReader reader;
  reader.fd_.reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!reader.fd_) return std::unexpected(IoError::system(errno));
  struct stat info {};
  if (::fstat(reader.fd_.get(), &info) != 0) return std::unexpected(IoError::system(errno));
  const std::uint64_t size = static_cast<std::uint64_t>(info.st_size);
  const std::string name = path.string();
  auto bad = [&](const std::string& what) { return std::unexpected(IoError::invalid_data(name + ": " + what)); };

  std::array<std::uint8_t, 12> riff{};
  if (auto read = read_at(reader.fd_.get(), 0, riff); !read) return std::unexpected(read.error());
  if (std::memcmp(&riff[0], "RIFF", 4) != 0 || std::memcmp(&riff[8], "WAVE", 4) != 0) {
    return bad("not a WAV file");
  }
  if (size < 20) return bad("no data chunk");

  bool have_fmt = false;
  std::uint16_t tag = 0, channels = 0, bits = 0;
  std::uint32_t rate = 0;
  std::uint64_t pos = 12;
  for (;;) {
    if (pos + 8 > size) return bad("no data chunk");
    std::array<std::uint8_t, 8> chunk{};
    if (auto read = read_at(reader.fd_.get(), pos, chunk); !read) return std::unexpected(read.error());
    const std::uint32_t chunk_size = get_u32(&chunk[4]);
    if (std::memcmp(&chunk[0], "fmt ", 4) == 0) {
      std::array<std::uint8_t, 40> fmt{};
      const std::size_t take = chunk_size < fmt.size() ? chunk_size : fmt.size();
      if (auto read = read_at(reader.fd_.get(), pos + 8, std::span(fmt).first(take)); !read) {
        return std::unexpected(read.error());
      }
      if (chunk_size < 16) return bad("short fmt chunk");
      tag = get_u16(&fmt[0]);
      channels = get_u16(&fmt[2]);
      rate = get_u32(&fmt[4]);
      bits = get_u16(&fmt[14]);
      if (tag == 0xFFFE && chunk_size >= 26) tag = get_u16(&fmt[24]);
      have_fmt = true;
    } else if (std::memcmp(&chunk[0], "data", 4) == 0) {
      if (!have_fmt) return bad("data before fmt");
      const auto format = format_of(tag, bits);
      if (!format) {
        return bad("format " + std::to_string(tag) + " at " + std::to_string(bits) + " bits isn't read here");
      }
      if (channels == 0 || rate == 0) {
        return bad(std::to_string(channels) + " channels at " + std::to_string(rate) + " Hz");
      }
      const std::uint64_t start = pos + 8;
      const std::uint64_t declared = chunk_size;
      const std::uint64_t present = size > start ? size - start : 0;
      std::uint64_t length = present;
      if (present == declared) {
        length = declared;
      } else if (present > declared) {
        // A plausible chunk right after the declared end means the header is right and the file
        // goes on with other chunks; otherwise the header is older than the data behind it.
        const std::uint64_t next = start + declared;
        std::array<std::uint8_t, 8> after{};
        if (next + 8 <= size && read_at(reader.fd_.get(), next, after) && is_chunk_id_byte(after[0]) &&
            is_chunk_id_byte(after[1]) && is_chunk_id_byte(after[2]) && is_chunk_id_byte(after[3]) &&
            next + 8 + get_u32(&after[4]) <= size) {
          length = declared;
        }
      }
      reader.format = *format;
      reader.channels = channels;
      reader.sample_rate = rate;
      reader.data_offset = start;
      reader.frames = length / reader.block_bytes();
      return reader;
    }
    pos += 8 + std::uint64_t(chunk_size) + (chunk_size & 1);
  }
}

std::uint32_t WavReader::block_bytes() const {
  const std::uint32_t sample_bytes = format == SampleFormat::kI16 ? 2 : format == SampleFormat::kI24 ? 3 : 4;
  return sample_bytes * channels;
}

std::expected<std::vector<float>, IoError> WavReader::read_mono(std::uint64_t first, std::uint64_t count) {
  if (first > frames) first = frames;
  if (count > frames - first) count = frames - first;
  const std::uint32_t block = block_bytes();
  std::vector<std::uint8_t> bytes(count * block);
  if (auto read = read_at(fd_.get(), data_offset + first * block, bytes); !read) {
    return std::unexpected(read.error());
  }
  std::vector<float> out(count);
  const std::uint32_t sample_bytes = block / channels;
  for (std::uint64_t f = 0; f < count; ++f) {
    const std::uint8_t* frame = &bytes[f * block];
    float sum = 0.0f;
    for (std::uint16_t c = 0; c < channels; ++c) {
      const std::uint8_t* s = frame + c * sample_bytes;
      float value;
      switch (format) {
        case SampleFormat::kI16: value = static_cast<float>(static_cast<std::int16_t>(get_u16(s))) / 32768.0f; break;
        case SampleFormat::kI24: {
          std::int32_t v = static_cast<std::int32_t>(std::uint32_t(s[0]) << 8 | std::uint32_t(s[1]) << 16 |
                                                     std::uint32_t(s[2]) << 24) >>
                           8;
          value = static_cast<float>(v) / 8388608.0f;
          break;
        }
        case SampleFormat::kI32:
          value = static_cast<float>(static_cast<std::int32_t>(get_u32(s))) / 2147483648.0f;
          break;
        case SampleFormat::kF32:
        default: std::memcpy(&value, s, 4); break;
      }
      sum = channels == 1 ? value : sum + value;
    }
    out[f] = channels == 1 ? sum : sum / static_cast<float>(channels);
  }
  return out;
}

}  // namespace vz::collect
