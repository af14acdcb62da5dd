// The JSON writers: the pretty form of the app's files and the compact form of messages, with one
// number spelling for both.
#include "vz/core/json.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>

#include "utf8.h"

namespace vz::core {
namespace {

using Type = Json::value_t;

// Bytes that can't be copied into a string literal as they are.
constexpr std::array<bool, 256> kNeedsCare = [] {
  std::array<bool, 256> table{};
  for (int c = 0; c < 0x20; ++c) table[c] = true;
  table['"'] = true;
  table['\\'] = true;
  for (int c = 0x80; c < 0x100; ++c) table[c] = true;  // checked for well-formed UTF-8
  return table;
}();

void write_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t size = text.size();
  out.push_back('"');
  std::size_t i = 0;
  while (i < size) {
    const std::size_t run_start = i;
    while (i < size && !kNeedsCare[bytes[i]]) ++i;
    out.append(text.data() + run_start, i - run_start);
    if (i == size) break;
    const unsigned char byte = bytes[i];
    if (byte >= 0x80) {
      const std::size_t length = utf8::sequence_length(bytes + i, size - i);
      if (length == 0) {
        out.append("\xEF\xBF\xBD");  // U+FFFD for a byte that isn't part of valid UTF-8
        ++i;
      } else {
        out.append(text.data() + i, length);
        i += length;
      }
      continue;
    }
    switch (byte) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\b': out.append("\\b"); break;
      case '\f': out.append("\\f"); break;
      case '\n': out.append("\\n"); break;
      case '\r': out.append("\\r"); break;
      case '\t': out.append("\\t"); break;
      default: {
        const char escape[] = {'\\', 'u', '0', '0', kHex[byte >> 4], kHex[byte & 0xF]};
        out.append(escape, sizeof escape);
      }
    }
    ++i;
  }
  out.push_back('"');
}

template <typename Integer>
void write_integer(std::string& out, Integer value) {
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr);
}

// Shortest round-trip digits, laid out by the position kk of the decimal point relative to them
// (value = 0.d1d2... x 10^kk): plain for -5 < kk <= 16, scientific otherwise.
void write_double(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out.append("null");
    return;
  }
  char buffer[32];
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  // buffer holds [-]d[.ddd]e(+|-)dd
  const char* p = buffer;
  if (*p == '-') {
    out.push_back('-');
    ++p;
  }
  char digits[20];
  int count = 0;
  for (; *p != 'e'; ++p) {
    if (*p != '.') digits[count++] = *p;
  }
  ++p;  // 'e'
  int exponent = 0;
  std::from_chars(*p == '+' ? p + 1 : p, result.ptr, exponent);
  const int kk = exponent + 1;

  if (count <= kk && kk <= 16) {  // an integer: digits, zeros, ".0"
    out.append(digits, static_cast<std::size_t>(count));
    out.append(static_cast<std::size_t>(kk - count), '0');
    out.append(".0");
  } else if (0 < kk && kk <= 16) {  // the point inside the digits
    out.append(digits, static_cast<std::size_t>(kk));
    out.push_back('.');
    out.append(digits + kk, static_cast<std::size_t>(count - kk));
  } else if (-5 < kk && kk <= 0) {  // 0.000ddd
    out.append("0.");
    out.append(static_cast<std::size_t>(-kk), '0');
    out.append(digits, static_cast<std::size_t>(count));
  } else {  // d[.ddd]e[-]x
    out.push_back(digits[0]);
    if (count > 1) {
      out.push_back('.');
      out.append(digits + 1, static_cast<std::size_t>(count - 1));
    }
    out.push_back('e');
    write_integer(out, kk - 1);
  }
}

void write_scalar(std::string& out, const Json& value) {
  switch (value.type()) {
    case Type::null: out.append("null"); break;
    case Type::boolean: out.append(value.get<bool>() ? "true" : "false"); break;
    case Type::number_integer: write_integer(out, value.get<std::int64_t>()); break;
    case Type::number_unsigned: write_integer(out, value.get<std::uint64_t>()); break;
    case Type::number_float: write_double(out, value.get<double>()); break;
    case Type::string: write_string(out, value.get_ref<const std::string&>()); break;
    default: out.append("null"); break;  // binary and discarded values never come from our code
  }
}

void newline_and_indent(std::string& out, int depth) {
  out.push_back('\n');
  out.append(static_cast<std::size_t>(depth) * 2, ' ');
}

template <bool kPretty>
void write_value(std::string& out, const Json& value, int depth) {
  if (value.is_object()) {
    const auto& members = value.get_ref<const Json::object_t&>();
    if (members.empty()) {
      out.append("{}");
      return;
    }
    out.push_back('{');
    bool first = true;
    for (const auto& [key, member] : members) {
      if (!first) out.push_back(',');
      first = false;
      if constexpr (kPretty) newline_and_indent(out, depth + 1);
      write_string(out, key);
      if constexpr (kPretty) {
        out.append(": ");
      } else {
        out.push_back(':');
      }
      write_value<kPretty>(out, member, depth + 1);
    }
    if constexpr (kPretty) newline_and_indent(out, depth);
    out.push_back('}');
  } else if (value.is_array()) {
    const auto& items = value.get_ref<const Json::array_t&>();
    if (items.empty()) {
      out.append("[]");
      return;
    }
    out.push_back('[');
    bool first = true;
    for (const Json& item : items) {
      if (!first) out.push_back(',');
      first = false;
      if constexpr (kPretty) newline_and_indent(out, depth + 1);
      write_value<kPretty>(out, item, depth + 1);
    }
    if constexpr (kPretty) newline_and_indent(out, depth);
    out.push_back(']');
  } else {
    write_scalar(out, value);
  }
}

}  // namespace

std::string to_pretty_json(const Json& value) {
  std::string out;
  write_value<true>(out, value, 0);
  return out;
}

std::string to_compact_json(const Json& value) {
  std::string out;
  write_value<false>(out, value, 0);
  return out;
}

Json json_f32(float value) {
  if (!std::isfinite(value)) return Json(static_cast<double>(value));
  // The double nearest to the float's shortest decimal spelling has that same shortest spelling.
  char buffer[32];
  const auto written = std::to_chars(buffer, buffer + sizeof buffer, value);
  double widened = 0;
  std::from_chars(buffer, written.ptr, widened);
  return Json(widened);
}

std::string print_f32(float value) {
  std::string out;
  write_double(out, json_f32(value).get<double>());
  return out;
}

}  // namespace vz::core
