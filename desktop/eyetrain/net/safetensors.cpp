#include "vz/eyetrain/safetensors.h"

#include <bit>
#include <cstring>

#include "vz/core/files.h"
#include "vz/core/json.h"

namespace vz::eyetrain {

namespace {

static_assert(std::endian::native == std::endian::little, "the weight files are little-endian");

std::unexpected<std::string> malformed(const std::string& why) {
  return std::unexpected("malformed safetensors: " + why);
}

bool is_unsigned_integer(const core::Json& v) { return v.is_number_unsigned(); }

}  // namespace

std::span<const char> SafetensorsFile::data(const SafetensorsEntry& entry) const {
  return {bytes.data() + data_at + entry.begin, static_cast<std::size_t>(entry.end - entry.begin)};
}

std::expected<SafetensorsFile, std::string> parse_safetensors(std::string bytes) {
  if (bytes.size() < 8) return malformed("shorter than its header length");
  std::uint64_t header_bytes = 0;
  std::memcpy(&header_bytes, bytes.data(), 8);
  if (header_bytes > bytes.size() - 8)
    return malformed("header length " + std::to_string(header_bytes) + " past the file");
  if (header_bytes > kMaxSafetensorsHeaderBytes)
    return malformed("header of " + std::to_string(header_bytes) + " bytes");
  auto header = core::parse_json(std::string_view(bytes).substr(8, header_bytes));
  if (!header) return malformed(header.error().message);
  if (!header->is_object()) return malformed("header is not an object");

  SafetensorsFile file;
  file.data_at = 8 + header_bytes;
  const std::uint64_t data_bytes = bytes.size() - file.data_at;
  for (const auto& [name, member] : header->items()) {
    if (name == "__metadata__") continue;
    if (!member.is_object()) return malformed(name + " is not an object");
    const auto dtype = member.find("dtype");
    const auto shape = member.find("shape");
    const auto offsets = member.find("data_offsets");
    if (dtype == member.end() || !dtype->is_string()) return malformed(name + ": no dtype");
    if (shape == member.end() || !shape->is_array()) return malformed(name + ": no shape");
    if (offsets == member.end() || !offsets->is_array() || offsets->size() != 2 ||
        !is_unsigned_integer((*offsets)[0]) || !is_unsigned_integer((*offsets)[1])) {
      return malformed(name + ": no data_offsets");
    }
    SafetensorsEntry entry;
    entry.dtype = dtype->get<std::string>();
    for (const auto& d : *shape) {
      if (!is_unsigned_integer(d) || d.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
        return malformed(name + ": bad shape");
      }
      entry.shape.push_back(static_cast<int64_t>(d.get<std::uint64_t>()));
    }
    entry.begin = (*offsets)[0].get<std::uint64_t>();
    entry.end = (*offsets)[1].get<std::uint64_t>();
    if (entry.begin > entry.end || entry.end > data_bytes) {
      return malformed(name + ": data_offsets [" + std::to_string(entry.begin) + ", " + std::to_string(entry.end) +
                       "] outside " + std::to_string(data_bytes) + " data bytes");
    }
    file.entries.emplace(name, std::move(entry));
  }
  file.bytes = std::move(bytes);
  return file;
}

std::expected<SafetensorsFile, std::string> read_safetensors(const std::filesystem::path& path,
                                                             std::uint64_t max_bytes) {
  auto bytes = core::read_file_capped(path, static_cast<std::size_t>(max_bytes));
  if (!bytes) return std::unexpected("reading " + path.string() + ": " + bytes.error().message());
  return parse_safetensors(std::move(*bytes));
}

std::vector<float> entry_floats(const SafetensorsFile& file, const SafetensorsEntry& entry) {
  const std::span<const char> data = file.data(entry);
  std::vector<float> values(data.size() / sizeof(float));
  std::memcpy(values.data(), data.data(), values.size() * sizeof(float));
  return values;
}

std::vector<std::uint64_t> entry_u64s(const SafetensorsFile& file, const SafetensorsEntry& entry) {
  const std::span<const char> data = file.data(entry);
  std::vector<std::uint64_t> values(data.size() / sizeof(std::uint64_t));
  std::memcpy(values.data(), data.data(), values.size() * sizeof(std::uint64_t));
  return values;
}

std::string encode_safetensors(const std::vector<SafetensorsBlock>& blocks) {
  std::string header = "{";
  std::uint64_t offset = 0;
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    const SafetensorsBlock& b = blocks[i];
    if (i) header += ',';
    header += core::to_compact_json(core::Json(b.name));
    header += ":{\"dtype\":" + core::to_compact_json(core::Json(b.dtype)) + ",\"shape\":[";
    for (std::size_t d = 0; d < b.shape.size(); ++d) header += (d ? "," : "") + std::to_string(b.shape[d]);
    header += "],\"data_offsets\":[" + std::to_string(offset) + "," + std::to_string(offset + b.data.size()) + "]}";
    offset += b.data.size();
  }
  header += '}';
  header.append((8 - header.size() % 8) % 8, ' ');
  std::string out(8, '\0');
  const std::uint64_t header_bytes = header.size();
  std::memcpy(out.data(), &header_bytes, 8);
  out += header;
  out.reserve(out.size() + offset);
  for (const SafetensorsBlock& b : blocks) out += b.data;
  return out;
}

std::string float_bytes(std::span<const float> values) {
  return {reinterpret_cast<const char*>(values.data()), values.size() * sizeof(float)};
}

std::string u64_bytes(std::span<const std::uint64_t> values) {
  return {reinterpret_cast<const char*>(values.data()), values.size() * sizeof(std::uint64_t)};
}

}  // namespace vz::eyetrain
