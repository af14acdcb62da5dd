// The capture backend over V4L2 device nodes: enumeration by QUERYCAP, formats from the
// ENUM_FMT / FRAMESIZES / FRAMEINTERVALS tables, and an mmap streaming thread per open device.
#include <fcntl.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <thread>
#include <utility>

#include "vz/capture/capture.h"
#include "vz/capture/v4l2.h"
#include "vz/core/log.h"
#include "vz/core/thread.h"
#include "vz/core/unique_fd.h"

namespace vz::capture {

namespace {

int xioctl(int fd, unsigned long request, void* arg) {
  int result;
  do {
    result = ::ioctl(fd, request, arg);
  } while (result < 0 && errno == EINTR);
  return result;
}

std::string text_of(const uint8_t* bytes, std::size_t size) {
  const auto* chars = reinterpret_cast<const char*>(bytes);
  return std::string(chars, strnlen(chars, size));
}

struct Node {
  std::string path;
  DeviceInfo info;
};

// Capture nodes in /dev/video<N> order, with the id from /dev/v4l/by-id when a link names them.
std::vector<Node> capture_nodes() {
  namespace fs = std::filesystem;
  std::vector<std::pair<int, std::string>> paths;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/dev", error)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with("video") || name.size() == 5) continue;
    const std::string digits = name.substr(5);
    if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
    paths.emplace_back(std::stoi(digits), entry.path().string());
  }
  std::sort(paths.begin(), paths.end());
  std::vector<std::pair<std::string, std::string>> by_id;  // (canonical node, link name)
  for (const auto& entry : fs::directory_iterator("/dev/v4l/by-id", error)) {
    std::error_code link_error;
    const fs::path target = fs::canonical(entry.path(), link_error);
    if (!link_error) by_id.emplace_back(target.string(), entry.path().filename().string());
  }
  std::vector<Node> nodes;
  for (const auto& [number, path] : paths) {
    core::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd) continue;
    v4l2_capability caps{};
    if (xioctl(fd.get(), VIDIOC_QUERYCAP, &caps) < 0) continue;
    const uint32_t device_caps = (caps.capabilities & V4L2_CAP_DEVICE_CAPS) ? caps.device_caps : caps.capabilities;
    if (!(device_caps & V4L2_CAP_VIDEO_CAPTURE) || !(device_caps & V4L2_CAP_STREAMING)) continue;
    const std::string card = text_of(caps.card, sizeof caps.card);
    const std::string bus = text_of(caps.bus_info, sizeof caps.bus_info);
    const std::string driver = text_of(caps.driver, sizeof caps.driver);
    Node node;
    node.path = path;
    node.info.name = card;
    node.info.id = bus + " " + card;
    std::error_code canonical_error;
    const std::string canonical = fs::canonical(path, canonical_error).string();
    for (const auto& [target, link] : by_id) {
      if (target == canonical) {
        node.info.id = link;
        break;
      }
    }
    node.info.is_virtual = is_loopback_driver(driver, bus);
    nodes.push_back(std::move(node));
  }
  return nodes;
}

std::optional<std::string> node_path(const std::string& id) {
  for (Node& node : capture_nodes()) {
    if (node.info.id == id) return node.path;
  }
  return std::nullopt;
}

class V4l2Stream final : public Stream {
 public:
  struct Buffer {
    void* start = MAP_FAILED;
    std::size_t length = 0;
  };

  V4l2Stream(core::UniqueFd fd, std::vector<Buffer> buffers, v4l2_pix_format format, FrameCallback on_frame)
      : fd_(std::move(fd)), buffers_(std::move(buffers)), format_(format), on_frame_(std::move(on_frame)) {
    // The capture queue's name, cut to what the system keeps.
    thread_ = core::start_named_thread(std::string(kCaptureThreadName.substr(0, core::kMaxThreadNameBytes)),
                                       [this](std::stop_token) { run(); });
  }

