#include "vz/collect/recorder/wav.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "vz/test/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using vz::collect::kWavHeaderBytes;
using vz::collect::SampleFormat;
using vz::collect::wav_header;
using vz::collect::WavReader;
using vz::collect::write_audio_clip;
using vz::core::Json;
using vz::test::read_text;
using vz::test::TempDir;
using vz::test::write_text;

// Builds WAV files chunk by chunk.
struct WavBytes {
  std::string bytes{"RIFF\0\0\0\0WAVE", 12};  // the RIFF size is not read

  WavBytes& u16(std::uint16_t v) { return raw(&v, 2); }
  WavBytes& u32(std::uint32_t v) { return raw(&v, 4); }
  WavBytes& raw(const void* data, std::size_t n) {
    bytes.append(static_cast<const char*>(data), n);
    return *this;
  }
  WavBytes& text(std::string_view id) { return raw(id.data(), id.size()); }
  WavBytes& zeros(std::size_t n) {
    bytes.append(n, '\0');
    return *this;
  }
  WavBytes& fmt(std::uint16_t tag, std::uint16_t channels, std::uint32_t rate, std::uint16_t bits) {
    const std::uint16_t block = static_cast<std::uint16_t>(channels * bits / 8);
    return text("fmt ").u32(16).u16(tag).u16(channels).u32(rate).u32(rate * block).u16(block).u16(bits);
  }
  WavBytes& extensible(std::uint16_t sub_tag, std::uint16_t bits) {
    const std::uint16_t block = static_cast<std::uint16_t>(bits / 8);
    text("fmt ").u32(40).u16(0xFFFE).u16(1).u32(48000).u32(48000 * block).u16(block).u16(bits);
    u16(22).u16(bits).u32(4).u16(sub_tag);
    return zeros(14);
  }
  WavBytes& data(std::uint32_t declared) { return text("data").u32(declared); }
};

class WavTest : public testing::Test {
 protected:
  fs::path put(const std::string& name, const WavBytes& wav) {
    write_text(dir_.path() / name, wav.bytes);
    return dir_.path() / name;
  }
  TempDir dir_;
};

TEST_F(WavTest, HeaderLayout) {
  const auto h = wav_header(48000, 10);
  const std::string text(h.begin(), h.end());
  EXPECT_EQ(text.substr(0, 4), "RIFF");
  std::uint32_t riff, data, fact, rate, byte_rate;
  std::memcpy(&riff, &h[4], 4);
  std::memcpy(&rate, &h[24], 4);
  std::memcpy(&byte_rate, &h[28], 4);
  std::memcpy(&fact, &h[46], 4);
  std::memcpy(&data, &h[54], 4);
  EXPECT_EQ(text.substr(8, 8), "WAVEfmt ");
  EXPECT_EQ(text.substr(38, 4), "fact");
  EXPECT_EQ(text.substr(50, 4), "data");
  EXPECT_EQ(riff, 90u);
  EXPECT_EQ(rate, 48000u);
  EXPECT_EQ(byte_rate, 192000u);
  EXPECT_EQ(fact, 10u);
  EXPECT_EQ(data, 40u);
  // A count whose data size does not fit 32 bits.
  const auto big = wav_header(48000, 0x3FFFFFF2u);
  std::memcpy(&riff, &big[4], 4);
  std::memcpy(&data, &big[54], 4);
  std::memcpy(&fact, &big[46], 4);
  EXPECT_EQ(riff, 0xFFFFFFF7u);
  EXPECT_EQ(data, 0xFFFFFFC5u);
  EXPECT_EQ(fact, 0x3FFFFFF2u);
}

