// The real video devices behind LoopbackOutput: names from sysfs (no device is opened to learn
// its name), and the V4L2 output calls on the one device that carries our label.
#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <utility>

#include "vz/camera/loopback_output.h"
#include "vz/core/unique_fd.h"

namespace vz::camera {

namespace {

// Writes a frame laid out as packed_view does, whole: the device takes one frame per write.
std::expected<void, int> write_frame_to(int fd, const ImageView& image) {
  const std::uint8_t* data = image.planes[0];
  std::size_t size = packed_size(image.format());
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    if (n == 0) return std::unexpected(EIO);
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return {};
}

class V4l2Output final : public LoopbackDevice {
 public:
  explicit V4l2Output(core::UniqueFd fd) : fd_(std::move(fd)) {}

  std::expected<void, int> set_format(const CameraFormat& format) override {
    // BGRA bytes in memory are V4L2's ABGR32; older loopback modules know them as BGR32.
    const bool nv12 = format.pixelFormat == kPixel420v;
    static constexpr std::uint32_t kBgra[] = {V4L2_PIX_FMT_ABGR32, V4L2_PIX_FMT_BGR32};
    static constexpr std::uint32_t kNv12[] = {V4L2_PIX_FMT_NV12};
    for (std::uint32_t pixel : nv12 ? std::span<const std::uint32_t>(kNv12) : std::span<const std::uint32_t>(kBgra)) {
      v4l2_format f{};
      f.type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
      f.fmt.pix.width = static_cast<std::uint32_t>(format.width);
      f.fmt.pix.height = static_cast<std::uint32_t>(format.height);
      f.fmt.pix.pixelformat = pixel;
      f.fmt.pix.field = V4L2_FIELD_NONE;
      f.fmt.pix.bytesperline = static_cast<std::uint32_t>(nv12 ? format.width : format.width * 4);
      f.fmt.pix.sizeimage = static_cast<std::uint32_t>(packed_size(format));
      f.fmt.pix.colorspace = nv12 ? V4L2_COLORSPACE_REC709 : V4L2_COLORSPACE_SRGB;
      if (ioctl(fd_.get(), VIDIOC_S_FMT, &f) != 0) {
        if (errno == EINVAL) continue;
        return std::unexpected(errno);
      }
      // The driver may have adjusted what it was asked: only exactly our layout will do.
      if (f.fmt.pix.pixelformat == pixel && f.fmt.pix.width == static_cast<std::uint32_t>(format.width) &&
          f.fmt.pix.height == static_cast<std::uint32_t>(format.height)) {
        frame_size_ = packed_size(format);
        return {};
      }
    }
    return std::unexpected(EINVAL);
  }

  std::expected<void, int> write_frame(const ImageView& image) override {
    const std::size_t size = packed_size(image.format());
    if (size != frame_size_) return std::unexpected(EINVAL);
    return write_frame_to(fd_.get(), image);
  }

 private:
  core::UniqueFd fd_;
  std::size_t frame_size_ = 0;
};

class SystemVideoDevices final : public VideoDevices {
 public:
  std::vector<Entry> list() override {
    std::vector<Entry> entries;
    std::error_code error;
    for (const auto& item : std::filesystem::directory_iterator("/sys/class/video4linux", error)) {
      const std::string node = item.path().filename().string();
      if (!node.starts_with("video")) continue;
      std::ifstream in(item.path() / "name");
      std::string name;
      std::getline(in, name);
      entries.push_back(Entry{"/dev/" + node, name});
    }
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.path < b.path; });
    return entries;
  }

  std::expected<std::unique_ptr<LoopbackDevice>, std::string> open(const std::string& path) override {
    // Non-blocking: the camera's one thread must never wait for the device.
    core::UniqueFd fd(::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
    if (!fd) return std::unexpected(std::string("can't open it (") + std::strerror(errno) + ")");
    v4l2_capability capability{};
    if (ioctl(fd.get(), VIDIOC_QUERYCAP, &capability) != 0) {
      return std::unexpected(std::string("not a V4L2 device (") + std::strerror(errno) + ")");
    }
    const std::uint32_t caps = (capability.capabilities & V4L2_CAP_DEVICE_CAPS) != 0 ? capability.device_caps
                                                                                     : capability.capabilities;
    const std::string card(reinterpret_cast<const char*>(capability.card),
                           strnlen(reinterpret_cast<const char*>(capability.card), sizeof(capability.card)));
    if (card != kCameraName || (caps & V4L2_CAP_VIDEO_OUTPUT) == 0) {
      return std::unexpected("not a loopback output labelled " + std::string(kCameraName));
    }
    return std::make_unique<V4l2Output>(std::move(fd));
  }
};

}  // namespace

std::unique_ptr<VideoDevices> system_video_devices() { return std::make_unique<SystemVideoDevices>(); }

}  // namespace vz::camera
