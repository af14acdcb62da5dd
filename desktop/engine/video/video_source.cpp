#include "vz/engine/video_source.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <limits>
#include <system_error>
#include <vector>

#include "vz/core/log.h"
#include "vz/core/utf8_text.h"

namespace vz::engine {

namespace {

constexpr std::size_t kMaxProbeOutputBytes = 64 * 1024;
constexpr std::string_view kVideoStream = "V:0";

std::string_view trim(std::string_view text) {
  constexpr std::string_view kSpace = " \t\r\n\v\f";
  const auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(kSpace);
  return text.substr(first, last - first + 1);
}

std::expected<uint64_t, std::string> parse_unsigned(std::string_view field) {
  if (!field.empty() && field.front() == '+') field.remove_prefix(1);
  if (field.empty()) return std::unexpected("cannot parse integer from empty string");
  uint64_t value = 0;
  for (char c : field) {
    if (c < '0' || c > '9') return std::unexpected("invalid digit found in string");
    if (value > (std::numeric_limits<uint64_t>::max() - static_cast<uint64_t>(c - '0')) / 10) {
      return std::unexpected("number too large to fit in target type");
    }
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  return value;
}

std::expected<double, std::string> parse_float(std::string_view field) {
  if (field.empty()) return std::unexpected("cannot parse float from empty string");
  bool negative = false;
  if (field.front() == '+' || field.front() == '-') {
    negative = field.front() == '-';
    field.remove_prefix(1);
  }
  double value = 0;
  const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value);
  if (field.empty() || error == std::errc::invalid_argument || end != field.data() + field.size() ||
      field.front() == '+' || field.front() == '-') {
    return std::unexpected("invalid float literal");
  }
  if (error == std::errc::result_out_of_range) {
    // Too large reads as infinity, too small as zero, as a float literal would.
    value = std::abs(value) < 1 ? 0.0 : std::numeric_limits<double>::infinity();
  }
  return negative ? -value : value;
}

std::string fps_text(double fps) {
  char buffer[64];
  const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, fps);
  if (error != std::errc()) return "?";
  std::string text(buffer, end);
  if (text == "inf") return "inf";
  if (text == "-inf") return "-inf";
  if (text == "nan" || text == "-nan") return "NaN";
  return text;
}

// The rotation field of the probe (degrees, present when the file asks for one): true for a
// quarter turn either way, after which the frames come out with width and height swapped.
// Anything that is not a number is no rotation.
bool is_quarter_turn(std::string_view field) {
  auto degrees = parse_float(trim(field));
  if (!degrees || !std::isfinite(*degrees)) return false;
  const long quarter_turns = std::lround(*degrees / 90.0);
  return quarter_turns % 2 != 0;
}

}  // namespace

std::expected<VideoProbe, std::string> parse_probe(std::string_view path, bool exited_ok, std::string_view out,
                                                   std::string_view err) {
  const std::string name(path);
  if (!exited_ok) return std::unexpected("ffprobe " + name + ": " + std::string(trim(vz::core::lossy_utf8(err))));
  const std::string text = vz::core::lossy_utf8(out);
  std::string_view rest = text;
  std::string_view line;
  bool found = false;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    std::string_view raw = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    if (end != std::string_view::npos && !raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
    if (!trim(raw).empty()) {
      line = raw;
      found = true;
      break;
    }
  }
  if (!found) return std::unexpected("no video stream in " + name);

  std::vector<std::string_view> fields;
  std::string_view fields_text = trim(line);
  for (;;) {
    const auto comma = fields_text.find(',');
    fields.push_back(fields_text.substr(0, comma));
    if (comma == std::string_view::npos) break;
    fields_text.remove_prefix(comma + 1);
  }
  if (fields.size() < 3) return std::unexpected("ffprobe " + name + ": unexpected output " + core::debug_quoted(line));

  auto width = parse_unsigned(fields[0]);
  if (!width) return std::unexpected(width.error());
  auto height = parse_unsigned(fields[1]);
  if (!height) return std::unexpected(height.error());
  std::string_view rate = fields[2];
  const auto slash = rate.find('/');
  auto numerator = parse_float(rate.substr(0, slash));
  if (!numerator) return std::unexpected(numerator.error());
  auto denominator = slash == std::string_view::npos ? std::expected<double, std::string>(1.0)
                                                     : parse_float(rate.substr(slash + 1));
  if (!denominator) return std::unexpected(denominator.error());
  const double fps = *numerator / *denominator;
  if (fields.size() > 3 && is_quarter_turn(fields[3])) std::swap(*width, *height);

  // A size past the cap would make the reader allocate whatever the file claims.
  const bool size_ok = *width > 0 && *height > 0 && *width <= kMaxVideoSide && *height <= kMaxVideoSide &&
                       *width * *height <= kMaxVideoPixels;
  if (!size_ok || !std::isfinite(fps) || !(fps > 0)) {
    return std::unexpected("ffprobe " + name + ": " + std::to_string(*width) + "x" + std::to_string(*height) + " at " +
                           fps_text(fps) + " fps");
  }
  return VideoProbe{*width, *height, fps};
}

