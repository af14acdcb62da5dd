// v4l2-list: lists V4L2 capture devices by opening /dev/video0 … /dev/video15, as call programs
// find cameras, and prints for each that opens its card name and formats:
//
//   device /dev/video0 card=Vesmor Camera
//   format AR24 1920x1080
//
// Meant to run under pw-v4l2, whose devices exist only for the program's open() calls (no
// device files, so tools that stat /dev first find nothing). Exits 0 when any device was listed.
#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

std::string fourcc_text(std::uint32_t code) {
  std::string text(4, ' ');
  for (int i = 0; i < 4; ++i) text[static_cast<std::size_t>(i)] = static_cast<char>((code >> (8 * i)) & 0xFF);
  return text;
}

void list_formats(int fd) {
  for (std::uint32_t index = 0;; ++index) {
    v4l2_fmtdesc format{};
    format.index = index;
    format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (ioctl(fd, VIDIOC_ENUM_FMT, &format) != 0) return;
    for (std::uint32_t size_index = 0;; ++size_index) {
      v4l2_frmsizeenum size{};
      size.index = size_index;
      size.pixel_format = format.pixelformat;
      if (ioctl(fd, VIDIOC_ENUM_FRAMESIZES, &size) != 0) break;
      if (size.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
        std::printf("format %s %ux%u\n", fourcc_text(format.pixelformat).c_str(), size.discrete.width,
                    size.discrete.height);
      } else {
        std::printf("format %s %ux%u-%ux%u\n", fourcc_text(format.pixelformat).c_str(), size.stepwise.min_width,
                    size.stepwise.min_height, size.stepwise.max_width, size.stepwise.max_height);
        break;
      }
    }
  }
}

}  // namespace

int main() {
  bool listed = false;
  for (int n = 0; n < 16; ++n) {
    const std::string path = "/dev/video" + std::to_string(n);
    const int fd = open(path.c_str(), O_RDWR | O_NONBLOCK);
    if (fd < 0) continue;
    v4l2_capability capability{};
    if (ioctl(fd, VIDIOC_QUERYCAP, &capability) == 0) {
      std::printf("device %s card=%s\n", path.c_str(), reinterpret_cast<const char*>(capability.card));
      list_formats(fd);
      listed = true;
    }
    close(fd);
  }
  std::fflush(stdout);
  return listed ? 0 : 1;
}
