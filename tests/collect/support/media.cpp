#include "media.h"

#include <gtest/gtest.h>

#include <sstream>

#include "vz/core/process.h"

namespace vz::collect::test {

std::vector<std::uint8_t> barcode_frame(std::uint32_t width, std::uint32_t height, std::uint32_t index) {
  std::vector<std::uint8_t> rgba(4 * std::size_t(width) * height);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      const std::uint32_t bit = 15 - x * 16 / width;
      const std::uint8_t v = (index >> bit) & 1 ? 255 : 0;
      std::uint8_t* p = &rgba[4 * (std::size_t(y) * width + x)];
      p[0] = p[1] = p[2] = v;
      p[3] = 255;
    }
  }
  return rgba;
}

std::vector<std::uint32_t> read_barcodes(const std::filesystem::path& video, std::uint32_t width,
                                         std::uint32_t height) {
  auto run = core::run_capture({"ffmpeg", "-v", "error", "-i", video.string(), "-f", "rawvideo", "-pix_fmt", "gray",
                                "-vsync", "passthrough", "-"});
  std::vector<std::uint32_t> codes;
  if (!run || !run->status.success()) {
    ADD_FAILURE() << "ffmpeg failed: " << (run ? run->err : run.error().detail);
    return codes;
  }
  const std::size_t frame_bytes = std::size_t(width) * height;
  for (std::size_t at = 0; at + frame_bytes <= run->out.size(); at += frame_bytes) {
    std::uint32_t code = 0;
    for (std::uint32_t bit = 0; bit < 16; ++bit) {
      const std::uint32_t x = (2 * bit + 1) * width / 32;  // band centre
      const auto v = static_cast<std::uint8_t>(run->out[at + (height / 2) * width + x]);
      code = (code << 1) | (v > 128 ? 1u : 0u);
    }
    codes.push_back(code);
  }
  return codes;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) out.push_back(line);
  }
  return out;
}

std::string ffprobe(const std::vector<std::string>& args, const std::filesystem::path& file) {
  std::vector<std::string> argv = {"ffprobe", "-v", "error"};
  argv.insert(argv.end(), args.begin(), args.end());
  argv.push_back(file.string());
  auto run = core::run_capture(argv);
  if (!run || !run->status.success()) {
    ADD_FAILURE() << "ffprobe failed: " << (run ? run->err : run.error().detail);
    return "";
  }
  return run->out;
}

std::string decode_errors(const std::filesystem::path& video) {
  auto run = core::run_capture({"ffmpeg", "-nostdin", "-v", "error", "-i", video.string(), "-f", "null", "-"});
  if (!run) return "ffmpeg didn't run: " + run.error().detail;
  std::string said = run->out + run->err;
  if (!run->status.success() && said.empty()) said = "ffmpeg failed without a message";
  return said;
}

long decoded_frames(const std::filesystem::path& video) {
  const std::string out = ffprobe(
      {"-count_frames", "-select_streams", "v:0", "-show_entries", "stream=nb_read_frames", "-of", "csv=p=0"}, video);
  try {
    return out.empty() ? -1 : std::stol(out);
  } catch (const std::exception&) {
    return -1;
  }
}

}  // namespace vz::collect::test