TEST_F(WavTest, ClipRoundTripsThroughTheReader) {
  const std::vector<float> samples = {0.0f, 0.5f, -0.25f, 1.0f, -1.0f};
  const fs::path wav = dir_.path() / "clips" / "a.wav";
  const fs::path side = dir_.path() / "clips" / "a.audio.json";
  ASSERT_TRUE(write_audio_clip(wav, 44100, samples, side, Json{{"sr", 44100}, {"seconds", 0.1}}));
  EXPECT_EQ(read_text(side), "{\n  \"sr\": 44100,\n  \"seconds\": 0.1\n}");
  EXPECT_EQ(fs::file_size(wav), kWavHeaderBytes + 20);
  auto reader = WavReader::open(wav);
  ASSERT_TRUE(reader) << reader.error().text;
  EXPECT_EQ(reader->frames, 5u);
  EXPECT_EQ(reader->sample_rate, 44100u);
  EXPECT_EQ(reader->channels, 1u);
  EXPECT_EQ(reader->format, SampleFormat::kF32);
  EXPECT_EQ(reader->data_offset, 58u);
  EXPECT_EQ(reader->read_mono(0, 100).value(), samples);
  EXPECT_EQ(reader->read_mono(3, 1).value(), std::vector<float>{1.0f});
  EXPECT_TRUE(reader->read_mono(9, 2).value().empty());
}

TEST_F(WavTest, FailedSideFileRemovesTheClip) {
  const fs::path wav = dir_.path() / "b.wav";
  const fs::path side = dir_.path() / "b.audio.json";
  fs::create_directory(side);  // the side file can't be written
  auto result = write_audio_clip(wav, 48000, std::vector<float>(10, 0.1f), side, Json::object());
  ASSERT_FALSE(result);
  EXPECT_FALSE(fs::exists(wav));
}

TEST_F(WavTest, UsableLengthRules) {
  struct Case {
    const char* name;
    WavBytes wav;
    std::uint64_t frames;
    std::uint64_t data_offset;
  };
  std::vector<Case> cases;
  {
    WavBytes w;  // header still says 0 bytes; 48000 silent samples behind it
    w.fmt(3, 1, 48000, 32).data(0).zeros(4 * 48000);
    cases.push_back({"stale header", w, 48000, 44});
  }
  {
    WavBytes w;  // 400 declared bytes, then a LIST chunk that fits in the file
    w.fmt(3, 1, 48000, 32).data(400).zeros(400).text("LIST").u32(10).zeros(10);
    cases.push_back({"LIST after data", w, 100, 44});
  }
  {
    WavBytes w;  // LIST whose declared size runs past the end: not a chunk, the header is stale
    w.fmt(3, 1, 48000, 32).data(400).zeros(400).text("LIST").u32(1000).zeros(10);
    cases.push_back({"implausible chunk after data", w, (400 + 18) / 4, 44});
  }
  {
    WavBytes w;  // an odd-sized chunk (with its pad byte) before fmt
    w.text("junk").u32(3).zeros(4).fmt(3, 1, 48000, 32).data(8).zeros(8);
    cases.push_back({"odd chunk before fmt", w, 2, 12 + 12 + 24 + 8});
  }
  {
    WavBytes w;  // cut short inside the data: the whole frames present
    w.fmt(1, 2, 48000, 16).data(4000).zeros(4 * 10 + 3);
    cases.push_back({"truncated data", w, 10, 44});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = put("case.wav", c.wav);
    auto reader = WavReader::open(file);
    ASSERT_TRUE(reader) << reader.error().text;
    EXPECT_EQ(reader->frames, c.frames);
    EXPECT_EQ(reader->data_offset, c.data_offset);
  }
}

