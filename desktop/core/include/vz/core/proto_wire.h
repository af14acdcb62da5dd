#pragma once
// The protocol-buffer wire format without a protobuf library: reading the fields of one message
// from a byte buffer, and appending fields to a new one. Model files (ONNX) are such messages; the
// callers that edit them walk the messages they need and copy every other field's bytes unchanged.
// Input is outside data: every length is checked against the buffer, and errors are text.
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vz::core {

inline constexpr int kWireVarint = 0;
inline constexpr int kWireFixed64 = 1;
inline constexpr int kWireLengthDelimited = 2;
inline constexpr int kWireFixed32 = 5;

struct ProtoField {
  std::uint64_t number = 0;
  int wire_type = 0;
  std::size_t start = 0;  // for wire type 2 the payload, else from after the tag to after the value
  std::size_t end = 0;
  std::size_t tag_start = 0;  // where the field's tag begins: [tag_start, end) is the whole field
};

// Reads a varint at `pos` within the whole buffer, advancing `pos`.
[[nodiscard]] std::expected<std::uint64_t, std::string> read_varint(std::span<const std::uint8_t> buffer,
                                                                    std::size_t& pos);
// The fields of the message in [start, end).
[[nodiscard]] std::expected<std::vector<ProtoField>, std::string> scan_proto_fields(
    std::span<const std::uint8_t> buffer, std::size_t start, std::size_t end);

// Appends to a message under construction.
void append_varint(std::string& out, std::uint64_t value);
void append_varint_field(std::string& out, std::uint64_t number, std::uint64_t value);
void append_bytes_field(std::string& out, std::uint64_t number, std::string_view payload);

}  // namespace vz::core
