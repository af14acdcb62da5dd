#pragma once
// The virtual camera's service socket: how the app (and test tools) talk to "vesmor-camera".
//
// A SOCK_SEQPACKET Unix socket named "com.vesmor.desktop.camera" in $XDG_RUNTIME_DIR. Every
// message is one packet: a 16-byte header, then a body; all numbers little-endian.
//
//   header  u32 type (a four-character code), u32 size (header + body), u32 serial, u32 object
//
// Every request gets a reply with the request's type and serial whose body begins with an i32
// status: 0, or an error code such as 'nope' (refused) or 'who?' (no such object or property).
// The system object answers every property it does not know with status 0 and no value.
// The camera also sends events with serial 0: 'rels' (a sink buffer is free again) and 'schd'
// (a sink frame was taken). Sink buffers are memfds passed once with SCM_RIGHTS.
//
// Requests (object = the object the request is about):
//   'pget' u32 selector                       -> status, value bytes
//   'pset' u32 selector, value bytes          -> status
//   'strt', 'stop'                            -> status              (stream objects)
//   'breg' u32 id, u32 pixel format, i32 width, i32 height, i32 stride0, i32 stride1,
//          u32 offset1 (+ the memfd)           -> status              (sink stream)
//   'enqu' u32 id, u64 presentation ns, u64 sequence  -> status       (sink stream)
//          (presentation ns on the host clock, CLOCK_MONOTONIC; a frame the camera passes on
//          in its own format keeps it)
// Events:
//   'rels' u32 id
//   'schd' u64 sequence, u64 host ns
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vz::vcam {

inline constexpr std::string_view kSocketName = "com.vesmor.desktop.camera";

constexpr std::uint32_t code(std::string_view c) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(c[0])) << 24 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(c[1])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(c[2])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(c[3]));
}

// Objects: the system object answers for the one provider.
inline constexpr std::uint32_t kSystemObject = 1;
inline constexpr std::uint32_t kDeviceObject = 2;
inline constexpr std::uint32_t kSourceStreamObject = 3;
inline constexpr std::uint32_t kSinkStreamObject = 4;

// Message types.
inline constexpr std::uint32_t kGetProperty = code("pget");
inline constexpr std::uint32_t kSetProperty = code("pset");
inline constexpr std::uint32_t kStartStream = code("strt");
inline constexpr std::uint32_t kStopStream = code("stop");
inline constexpr std::uint32_t kRegisterBuffer = code("breg");
inline constexpr std::uint32_t kEnqueue = code("enqu");
inline constexpr std::uint32_t kReleaseEvent = code("rels");
inline constexpr std::uint32_t kScheduledEvent = code("schd");

// Property selectors.
inline constexpr std::uint32_t kPropDevices = code("dev#");              // system: u32 list
inline constexpr std::uint32_t kPropName = code("lnam");                 // every object: UTF-8 text
inline constexpr std::uint32_t kPropManufacturer = code("lmak");         // system: UTF-8 text
inline constexpr std::uint32_t kPropModel = code("muid");                // device: UTF-8 text
inline constexpr std::uint32_t kPropUid = code("uid ");                  // device, streams: UUID text
inline constexpr std::uint32_t kPropTransport = code("tran");            // device: u32
inline constexpr std::uint32_t kPropStreams = code("stm#");              // device: u32 list
inline constexpr std::uint32_t kPropRunningSomewhere = code("gone");     // device: u32 0/1
inline constexpr std::uint32_t kPropDirection = code("sdir");            // stream: u32, 0 sink, 1 source
inline constexpr std::uint32_t kPropFormats = code("pfta");              // stream: formats, see below
inline constexpr std::uint32_t kPropActiveFormat = code("afmt");         // stream: i32
inline constexpr std::uint32_t kPropFrameDuration = code("frdu");        // stream: i64 value, i32 timescale
inline constexpr std::uint32_t kPropSinkQueueSize = code("sbqs");        // sink: u32
inline constexpr std::uint32_t kPropSinkBuffersForStart = code("sbrs");  // sink: u32
inline constexpr std::uint32_t kPropSinkUnderrunCount = code("sbuc");    // sink: listed, no value
inline constexpr std::uint32_t kPropSinkEndOfData = code("seod");        // sink: listed, no value
inline constexpr std::uint32_t kPropAvailable = code("aprp");            // every object: u32 list of selectors