  ~V4l2Stream() override {
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
    v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    xioctl(fd_.get(), VIDIOC_STREAMOFF, &type);
    for (Buffer& buffer : buffers_) {
      if (buffer.start != MAP_FAILED) ::munmap(buffer.start, buffer.length);
    }
  }

  bool interrupted() override { return failed_.load(); }

 private:
  void run() {
    while (!stop_.load()) {
      pollfd waiting{fd_.get(), POLLIN, 0};
      const int ready = ::poll(&waiting, 1, 100);
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0 || (waiting.revents & (POLLERR | POLLHUP | POLLNVAL))) {
        failed_.store(true);
        return;
      }
      if (ready == 0) continue;
      v4l2_buffer buffer{};
      buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
      buffer.memory = V4L2_MEMORY_MMAP;
      if (xioctl(fd_.get(), VIDIOC_DQBUF, &buffer) < 0) {
        if (errno == EAGAIN) continue;
        failed_.store(true);  // ENODEV: unplugged
        return;
      }
      timespec now{};
      clock_gettime(CLOCK_MONOTONIC, &now);
      if (buffer.index < buffers_.size() && !(buffer.flags & V4L2_BUF_FLAG_ERROR)) {
        RawFrame frame;
        frame.format = pixel_format_of(format_.pixelformat);
        frame.width = format_.width;
        frame.height = format_.height;
        frame.bytes_per_line = format_.bytesperline;
        const std::size_t used = std::min<std::size_t>(buffer.bytesused, buffers_[buffer.index].length);
        frame.data = {static_cast<const uint8_t*>(buffers_[buffer.index].start), used};
        frame.host_now_s = static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
        if ((buffer.flags & V4L2_BUF_FLAG_TIMESTAMP_MASK) == V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC) {
          frame.pts_s = static_cast<double>(buffer.timestamp.tv_sec) +
                        static_cast<double>(buffer.timestamp.tv_usec) / 1e6;
        }
        try {
          on_frame_(frame);
        } catch (...) {
          core::log_line(core::kEngineLog, "a capture callback failed");
        }
      }
      if (xioctl(fd_.get(), VIDIOC_QBUF, &buffer) < 0) {
        failed_.store(true);
        return;
      }
    }
  }

  core::UniqueFd fd_;
  std::vector<Buffer> buffers_;
  v4l2_pix_format format_;
  FrameCallback on_frame_;
  std::atomic<bool> stop_ = false;
  std::atomic<bool> failed_ = false;
  std::jthread thread_;
};

class V4l2Backend final : public Backend {
 public:
  std::vector<DeviceInfo> devices() override {
    std::vector<DeviceInfo> out;
    for (Node& node : capture_nodes()) out.push_back(std::move(node.info));
    return out;
  }

  std::optional<std::string> system_default() override {
    auto nodes = capture_nodes();
    if (nodes.empty()) return std::nullopt;
    return nodes.front().info.id;
  }

