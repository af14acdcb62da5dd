#include "vz/engine/vcam_feeder.h"

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>

#include <algorithm>
#include <chrono>
#include <thread>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "vz/core/utf8_text.h"
#include "vz/core/log.h"
#include "vz/engine/convert.h"
#include "vz/engine/run.h"
#include "vz/vcam/client.h"

namespace vz::engine {

namespace {

using Clock = std::chrono::steady_clock;
namespace v = vz::vcam;

// Buffers the feeder writes into: one waits in the sink, others are with the camera or free.
constexpr int kSinkBuffers = 6;
constexpr auto kProbePause = std::chrono::microseconds(300);
constexpr auto kLatencyWindow = std::chrono::seconds(10);

uint64_t host_ns(Instant at) {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count());
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::string joined(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : " / ") + name;
  return text;
}

// A list property; any failure gives an empty list.
std::vector<uint32_t> object_list(v::Connection& connection, uint32_t object, uint32_t selector) {
  auto list = connection.get_u32_list(object, selector);
  return list ? *list : std::vector<uint32_t>{};
}

std::string not_installed(const std::vector<std::string>& names) { return joined(names) + " is not installed"; }

std::string status_text(const char* step, const v::VcamError& error) {
  if (error.status == 0) core::log_line(core::kEngineLog, std::string(step) + ": " + error.detail);
  return std::string(step) + ": " + std::to_string(error.status);
}

// The sink side of one feeder run: the connection, the shared buffers and the last picture.
class Sink {
 public:
  Sink(std::unique_ptr<v::Connection> connection, VcamIds ids) : connection_(std::move(connection)), ids_(ids) {}

  std::optional<std::string> start() {
    auto queue = v::SinkQueue::allocate(*connection_, kSinkBuffers, static_cast<int>(kSinkWidth),
                                        static_cast<int>(kSinkHeight));
    if (!queue) return status_text("CVPixelBufferPoolCreate", queue.error());
    queue_.emplace(std::move(*queue));
    if (auto registered = queue_->register_buffers(); !registered) {
      return status_text("CMIOStreamCopyBufferQueue", registered.error());
    }
    if (auto running = connection_->start_stream(ids_.stream); !running) {
      return status_text("CMIODeviceStartStream", running.error());
    }
    return std::nullopt;
  }

  // Writes and enqueues the picture; false when it was dropped (no free buffer, a full sink).
  bool enqueue(const std::shared_ptr<const Frame>& picture) {
    auto slot = queue_->take();
    if (!slot) return false;
    write_bgra_rows(*picture, slot->pixels, static_cast<uint64_t>(slot->width), static_cast<uint64_t>(slot->height),
                    static_cast<uint64_t>(slot->stride));
    if (!queue_->enqueue(*slot, host_ns(Clock::now()), ++sequence_)) return false;
    last_ = picture;
    return true;
  }

  // Whether another program runs the device, read while our own sink is stopped. The sink
  // restarts with the last picture so the call program keeps seeing it.
  uint8_t probe() {
    (void)connection_->stop_stream(ids_.stream);
    std::this_thread::sleep_for(kProbePause);
    auto running = connection_->get_property(ids_.device, v::kPropRunningSomewhere);
    (void)connection_->start_stream(ids_.stream);
    if (last_) (void)enqueue(last_);
    const bool in_use = running && running->size() == 4 &&
                        std::any_of(running->begin(), running->end(), [](uint8_t b) { return b != 0; });
    return in_use ? 1 : 0;
  }

  void stop() {
    (void)connection_->stop_stream(ids_.stream);
    last_.reset();
    queue_.reset();
  }

 private:
  std::unique_ptr<v::Connection> connection_;
  VcamIds ids_;
  std::optional<v::SinkQueue> queue_;
  std::shared_ptr<const Frame> last_;
  uint64_t sequence_ = 0;
};

// Shows one frame; false when the latency record's lock was poisoned, which ends the feeder.
bool show(Sink& sink, const DelayedFrame& entry, uint64_t width_limit, VcamTimes& times) {
  if (!sink.enqueue(sink_picture(entry.frame, width_limit))) return true;
  const Instant after = Clock::now();
  const auto age = after - entry.captured - std::chrono::microseconds(entry.applied_us);
  const double latency_ms = std::max(std::chrono::duration<double, std::milli>(age).count(), 0.0);
  auto record = times.lock();
  if (!record) return false;
  (*record)->emplace_back(after, latency_ms);
  while (!(*record)->empty() && after - (*record)->front().first > kLatencyWindow) (*record)->pop_front();
  return true;
}

}  // namespace

