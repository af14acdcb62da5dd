// The camera service's messages as they arrive on its socket: the header, then the body read
// field by field as a property, a frame or an event would be.
#include <cstddef>
#include <cstdint>

#include "vz/vcam/protocol.h"

namespace v = vz::vcam;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto header = v::read_header(data, size);
  if (!header) return 0;
  v::MessageReader body(data + v::kHeaderSize, size - v::kHeaderSize);
  // Whatever the type, a reader never reads past the message.
  while (body.remaining() > 0) {
    if (!body.u32() && !body.i32()) break;
    (void)body.i64();
    (void)body.u64();
    if (body.remaining() < 4) break;
  }
  return 0;
}
