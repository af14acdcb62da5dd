// The JSON writers: the pretty form of the app's files and the compact form of messages, with one
// number spelling for both.
#include "vz/core/json.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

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

// Appends through a raw pointer, so that a piece of text costs one capacity check rather than one
// per character. The string's size runs ahead of the text written; take() trims it.
class Output {
 public:
  explicit Output(int indent = 2) : indent_(static_cast<std::size_t>(indent < 0 ? 0 : indent)) {}

  // Room for at least `n` more bytes; write them, then advance() past what was written.
  char* room(std::size_t n) {
    if (text_.size() - used_ < n) text_.resize(std::max(text_.size() * 2, used_ + n + 4096));
    return text_.data() + used_;
  }
  void advance(const char* end) { used_ = static_cast<std::size_t>(end - text_.data()); }
  void put(char c) {
    *room(1) = c;
    ++used_;
  }
  void put(std::string_view piece) {
    std::memcpy(room(piece.size()), piece.data(), piece.size());
    used_ += piece.size();
  }
  void newline_and_indent(int depth) {
    const std::size_t width = static_cast<std::size_t>(depth) * indent_;
    char* p = room(width + 1);
    *p = '\n';
    std::memset(p + 1, ' ', width);
    used_ += width + 1;
  }
  std::string take() && {
    text_.resize(used_);
    return std::move(text_);
  }

 private:
  std::string text_;
  std::size_t used_ = 0;
  std::size_t indent_;
};

void write_string(Output& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t size = text.size();
  out.put('"');
  std::size_t i = 0;
  while (i < size) {
    const std::size_t run_start = i;
    while (i < size && !kNeedsCare[bytes[i]]) ++i;
    out.put(text.substr(run_start, i - run_start));
    if (i == size) break;
    const unsigned char byte = bytes[i];
    if (byte >= 0x80) {
      const std::size_t length = utf8::sequence_length(bytes + i, size - i);
      if (length == 0) {
        out.put("\xEF\xBF\xBD");  // U+FFFD for a byte that isn't part of valid UTF-8
        ++i;
      } else {
        out.put(text.substr(i, length));
        i += length;
      }
      continue;
    }
    switch (byte) {
      case '"': out.put("\\\""); break;
      case '\\': out.put("\\\\"); break;
      case '\b': out.put("\\b"); break;
      case '\f': out.put("\\f"); break;
      case '\n': out.put("\\n"); break;
      case '\r': out.put("\\r"); break;
      case '\t': out.put("\\t"); break;
      default: {
        const char escape[] = {'\\', 'u', '0', '0', kHex[byte >> 4], kHex[byte & 0xF]};
        out.put(std::string_view(escape, sizeof escape));
      }
    }
    ++i;
  }
  out.put('"');
}

template <typename Integer>
void write_integer(Output& out, Integer value) {
  char* p = out.room(24);
  out.advance(std::to_chars(p, p + 24, value).ptr);
}

// Shortest round-trip digits, laid out by the position kk of the decimal point relative to them
// (value = 0.d1d2... x 10^kk): plain for -5 < kk <= 16, scientific otherwise. A float is spelled
// with its own shortest digits, which are also those of the double nearest to that spelling.
template <typename Real>
void write_real(Output& out, Real value) {
  if (!std::isfinite(value)) {
    out.put("null");
    return;
  }
  char buffer[32];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  // buffer holds [-]d[.ddd]e(+|-)dd
  const char* q = buffer;
  const bool negative = *q == '-';
  if (negative) ++q;
  char digits[20];
  int count = 0;
  for (; *q != 'e'; ++q) {
    if (*q != '.') digits[count++] = *q;
  }
  ++q;  // 'e'
  int exponent = 0;
  std::from_chars(*q == '+' ? q + 1 : q, result.ptr, exponent);
  const int kk = exponent + 1;

  char* p = out.room(32);  // at most 24 characters
  if (negative) *p++ = '-';
  if (count <= kk && kk <= 16) {  // an integer: digits, zeros, ".0"
    p = std::copy_n(digits, count, p);
    p = std::fill_n(p, kk - count, '0');
    *p++ = '.';
    *p++ = '0';
  } else if (0 < kk && kk <= 16) {  // the point inside the digits
    p = std::copy_n(digits, kk, p);
    *p++ = '.';
    p = std::copy_n(digits + kk, count - kk, p);
  } else if (-5 < kk && kk <= 0) {  // 0.000ddd
    *p++ = '0';
    *p++ = '.';
    p = std::fill_n(p, -kk, '0');
    p = std::copy_n(digits, count, p);
  } else {  // d[.ddd]e[-]x
    *p++ = digits[0];
    if (count > 1) {
      *p++ = '.';
      p = std::copy_n(digits + 1, count - 1, p);
    }
    *p++ = 'e';
    p = std::to_chars(p, p + 8, kk - 1).ptr;
  }
  out.advance(p);
}

void write_double(Output& out, double value) { write_real(out, value); }

void write_scalar(Output& out, const Json& value) {
  switch (value.type()) {
    case Type::null: out.put("null"); break;
    case Type::boolean: out.put(value.get<bool>() ? std::string_view("true") : "false"); break;
    case Type::number_integer: write_integer(out, value.get<std::int64_t>()); break;
    case Type::number_unsigned: write_integer(out, value.get<std::uint64_t>()); break;
    case Type::number_float: write_double(out, value.get<double>()); break;
    case Type::string: write_string(out, value.get_ref<const std::string&>()); break;
    default: out.put("null"); break;  // binary and discarded values never come from our code
  }
}

