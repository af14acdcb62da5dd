#include "vz/eyetrain/video_frames.h"

#include "vz/collect/media/video_reader.h"

namespace vz::eyetrain {

std::expected<std::uint64_t, std::string> decode_video_frames(const std::filesystem::path& path,
                                                              const VideoFrameCallback& callback) {
  auto reader = collect::VideoReader::open(path);
  if (!reader) return std::unexpected(std::move(reader.error()));
  auto failed = [&](const std::string& why) { return std::unexpected("reading " + path.string() + ": " + why); };
  collect::RgbPicture picture;  // one buffer for the whole file
  std::uint64_t count = 0;
  while (true) {
    auto next = reader->next();
    if (!next) return failed(next.error());
    if (!*next) break;
    if (auto converted = reader->rgb_into(picture); !converted) return failed(converted.error());
    if (picture.width == 0 || picture.height == 0) continue;
    ++count;
    if (!callback(**next, picture.width, picture.height, picture.pixels)) break;
  }
  return count;
}

}  // namespace vz::eyetrain
