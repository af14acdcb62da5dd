// The microphone's outside bytes: a handshake request or reply as it arrives on the broker's
// socket (the first byte 0 or 1), or a mapped ring whose header and positions another process
// wrote (any other first byte), read and written as the device and the app would.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "vz/mic/handshake.h"
#include "vz/mic/ring.h"

namespace {

template <typename Message>
void check(const std::uint8_t* data, std::size_t size, bool (*well_formed)(const Message*)) {
  if (size != sizeof(Message)) return;
  Message message;
  std::memcpy(&message, data, sizeof message);
  (void)well_formed(&message);
}

template <typename T>
T take(const std::uint8_t*& data, std::size_t& size) {
  T value{};
  const std::size_t n = size < sizeof value ? size : sizeof value;
  std::memcpy(&value, data, n);
  data += n;
  size -= n;
  return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t kind = data[0];
  ++data;
  --size;
  if (kind == 0) {
    check<RingRequest>(data, size, vz_mic_request_well_formed);
    return 0;
  }
  if (kind == 1) {
    check<RingReply>(data, size, vz_mic_reply_well_formed);
    return 0;
  }
  // The region: a valid header (so the positions are what gets tested) unless kind says
  // otherwise, then the header's fields from the input.
  static std::vector<std::uint8_t> region(vz_mic_bytes());
  std::memset(region.data(), 0, region.size());
  auto* ring = reinterpret_cast<MicRing*>(region.data());
  vz_mic_init(ring);
  const std::size_t header = offsetof(MicRing, data);
  const std::size_t from = (kind & 2) ? 0 : offsetof(MicRing, rate);
  const std::size_t n = size < header - from ? size : header - from;
  std::memcpy(region.data() + from, data, n);
  data += n;
  size -= n;
  (void)vz_mic_valid(ring);

  // The position and the time are the caller's own frame numbers from the host clock, never near
  // the ends of int64; the header's fields are what another process wrote and take any value.
  constexpr std::int64_t kFrames = std::int64_t{1} << 60;
  const auto rate = take<std::uint32_t>(data, size) % 400000u;
  const auto pos = take<std::int64_t>(data, size) % kFrames;
  const auto count = take<std::uint16_t>(data, size);
  static std::vector<float> out(1u << 16);
  (void)vz_mic_read(ring, rate, pos, out.data(), count);
  if (kind & 4) {
    MicRingWriter writer{};
    writer.ring = ring;
    const auto now = take<std::int64_t>(data, size) % kFrames;
    (void)vz_mic_write(&writer, rate, pos, out.data(), count, now);
  }
  return 0;
}