template <bool kPretty>
void write_value(Output& out, const Json& value, int depth) {
  if (value.is_object()) {
    const auto& members = value.get_ref<const Json::object_t&>();
    if (members.empty()) {
      out.put("{}");
      return;
    }
    out.put('{');
    bool first = true;
    for (const auto& [key, member] : members) {
      if (!first) out.put(',');
      first = false;
      if constexpr (kPretty) out.newline_and_indent(depth + 1);
      write_string(out, key);
      out.put(kPretty ? std::string_view(": ") : ":");
      write_value<kPretty>(out, member, depth + 1);
    }
    if constexpr (kPretty) out.newline_and_indent(depth);
    out.put('}');
  } else if (value.is_array()) {
    const auto& items = value.get_ref<const Json::array_t&>();
    if (items.empty()) {
      out.put("[]");
      return;
    }
    out.put('[');
    bool first = true;
    for (const Json& item : items) {
      if (!first) out.put(',');
      first = false;
      if constexpr (kPretty) out.newline_and_indent(depth + 1);
      write_value<kPretty>(out, item, depth + 1);
    }
    if constexpr (kPretty) out.newline_and_indent(depth);
    out.put(']');
  } else {
    write_scalar(out, value);
  }
}

}  // namespace

std::string to_pretty_json(const Json& value, int indent) {
  Output out(indent);
  write_value<true>(out, value, 0);
  return std::move(out).take();
}

std::string to_compact_json(const Json& value) {
  Output out;
  write_value<false>(out, value, 0);
  return std::move(out).take();
}

Json json_f32(float value) {
  if (!std::isfinite(value)) return Json(static_cast<double>(value));
  // The double nearest to the float's shortest decimal spelling has that same shortest spelling.
  char buffer[32];
  // Scientific form: the plain form spells a large float's exact integer value, not its shortest.
  const auto written = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  double widened = 0;
  std::from_chars(buffer, written.ptr, widened);
  return Json(widened);
}

std::string print_f32(float value) {
  Output out;
  write_real(out, value);
  return std::move(out).take();
}

struct JsonStream::Impl {
  struct Level {
    bool object;
    std::size_t members;
  };
  Output out;
  bool pretty;
  bool after_key = false;
  std::vector<Level> levels;

  // Separator and indentation before a value or a key.
  void before_item() {
    if (after_key) {
      after_key = false;
      return;
    }
    if (levels.empty()) return;
    Level& level = levels.back();
    if (level.members++ > 0) out.put(',');
    if (pretty) out.newline_and_indent(static_cast<int>(levels.size()));
  }
  void open(bool object) {
    before_item();
    out.put(object ? '{' : '[');
    levels.push_back({object, 0});
  }
  void close(char bracket) {
    Level level = levels.back();
    levels.pop_back();
    if (level.members > 0 && pretty) out.newline_and_indent(static_cast<int>(levels.size()));
    out.put(bracket);
  }
};

JsonStream::JsonStream(Form form) : impl_(std::make_unique<Impl>()) { impl_->pretty = form == Form::kPretty; }
JsonStream::~JsonStream() = default;
JsonStream::JsonStream(JsonStream&&) noexcept = default;

JsonStream& JsonStream::begin_object() {
  impl_->open(true);
  return *this;
}
JsonStream& JsonStream::end_object() {
  impl_->close('}');
  return *this;
}
JsonStream& JsonStream::begin_array() {
  impl_->open(false);
  return *this;
}
JsonStream& JsonStream::end_array() {
  impl_->close(']');
  return *this;
}
JsonStream& JsonStream::key(std::string_view key) {
  impl_->before_item();
  write_string(impl_->out, key);
  impl_->out.put(impl_->pretty ? std::string_view(": ") : ":");
  impl_->after_key = true;
  return *this;
}
JsonStream& JsonStream::value(std::string_view text) {
  impl_->before_item();
  write_string(impl_->out, text);
  return *this;
}
JsonStream& JsonStream::value(bool flag) {
  impl_->before_item();
  impl_->out.put(flag ? std::string_view("true") : "false");
  return *this;
}
JsonStream& JsonStream::value(std::int64_t number) {
  impl_->before_item();
  write_integer(impl_->out, number);
  return *this;
}
JsonStream& JsonStream::value(std::uint64_t number) {
  impl_->before_item();
  write_integer(impl_->out, number);
  return *this;
}
JsonStream& JsonStream::value(double number) {
  impl_->before_item();
  write_double(impl_->out, number);
  return *this;
}
JsonStream& JsonStream::value(std::nullptr_t) {
  impl_->before_item();
  impl_->out.put("null");
  return *this;
}
JsonStream& JsonStream::value(const Json& json) {
  impl_->before_item();
  const int depth = static_cast<int>(impl_->levels.size());
  if (impl_->pretty) {
    write_value<true>(impl_->out, json, depth);
  } else {
    write_value<false>(impl_->out, json, depth);
  }
  return *this;
}
JsonStream& JsonStream::value_f32(float number) {
  impl_->before_item();
  write_real(impl_->out, number);
  return *this;
}

std::string JsonStream::take() && { return std::move(impl_->out).take(); }

}  // namespace vz::core