// Statuses.
inline constexpr std::int32_t kOk = 0;
inline constexpr std::int32_t kNope = static_cast<std::int32_t>(code("nope"));
inline constexpr std::int32_t kUnknown = static_cast<std::int32_t>(code("who?"));
inline constexpr std::int32_t kFull = static_cast<std::int32_t>(code("full"));

inline constexpr std::size_t kHeaderSize = 16;
inline constexpr std::size_t kMaxMessageSize = 1024;
// Each format in 'pfta': u32 pixel format, i32 width, i32 height, i64 duration value,
// i32 duration timescale.
inline constexpr std::size_t kFormatRecordSize = 24;
// Sink buffers one connection may register.
inline constexpr std::size_t kMaxSinkBuffers = 16;

struct Header {
  std::uint32_t type = 0;
  std::uint32_t size = 0;
  std::uint32_t serial = 0;
  std::uint32_t object = 0;
};

// Builds a message: the header's size is filled in by finish().
class MessageWriter {
 public:
  MessageWriter(std::uint32_t type, std::uint32_t serial, std::uint32_t object) {
    u32(type);
    u32(0);
    u32(serial);
    u32(object);
  }
  MessageWriter& u32(std::uint32_t v) { return put(v, 4); }
  MessageWriter& i32(std::int32_t v) { return put(static_cast<std::uint32_t>(v), 4); }
  MessageWriter& u64(std::uint64_t v) { return put(v, 8); }
  MessageWriter& i64(std::int64_t v) { return put(static_cast<std::uint64_t>(v), 8); }
  MessageWriter& bytes(const void* data, std::size_t size) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    bytes_.insert(bytes_.end(), p, p + size);
    return *this;
  }
  std::vector<std::uint8_t> finish() {
    const auto size = static_cast<std::uint32_t>(bytes_.size());
    for (int i = 0; i < 4; ++i) bytes_[4 + i] = static_cast<std::uint8_t>(size >> (8 * i));
    return std::move(bytes_);
  }

 private:
  MessageWriter& put(std::uint64_t v, int n) {
    for (int i = 0; i < n; ++i) bytes_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    return *this;
  }
  std::vector<std::uint8_t> bytes_;
};

// Reads a body; every read past the end fails and leaves the reader failed.
class MessageReader {
 public:
  MessageReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::optional<std::uint32_t> u32() { return get<std::uint32_t>(4); }
  std::optional<std::int32_t> i32() {
    auto v = get<std::uint32_t>(4);
    if (!v) return std::nullopt;
    return static_cast<std::int32_t>(*v);
  }
  std::optional<std::uint64_t> u64() { return get<std::uint64_t>(8); }
  std::optional<std::int64_t> i64() {
    auto v = get<std::uint64_t>(8);
    if (!v) return std::nullopt;
    return static_cast<std::int64_t>(*v);
  }
  std::size_t remaining() const { return size_ - at_; }
  const std::uint8_t* rest() const { return data_ + at_; }

 private:
  template <typename T>
  std::optional<T> get(std::size_t n) {
    if (size_ - at_ < n) return std::nullopt;
    T v = 0;
    for (std::size_t i = 0; i < n; ++i) v |= static_cast<T>(data_[at_ + i]) << (8 * i);
    at_ += n;
    return v;
  }
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

// The header of a received packet, when it is well formed: at least a header, and a size field
// equal to what arrived.
inline std::optional<Header> read_header(const std::uint8_t* data, std::size_t size) {
  if (size < kHeaderSize || size > kMaxMessageSize) return std::nullopt;
  MessageReader reader(data, size);
  Header h;
  h.type = *reader.u32();
  h.size = *reader.u32();
  h.serial = *reader.u32();
  h.object = *reader.u32();
  if (h.size != size) return std::nullopt;
  return h;
}

}  // namespace vz::vcam