std::expected<std::filesystem::path, std::string> video_file(std::string_view path) {
  std::error_code error;
  const std::filesystem::path given(path);
  std::filesystem::path canonical = std::filesystem::canonical(given, error);
  if (error || !std::filesystem::is_regular_file(canonical, error) || error) {
    return std::unexpected("no video file at " + std::string(path));
  }
  return canonical;
}

void ffmpeg_frame_reader(VideoQueue& queue, uint64_t width, uint64_t height, int fd) {
  const uint64_t frame_bytes = width * height * 3;  // both sides are capped, so this cannot wrap
  for (uint64_t number = 0;; ++number) {
    std::vector<uint8_t> pixels(frame_bytes, 0);
    uint64_t filled = 0;
    while (filled < frame_bytes) {
      const std::size_t want = static_cast<std::size_t>(std::min<uint64_t>(frame_bytes - filled, INT_MAX));
      const ssize_t got = ::read(fd, pixels.data() + filled, want);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {  // end of file or a read error: the partial frame is dropped
        queue.close();
        return;
      }
      filled += static_cast<uint64_t>(got);
    }
    CapturedFrame frame{Frame(std::move(pixels), width, height, 3), std::chrono::steady_clock::now(), number, 0.0};
    if (!queue.push_when_room(std::move(frame), kVideoQueueFrames)) return;  // stopped
  }
}

VideoSource::VideoSource(core::Child child, std::shared_ptr<VideoQueue> queue, core::Thread reader)
    : child_(std::move(child)), queue_(std::move(queue)), reader_(std::move(reader)) {}

VideoSource::~VideoSource() {
  if (!queue_) return;  // moved from
  queue_->close();
  // Killing ffmpeg closes the pipe, so a reader blocked in read() returns before the join.
  (void)child_.kill_and_wait(SIGKILL, std::chrono::milliseconds(0));
  if (reader_.joinable()) reader_.join();
}

std::expected<std::unique_ptr<VideoSource>, std::string> open_video(std::string_view path,
                                                                    std::chrono::milliseconds probe_limit) {
  auto file = video_file(path);
  if (!file) return std::unexpected(file.error());
  const std::string input = "file:" + file->string();

  core::CaptureLimits limits;
  limits.max_output_bytes = kMaxProbeOutputBytes;
  limits.time_limit = probe_limit;
  // "V:0" is the first video stream that is not a cover picture; ffmpeg maps the same one.
  auto probe_run =
      core::run_capture({"ffprobe", "-v", "error", "-select_streams", std::string(kVideoStream), "-show_entries",
                         "stream=width,height,r_frame_rate:stream_side_data=rotation", "-of", "csv=p=0", input},
                        {}, limits);
  if (!probe_run && probe_run.error().code == ETIMEDOUT) {
    const auto seconds = std::chrono::duration<double>(probe_limit).count();
    return std::unexpected("ffprobe " + std::string(path) + ": no answer within " + fps_text(seconds) + " s");
  }
  if (!probe_run) {
    core::log_line(core::kEngineLog, "running ffprobe: " + probe_run.error().detail);
    return std::unexpected("running ffprobe");
  }
  auto probe = parse_probe(path, probe_run->status.success(), probe_run->out, probe_run->err);
  if (!probe) return std::unexpected(probe.error());

  core::SpawnOptions options;
  options.stdin_mode = core::Stdio::kNull;
  options.stdout_mode = core::Stdio::kPipe;
  options.stderr_mode = core::Stdio::kInherit;
  // Slice threads only: frame threads would hold one decoded frame back per thread, and the
  // picture would lag the file's clock by as many (half a second on 15 cores).
  auto child = core::Child::spawn({"ffmpeg", "-hide_banner", "-loglevel", "error", "-thread_type", "slice", "-re", "-i",
                                   input, "-map", "0:" + std::string(kVideoStream), "-fps_mode", "passthrough", "-f",
                                   "rawvideo", "-pix_fmt", "rgb24", "-"},
                                  options);
  if (!child) {
    core::log_line(core::kEngineLog, "running ffmpeg: " + child.error().detail);
    return std::unexpected("running ffmpeg");
  }
  auto queue = std::make_shared<VideoQueue>();
  const int fd = child->stdout_fd();
  const uint64_t width = probe->width;
  const uint64_t height = probe->height;
  core::Thread reader =
      core::start_named_thread("vz-video-read", core::kEngineStackBytes, [queue, width, height, fd](std::stop_token) {
        try {
          ffmpeg_frame_reader(*queue, width, height, fd);
        } catch (const std::exception& error) {
          core::log_line(core::kEngineLog, std::string("video reader stopped: ") + error.what());
        } catch (...) {
          core::log_line(core::kEngineLog, "video reader stopped");
        }
        queue->close();
      });
  return std::make_unique<VideoSource>(std::move(*child), std::move(queue), std::move(reader));
}

}  // namespace vz::engine
