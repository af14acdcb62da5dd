#pragma once
// Media helpers for the recorder tests: frames that carry their index as a barcode, and ffprobe.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace vz::collect::test {

// A width x height RGBA frame whose index (16 bits) is drawn as 16 vertical bands, black for 0
// and white for 1, most significant bit on the left. Survives H.264 at any sensible bit rate.
std::vector<std::uint8_t> barcode_frame(std::uint32_t width, std::uint32_t height, std::uint32_t index);

// Reads the barcodes of every decoded frame of a video file (ffmpeg, grey raw video).
std::vector<std::uint32_t> read_barcodes(const std::filesystem::path& video, std::uint32_t width, std::uint32_t height);

// The non-empty lines of a text.
std::vector<std::string> lines_of(const std::string& text);

// Runs ffprobe with `args` before the file and returns its standard output ("" on failure).
std::string ffprobe(const std::vector<std::string>& args, const std::filesystem::path& file);

// What ffmpeg reports while decoding the whole file ("ffmpeg -v error -i file -f null -"): empty
// for a file that decodes cleanly.
std::string decode_errors(const std::filesystem::path& video);

// The number of frames that ffprobe decodes from the first video stream; -1 when it can't.
long decoded_frames(const std::filesystem::path& video);

}  // namespace vz::collect::test