std::expected<VcamIds, std::string> find_vcam_sink(v::Connection& connection, const std::vector<std::string>& names) {
  std::optional<uint32_t> device;
  for (uint32_t candidate : object_list(connection, v::kSystemObject, v::kPropDevices)) {
    auto name = connection.get_string(candidate, v::kPropName);
    const std::string text = name ? core::lossy_utf8(*name) : std::string();
    if (std::any_of(names.begin(), names.end(), [&](const std::string& n) { return equal_ignoring_ascii_case(text, n); })) {
      device = candidate;
      break;
    }
  }
  if (!device) return std::unexpected(not_installed(names));
  const std::vector<uint32_t> streams = object_list(connection, *device, v::kPropStreams);
  for (uint32_t stream : streams) {
    auto direction = connection.get_property(stream, v::kPropDirection);
    if (direction && direction->size() == 4 &&
        std::all_of(direction->begin(), direction->end(), [](uint8_t b) { return b == 0; })) {
      return VcamIds{*device, stream};
    }
  }
  std::string ids;
  for (uint32_t stream : streams) ids += (ids.empty() ? "" : ", ") + std::to_string(stream);
  return std::unexpected(joined(names) + ": no sink stream (streams [" + ids + "])");
}

std::expected<VcamIds, std::string> find_vcam_sink(const VcamPlace& place, const std::vector<std::string>& names) {
  auto connection = v::Connection::connect(place.socket);
  if (!connection) return std::unexpected(not_installed(names));
  return find_vcam_sink(*connection, names);
}

std::shared_ptr<const Frame> sink_picture(const std::shared_ptr<const Frame>& frame, uint64_t width_limit) {
  std::shared_ptr<const Frame> picture = frame;
  const uint64_t target = width_limit == 0 ? frame->width : std::min(width_limit, frame->width);
  if (target < frame->width) {
    picture = std::make_shared<const Frame>(resize_frame(*frame, target, std::max<uint64_t>(target * 9 / 16, 1)));
  }
  if (picture->width != kSinkWidth || picture->height != kSinkHeight) {
    picture = std::make_shared<const Frame>(bilinear_frame(*picture, kSinkWidth, kSinkHeight));
  }
  return picture;
}

namespace {

using BgraRow = void (*)(const uint8_t* s, uint8_t* d, uint64_t pixels, uint64_t channels);

// The word 0xFF000000 | R << 16 | G << 8 | B of each pixel, in memory order.
void bgra_row_plain(const uint8_t* s, uint8_t* d, uint64_t pixels, uint64_t channels) {
  for (uint64_t x = 0; x < pixels; ++x, s += channels, d += 4) {
    d[0] = s[2];
    d[1] = s[1];
    d[2] = s[0];
    d[3] = 0xFF;
  }
}

#if defined(__x86_64__)
// Four RGB pixels per byte shuffle; a step reads 16 bytes for its 12, so it stops while at least
// 16 bytes are left in the row.
[[gnu::target("ssse3")]] void bgra_row_ssse3(const uint8_t* s, uint8_t* d, uint64_t pixels, uint64_t channels) {
  uint64_t x = 0;
  if (channels == 3) {
    const __m128i swap = _mm_setr_epi8(2, 1, 0, -1, 5, 4, 3, -1, 8, 7, 6, -1, 11, 10, 9, -1);
    const __m128i opaque = _mm_set1_epi32(static_cast<int>(0xFF000000u));
    for (; x + 6 <= pixels; x += 4) {
      const __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 3 * x));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 4 * x), _mm_or_si128(_mm_shuffle_epi8(in, swap), opaque));
    }
  }
  bgra_row_plain(s + channels * x, d + 4 * x, pixels - x, channels);
}
#endif

BgraRow bgra_row() {
  static const BgraRow chosen = [] {
#if defined(__x86_64__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("ssse3")) return &bgra_row_ssse3;
#endif
    return &bgra_row_plain;
  }();
  return chosen;
}

}  // namespace

void write_bgra_rows(const Frame& frame, uint8_t* out, uint64_t width, uint64_t rows, uint64_t stride) {
  const uint64_t c = frame.channels;
  if (c < 3 || frame.width == 0) return;
  const uint64_t source_row = frame.width * c;
  const uint64_t count = std::min({rows, frame.height, frame.pixels.size() / source_row});
  const uint64_t pixels = std::min(width, frame.width);
  const BgraRow row = bgra_row();
  tbb::parallel_for(tbb::blocked_range<uint64_t>(0, count, 1), [&](const tbb::blocked_range<uint64_t>& range) {
    for (uint64_t y = range.begin(); y != range.end(); ++y) row(frame.pixels.data() + y * source_row, out + y * stride, pixels, c);
  });
}