  Authorization authorization() override {
    bool any_denied = false;
    for (const Node& node : capture_nodes()) {
      core::UniqueFd fd(::open(node.path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
      if (fd) return Authorization::kAuthorized;
      if (errno == EACCES || errno == EPERM) any_denied = true;
    }
    return any_denied ? Authorization::kDenied : Authorization::kAuthorized;
  }

  // Device permissions are not something to ask for at run time here.
  void request_access(std::function<void(bool)> done) override { done(false); }

  std::vector<Format> formats(const std::string& id) override {
    auto path = node_path(id);
    if (!path) return {};
    core::UniqueFd fd(::open(path->c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd) return {};
    return enumerate_formats(fd.get());
  }

  DeviceState state(const std::string& id) override {
    DeviceState state;
    auto path = node_path(id);
    state.connected = path.has_value();
    if (path) {
      core::UniqueFd fd(::open(path->c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
      if (!fd && errno == EBUSY) state.in_use_by_other = true;
    }
    return state;
  }

  std::expected<std::unique_ptr<Stream>, OpenError> open(const std::string& id,
                                                         const std::optional<StreamRequest>& request,
                                                         FrameCallback on_frame) override {
    const OpenError refused{OpenErrorKind::kFailed, "can't add the video output"};
    auto path = node_path(id);
    if (!path) return std::unexpected(OpenError{OpenErrorKind::kNoDevice, {}});
    core::UniqueFd fd(::open(path->c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
    if (!fd) return std::unexpected(open_error(errno));

    v4l2_format format{};
    format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (request) {
      format.fmt.pix.width = request->format.width;
      format.fmt.pix.height = request->format.height;
      format.fmt.pix.pixelformat = fourcc_of(request->format.pixel_format);
      format.fmt.pix.field = V4L2_FIELD_NONE;
      if (xioctl(fd.get(), VIDIOC_S_FMT, &format) < 0) {
        if (errno == EBUSY) return std::unexpected(OpenError{OpenErrorKind::kBusy, {}});
        return std::unexpected(refused);
      }
      v4l2_streamparm parm{};
      parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
      parm.parm.capture.timeperframe.numerator = static_cast<uint32_t>(request->frame_duration.value);
      parm.parm.capture.timeperframe.denominator = static_cast<uint32_t>(request->frame_duration.timescale);
      xioctl(fd.get(), VIDIOC_S_PARM, &parm);  // a driver without rate control keeps its own
    }
    if (xioctl(fd.get(), VIDIOC_G_FMT, &format) < 0) return std::unexpected(refused);
    if (pixel_format_of(format.fmt.pix.pixelformat) == PixelFormat::kOther) return std::unexpected(refused);

    v4l2_requestbuffers buffers_request{};
    buffers_request.count = 4;
    buffers_request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    buffers_request.memory = V4L2_MEMORY_MMAP;
    if (xioctl(fd.get(), VIDIOC_REQBUFS, &buffers_request) < 0 || buffers_request.count == 0) {
      if (errno == EBUSY) return std::unexpected(OpenError{OpenErrorKind::kBusy, {}});
      return std::unexpected(refused);
    }
    std::vector<V4l2Stream::Buffer> buffers(buffers_request.count);
    auto unmap = [&] {
      for (auto& b : buffers) {
        if (b.start != MAP_FAILED) ::munmap(b.start, b.length);
      }
    };
    for (uint32_t i = 0; i < buffers_request.count; ++i) {
      v4l2_buffer buffer{};
      buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
      buffer.memory = V4L2_MEMORY_MMAP;
      buffer.index = i;
      if (xioctl(fd.get(), VIDIOC_QUERYBUF, &buffer) < 0) {
        unmap();
        return std::unexpected(refused);
      }
      buffers[i].length = buffer.length;
      buffers[i].start = ::mmap(nullptr, buffer.length, PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), buffer.m.offset);
      if (buffers[i].start == MAP_FAILED || xioctl(fd.get(), VIDIOC_QBUF, &buffer) < 0) {
        unmap();
        return std::unexpected(refused);
      }
    }
    v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (xioctl(fd.get(), VIDIOC_STREAMON, &type) < 0) {
      const int error = errno;
      unmap();
      return std::unexpected(error == EBUSY ? OpenError{OpenErrorKind::kBusy, {}} : refused);
    }
    return std::make_unique<V4l2Stream>(std::move(fd), std::move(buffers), format.fmt.pix, std::move(on_frame));
  }
};

}  // namespace

bool is_loopback_driver(std::string_view driver, std::string_view bus_info) {
  return driver == "v4l2 loopback" || driver == "v4l2loopback" || bus_info.starts_with("platform:v4l2loopback");
}

PixelFormat pixel_format_of(uint32_t fourcc) {
  switch (fourcc) {
    case V4L2_PIX_FMT_YUYV: return PixelFormat::kYuyv;
    case V4L2_PIX_FMT_NV12: return PixelFormat::kNv12;
    case V4L2_PIX_FMT_MJPEG: return PixelFormat::kMjpeg;
    case V4L2_PIX_FMT_ABGR32: return PixelFormat::kBgra;  // bytes B, G, R, A in memory
    default: return PixelFormat::kOther;
  }
}

uint32_t fourcc_of(PixelFormat format) {
  switch (format) {
    case PixelFormat::kYuyv: return V4L2_PIX_FMT_YUYV;
    case PixelFormat::kNv12: return V4L2_PIX_FMT_NV12;
    case PixelFormat::kMjpeg: return V4L2_PIX_FMT_MJPEG;
    case PixelFormat::kBgra: return V4L2_PIX_FMT_ABGR32;
    default: return 0;
  }
}

RateRange rate_range_of(uint32_t min_numerator, uint32_t min_denominator, uint32_t max_numerator,
                        uint32_t max_denominator) {
  // The shortest interval gives the highest rate.
  RateRange range;
  range.min_frame_duration = {min_numerator, static_cast<int32_t>(min_denominator)};
  range.max_frame_duration = {max_numerator, static_cast<int32_t>(max_denominator)};
  range.max_rate = min_numerator == 0 ? 0 : static_cast<double>(min_denominator) / min_numerator;
  range.min_rate = max_numerator == 0 ? 0 : static_cast<double>(max_denominator) / max_numerator;
  return range;
}

OpenError open_error(int error) {
  if (error == ENODEV || error == ENOENT || error == ENXIO) return {OpenErrorKind::kNoDevice, {}};
  if (error == EBUSY) return {OpenErrorKind::kBusy, {}};
  return {OpenErrorKind::kFailed, std::system_category().message(error)};
}

std::vector<Format> enumerate_formats(int fd) {
  std::vector<Format> out;
  v4l2_fmtdesc description{};
  description.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  for (description.index = 0; xioctl(fd, VIDIOC_ENUM_FMT, &description) == 0; ++description.index) {
    const PixelFormat pixel_format = pixel_format_of(description.pixelformat);
    if (pixel_format == PixelFormat::kOther) continue;
    std::vector<std::pair<uint32_t, uint32_t>> sizes;
    v4l2_frmsizeenum size{};
    size.pixel_format = description.pixelformat;
    for (size.index = 0; xioctl(fd, VIDIOC_ENUM_FRAMESIZES, &size) == 0; ++size.index) {
      if (size.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
        sizes.emplace_back(size.discrete.width, size.discrete.height);
      } else {  // stepwise or continuous: offer both ends
        sizes.emplace_back(size.stepwise.max_width, size.stepwise.max_height);
        sizes.emplace_back(size.stepwise.min_width, size.stepwise.min_height);
        break;
      }
    }
    for (const auto& [width, height] : sizes) {
      Format format{pixel_format, width, height, {}};
      v4l2_frmivalenum interval{};
      interval.pixel_format = description.pixelformat;
      interval.width = width;
      interval.height = height;
      for (interval.index = 0; xioctl(fd, VIDIOC_ENUM_FRAMEINTERVALS, &interval) == 0; ++interval.index) {
        if (interval.type == V4L2_FRMIVAL_TYPE_DISCRETE) {
          const auto& d = interval.discrete;
          if (d.numerator != 0 && d.denominator != 0) {
            format.ranges.push_back(rate_range_of(d.numerator, d.denominator, d.numerator, d.denominator));
          }
        } else {
          const auto& s = interval.stepwise;
          if (s.min.numerator != 0 && s.max.numerator != 0) {
            format.ranges.push_back(
                rate_range_of(s.min.numerator, s.min.denominator, s.max.numerator, s.max.denominator));
          }
          break;
        }
      }
      out.push_back(std::move(format));
    }
  }
  return out;
}

std::shared_ptr<Backend> make_v4l2_backend() { return std::make_shared<V4l2Backend>(); }

}  // namespace vz::capture