TEST_F(WavTest, SampleFormatsReadAsMonoFloats) {
  struct Case {
    const char* name;
    WavBytes wav;
    SampleFormat format;
    std::vector<float> expected;
  };
  std::vector<Case> cases;
  {
    WavBytes w;  // stereo PCM16: left -32768 with a silent right channel reads -0.5
    w.fmt(1, 2, 48000, 16).data(8).u16(0x8000).u16(0).u16(16384).u16(16384);
    cases.push_back({"stereo 16-bit", w, SampleFormat::kI16, {-0.5f, 0.5f}});
  }
  {
    WavBytes w;
    const std::uint8_t samples[] = {0x00, 0x00, 0x80, 0xFF, 0xFF, 0x7F, 0x00, 0x00, 0xC0};
    w.fmt(1, 1, 48000, 24).data(9).raw(samples, 9).zeros(1);
    cases.push_back({"24-bit", w, SampleFormat::kI24, {-1.0f, 8388607.0f / 8388608.0f, -0.5f}});
  }
  {
    WavBytes w;
    w.fmt(1, 1, 48000, 32).data(8).u32(0x80000000u).u32(0x40000000u);
    cases.push_back({"32-bit integer", w, SampleFormat::kI32, {-1.0f, 0.5f}});
  }
  {
    WavBytes w;
    const float samples[] = {0.25f, -0.75f};
    w.extensible(3, 32).data(8).raw(samples, 8);
    cases.push_back({"extensible float", w, SampleFormat::kF32, {0.25f, -0.75f}});
  }
  {
    WavBytes w;
    w.extensible(1, 16).data(4).u16(0x4000).u16(0xC000);
    cases.push_back({"extensible PCM16", w, SampleFormat::kI16, {0.5f, -0.5f}});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto reader = WavReader::open(put("case.wav", c.wav));
    ASSERT_TRUE(reader) << reader.error().text;
    EXPECT_EQ(reader->format, c.format);
    auto samples = reader->read_mono(0, 1000);
    ASSERT_TRUE(samples) << samples.error().text;
    EXPECT_EQ(*samples, c.expected);
  }
}

TEST_F(WavTest, RefusedFilesSayWhy) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string text;  // after "<path>: "
  };
  auto wav = [](auto build) {
    WavBytes w;
    build(w);
    return w.bytes;
  };
  const Case cases[] = {
      {"not RIFF", std::string("RIFX\0\0\0\0WAVEmore", 16), "not a WAV file"},
      {"shorter than 20", std::string("RIFF\0\0\0\0WAVEfmt", 15), "no data chunk"},
      {"no data chunk", wav([](WavBytes& w) { w.fmt(3, 1, 48000, 32); }), "no data chunk"},
      {"short fmt", wav([](WavBytes& w) { w.text("fmt ").u32(14).zeros(14).data(0); }), "short fmt chunk"},
      {"data before fmt", wav([](WavBytes& w) { w.data(4).zeros(4); }), "data before fmt"},
      {"8-bit", wav([](WavBytes& w) { w.fmt(1, 1, 8000, 8).data(4).zeros(4); }), "format 1 at 8 bits isn't read here"},
      {"64-bit float", wav([](WavBytes& w) { w.fmt(3, 1, 8000, 64).data(8).zeros(8); }),
       "format 3 at 64 bits isn't read here"},
      {"no channels", wav([](WavBytes& w) { w.fmt(3, 0, 48000, 32).data(4).zeros(4); }), "0 channels at 48000 Hz"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = dir_.path() / "bad.wav";
    write_text(file, c.bytes);
    auto reader = WavReader::open(file);
    ASSERT_FALSE(reader);
    EXPECT_EQ(reader.error().text, file.string() + ": " + c.text);
  }
  write_text(dir_.path() / "tiny.wav", "RIFF");
  EXPECT_EQ(WavReader::open(dir_.path() / "tiny.wav").error().text, "failed to fill whole buffer");
  EXPECT_EQ(WavReader::open(dir_.path() / "missing.wav").error().code, std::errc::no_such_file_or_directory);
}

TEST_F(WavTest, HugeDeclaredSizesAllocateNothingBeyondTheFile) {
  WavBytes w;
  w.text("fmt ").u32(0xFFFFFFF0u).u16(3).u16(1).u32(48000).u32(192000).u16(4).u16(32).zeros(24);
  auto reader = WavReader::open(put("huge.wav", w));
  ASSERT_FALSE(reader);
  EXPECT_TRUE(reader.error().text.ends_with("no data chunk"));
  WavBytes v;
  v.fmt(3, 1, 48000, 32).data(0xFFFFFFF0u).zeros(8);
  auto stale = WavReader::open(put("big_data.wav", v));
  ASSERT_TRUE(stale);
  EXPECT_EQ(stale->frames, 2u);
  EXPECT_EQ(stale->read_mono(0, std::uint64_t(1) << 62).value().size(), 2u);
}

}  // namespace