void DelayQueue::push(DelayedFrame entry) {
  entries_.push_back(std::move(entry));
  while (entries_.size() > kDelayQueueCapacity) entries_.pop_front();
}

std::optional<DelayedFrame> DelayQueue::take_due(Instant now) {
  std::optional<DelayedFrame> newest;
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (it->due <= now) {
      newest = std::move(*it);
      it = entries_.erase(it);
    } else {
      ++it;
    }
  }
  return newest;
}

std::optional<Instant> DelayQueue::oldest_due() const {
  if (entries_.empty()) return std::nullopt;
  return entries_.front().due;
}

void vcam_thread(const VcamPlace& place, VcamIds ids, std::shared_ptr<VcamSlot> slot, VcamStarted started,
                 std::shared_ptr<std::atomic<uint64_t>> width_limit, std::shared_ptr<std::atomic<uint64_t>> video_delay,
                 std::shared_ptr<VcamTimes> times) {
  auto connection = v::Connection::connect(place.socket);
  if (!connection) {
    started("the virtual camera: " + connection.error().detail);
    return;
  }
  Sink sink(std::make_unique<v::Connection>(std::move(*connection)), ids);
  if (auto failed = sink.start()) {
    started(std::move(failed));
    return;
  }
  started(std::nullopt);

  DelayQueue delayed;
  for (;;) {
    std::optional<std::pair<Instant, std::shared_ptr<const Frame>>> message;
    bool stop = false;
    {
      std::unique_lock lock(slot->lock);
      const auto ready = [&] { return slot->shared.frame || slot->shared.stop || slot->shared.poll_request; };
      if (delayed.empty()) {
        slot->changed.wait(lock, ready);
      } else {
        slot->changed.wait_until(lock, *delayed.oldest_due(), ready);
      }
      if (slot->shared.poll_request) {
        slot->shared.poll_request = false;
        slot->shared.poll_answer = sink.probe();
        slot->changed.notify_all();
        continue;
      }
      message = std::move(slot->shared.frame);
      slot->shared.frame.reset();
      stop = slot->shared.stop;
    }
    if (!message && stop) {
      delayed.clear();
      sink.stop();
      return;
    }
    // A frame the filters could read out of bounds (too few channels or bytes) never goes on.
    if (message && (!message->second || !is_readable(*message->second))) message.reset();

    const Instant now = Clock::now();
    const uint64_t delay_us = std::min(video_delay->load(), kMaxVideoDelayUs);
    std::optional<DelayedFrame> chosen;
    if (message && delay_us == 0 && delayed.empty()) {
      chosen = DelayedFrame{message->first, std::move(message->second), now, 0};
    } else {
      if (message) {
        delayed.push({message->first, std::move(message->second), now + std::chrono::microseconds(delay_us), delay_us});
      }
      chosen = delayed.take_due(now);
    }
    if (!chosen) continue;
    if (!show(sink, *chosen, width_limit->load(), *times)) {
      core::log_line(core::kEngineLog, "the virtual camera's latency record failed; the feeder ends");
      sink.stop();
      return;
    }
  }
}

bool vcam_device_in_use(const VcamPlace& place, const std::vector<std::string>& names) {
  auto connection = v::Connection::connect(place.socket);
  if (!connection) return false;
  auto ids = find_vcam_sink(*connection, names);
  if (!ids) return false;
  auto running = connection->get_property(ids->device, v::kPropRunningSomewhere);
  return running && running->size() == 4 &&
         std::any_of(running->begin(), running->end(), [](uint8_t b) { return b != 0; });
}

VcamNeighbour vcam_neighbour(VcamPlace place) {
  VcamNeighbour neighbour;
  neighbour.find_vcam_sink = [place](const std::vector<std::string>& names) { return find_vcam_sink(place, names); };
  neighbour.vcam_thread = [place](VcamIds ids, std::shared_ptr<VcamSlot> slot, VcamStarted started,
                                  std::shared_ptr<std::atomic<uint64_t>> width_limit,
                                  std::shared_ptr<std::atomic<uint64_t>> video_delay, std::shared_ptr<VcamTimes> times) {
    vcam_thread(place, ids, std::move(slot), std::move(started), std::move(width_limit), std::move(video_delay),
                std::move(times));
  };
  neighbour.device_in_use = [place] { return vcam_device_in_use(place, {std::string(kVcamName)}); };
  return neighbour;
}

}  // namespace vz::engine
