#include "vz/core/proto_wire.h"

#include <algorithm>

namespace vz::core {

std::expected<std::uint64_t, std::string> read_varint(std::span<const std::uint8_t> buffer, std::size_t& pos) {
  std::uint64_t value = 0;
  for (int i = 0; i < 10; ++i) {
    if (pos >= buffer.size()) return std::unexpected(std::string("truncated varint"));
    const std::uint8_t byte = buffer[pos++];
    if (i == 9) {
      if (byte >= 0x80) return std::unexpected(std::string("bad varint"));
      return value | (static_cast<std::uint64_t>(byte & 1) << 63);
    }
    value |= static_cast<std::uint64_t>(byte & 0x7f) << (7 * i);
    if (byte < 0x80) return value;
  }
  return value;  // not reached: the tenth byte always ends the loop
}

std::expected<std::vector<ProtoField>, std::string> scan_proto_fields(std::span<const std::uint8_t> buffer,
                                                                      std::size_t start, std::size_t end) {
  std::vector<ProtoField> fields;
  if (end > buffer.size()) return std::unexpected(std::string("message overruns"));
  std::size_t p = start;
  // Lengths are compared, never added past the buffer, so a huge length can't wrap around.
  const auto skip = [&](std::uint64_t bytes) -> bool {
    if (bytes > end - std::min(p, end)) return false;
    p += static_cast<std::size_t>(bytes);
    return true;
  };
  while (p < end) {
    const std::size_t tag_start = p;
    auto tag = read_varint(buffer, p);
    if (!tag) return std::unexpected(tag.error());
    ProtoField field{*tag >> 3, static_cast<int>(*tag & 7), p, p, tag_start};
    // No message has a field 0. Zeros (a file of the right length not yet written) would otherwise
    // scan as one field every two bytes: gigabytes of fields for a model-sized file.
    if (field.number == 0) return std::unexpected(std::string("field number 0"));
    switch (field.wire_type) {
      case kWireVarint: {
        auto v = read_varint(buffer, p);
        if (!v) return std::unexpected(v.error());
        break;
      }
      case kWireFixed64:
        if (!skip(8)) return std::unexpected(std::string("message overruns"));
        break;
      case kWireLengthDelimited: {
        auto length = read_varint(buffer, p);
        if (!length) return std::unexpected(length.error());
        field.start = p;
        if (!skip(*length)) return std::unexpected(std::string("message overruns"));
        break;
      }
      case kWireFixed32:
        if (!skip(4)) return std::unexpected(std::string("message overruns"));
        break;
      default: return std::unexpected("wire type " + std::to_string(field.wire_type));
    }
    field.end = p;
    fields.push_back(field);
  }
  if (p > end) return std::unexpected(std::string("message overruns"));
  return fields;
}

void append_varint(std::string& out, std::uint64_t value) {
  while (value >= 0x80) {
    out.push_back(static_cast<char>((value & 0x7f) | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<char>(value));
}

void append_varint_field(std::string& out, std::uint64_t number, std::uint64_t value) {
  append_varint(out, number << 3 | kWireVarint);
  append_varint(out, value);
}

void append_bytes_field(std::string& out, std::uint64_t number, std::string_view payload) {
  append_varint(out, number << 3 | kWireLengthDelimited);
  append_varint(out, payload.size());
  out.append(payload);
}

}  // namespace vz::core
