// The strict JSON reader: a pull reader over the text (JsonPull), and parse_json's tree built on
// it, so it can refuse what nlohmann's own parser lets through (repeated keys) and say where each
// problem is.
#include "vz/core/json.h"

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <unordered_set>
#include <utility>

#include "utf8.h"

namespace vz::core {
namespace {

constexpr std::size_t kNoError = std::string_view::npos;

// Offset of the first byte that breaks UTF-8 well-formedness, or kNoError.
std::size_t first_invalid_utf8(std::string_view text) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t size = text.size();
  std::size_t i = 0;
  while (i < size) {
    if (bytes[i] < 0x80) {
      ++i;
      continue;
    }
    const std::size_t length = utf8::sequence_length(bytes + i, size - i);
    if (length == 0) return i;
    i += length;
  }
  return kNoError;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void append_utf8(std::string& out, std::uint32_t code_point) {
  if (code_point < 0x80) {
    out.push_back(static_cast<char>(code_point));
  } else if (code_point < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (code_point >> 6)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else if (code_point < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (code_point >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (code_point >> 18)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  }
}

// For a well-formed number token that from_chars found out of range: true when it is too large
// for a double, false when it is merely too small (and so reads as zero).
bool is_too_large(std::string_view token) {
  std::size_t i = token.front() == '-' ? 1 : 0;
  std::int64_t integer_digits = 0;
  std::int64_t index = 0;
  std::int64_t first_nonzero = -1;
  for (; i < token.size() && is_digit(token[i]); ++i, ++index, ++integer_digits) {
    if (first_nonzero < 0 && token[i] != '0') first_nonzero = index;
  }
  if (i < token.size() && token[i] == '.') {
    for (++i; i < token.size() && is_digit(token[i]); ++i, ++index) {
      if (first_nonzero < 0 && token[i] != '0') first_nonzero = index;
    }
  }
  std::int64_t exponent = 0;
  if (i < token.size() && (token[i] == 'e' || token[i] == 'E')) {
    ++i;
    bool negative = false;
    if (token[i] == '+' || token[i] == '-') negative = token[i++] == '-';
    for (; i < token.size(); ++i) {
      if (exponent < 1'000'000'000) exponent = exponent * 10 + (token[i] - '0');  // saturates
    }
    if (negative) exponent = -exponent;
  }
  if (first_nonzero < 0) return false;
  // Decimal exponent of the leading significant digit.
  return integer_digits - 1 - first_nonzero + exponent > 0;
}

// A key as it may appear inside an error text: control characters escaped, so that the text stays
// on one line.
std::string printable(const std::string& key) {
  const std::string quoted = to_compact_json(Json(key));
  return quoted.substr(1, quoted.size() - 2);
}

// "<what> at line L column C", both from 1; the column counts characters, not bytes.
JsonError error_at(std::string_view text, std::string_view what, std::size_t offset) {
  std::size_t line = 1;
  std::size_t column = 1;
  for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte == '\n') {
      ++line;
      column = 1;
    } else if ((byte & 0xC0) != 0x80) {
      ++column;
    }
  }
  return JsonError{std::string(what) + " at line " + std::to_string(line) + " column " + std::to_string(column)};
}

// The document tree of parse_json: every value read through the pull, repeated keys refused.
class TreeBuilder {
 public:
  explicit TreeBuilder(JsonPull& in) : in_(in) {}

  bool value(Json& out) {
    const auto kind = in_.peek();
    if (!kind) return false;
    switch (*kind) {
      case JsonPull::Kind::kObject: return object(out);
      case JsonPull::Kind::kArray: return array(out);
      default: return in_.read_scalar(out);
    }
  }

 private:
  bool object(Json& out) {
    if (!in_.begin_object()) return false;
    out = Json::object();
    auto& members = out.get_ref<Json::object_t&>();
    // Small objects look for a repeated key by scanning; large ones keep a set so that a hostile
    // file with very many keys costs linear time, not quadratic.
    constexpr std::size_t kScanLimit = 16;
    std::unordered_set<std::string> seen;
    std::string key;
    while (in_.next_key(key)) {
      bool repeated = false;
      if (members.size() < kScanLimit) {
        for (const auto& member : members) repeated = repeated || member.first == key;
      } else {
        if (seen.empty()) {
          for (const auto& member : members) seen.insert(member.first);
        }
        repeated = !seen.insert(key).second;
      }
      if (repeated) return in_.fail("duplicate key `" + printable(key) + "`", in_.token_start());
      // ordered_map's own emplace searches for the key again; it is known to be new here.
      members.Container::emplace_back(std::move(key), nullptr);
      key.clear();
      if (!value(members.back().second)) return false;
    }
    return in_.ok();
  }

  bool array(Json& out) {
    if (!in_.begin_array()) return false;
    out = Json::array();
    auto& items = out.get_ref<Json::array_t&>();
    while (in_.next_item()) {
      items.emplace_back();
      if (!value(items.back())) return false;
    }
    return in_.ok();
  }

  JsonPull& in_;
};

}  // namespace

bool is_valid_utf8(std::string_view text) { return first_invalid_utf8(text) == kNoError; }

std::expected<Json, JsonError> parse_json(std::string_view text) {
  try {
    JsonPull in(text);
    Json value;
    if (!TreeBuilder(in).value(value) || !in.finish()) return std::unexpected(*in.error());
    return value;
  } catch (const std::bad_alloc&) {
    return std::unexpected(JsonError{"out of memory while reading JSON"});
  }
}

// ---- JsonPull ----

JsonPull::JsonPull(std::string_view text) : text_(text) {
  if (std::size_t bad = first_invalid_utf8(text_); bad != kNoError) fail("invalid UTF-8", bad);
}

bool JsonPull::fail(std::string_view what, std::size_t offset) {
  if (!error_) error_ = error_at(text_, what, offset);
  return false;
}

bool JsonPull::fail_end() { return fail("unexpected end of text", text_.size()); }

void JsonPull::skip_whitespace() {
  while (pos_ < text_.size()) {
    const char c = text_[pos_];
    if (c != ' ' && c != '\n' && c != '\r' && c != '\t') return;
    ++pos_;
  }
}

// What the character at the current position is, for "unexpected ..." texts.
std::string JsonPull::describe_current() const {
  const auto byte = static_cast<unsigned char>(text_[pos_]);
  if (byte < 0x20 || byte == 0x7F) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    return std::string("U+00") + kHex[byte >> 4] + kHex[byte & 0xF];
  }
  std::size_t length = 1;
  if (byte >= 0xF0) {
    length = 4;
  } else if (byte >= 0xE0) {
    length = 3;
  } else if (byte >= 0xC0) {
    length = 2;
  }
  std::string quoted = "`";
  quoted.append(text_.substr(pos_, length));
  quoted.push_back('`');
  return quoted;
}

bool JsonPull::fail_unexpected(std::string_view expected) {
  if (at_end()) return fail_end();
  return fail("unexpected " + describe_current() + ", expected " + std::string(expected), pos_);
}

std::optional<JsonPull::Kind> JsonPull::peek() {
  if (error_) return std::nullopt;
  skip_whitespace();
  if (at_end()) {
    fail_end();
    return std::nullopt;
  }
  switch (text_[pos_]) {
    case '{': return Kind::kObject;
    case '[': return Kind::kArray;
    case '"': return Kind::kString;
    case 't':
    case 'f': return Kind::kBoolean;
    case 'n': return Kind::kNull;
    default:
      if (text_[pos_] == '-' || is_digit(text_[pos_])) return Kind::kNumber;
      fail_unexpected("a value");
      return std::nullopt;
  }
}

bool JsonPull::enter(char bracket) {
  const auto kind = peek();
  if (!kind) return false;
  if (text_[pos_] != bracket) {
    return fail_unexpected(bracket == '{' ? "`{`" : "`[`");
  }
  if (depth_ + 1 > kMaxJsonDepth) {
    return fail("nesting deeper than " + std::to_string(kMaxJsonDepth) + " levels", pos_);
  }
  ++depth_;
  token_start_ = pos_;
  ++pos_;
  first_ = true;
  return true;
}

bool JsonPull::begin_object() { return enter('{'); }
bool JsonPull::begin_array() { return enter('['); }

// Past the separator before the next member, or the closing bracket: `more` says which.
bool JsonPull::after_member(char close, bool& more) {
  if (error_) return false;
  skip_whitespace();
  if (at_end()) return fail_end();
  const bool first = first_;
  first_ = false;
  if (text_[pos_] == close) {
    ++pos_;
    --depth_;
    more = false;
    return true;
  }
  if (!first) {
    if (text_[pos_] != ',') {
      return fail_unexpected(close == '}' ? "`,` or `}`" : "`,` or `]`");
    }
    ++pos_;
    skip_whitespace();
  }
  more = true;
  return true;
}

bool JsonPull::next_key(std::string& key) {
  const bool first = first_;
  bool more = false;
  if (!after_member('}', more) || !more) return false;
  if (at_end()) return fail_end();
  if (text_[pos_] != '"') return fail_unexpected(first ? "a key or `}`" : "a key");
  const std::size_t key_start = pos_;
  key.clear();
  if (!parse_string(key)) return false;
  token_start_ = key_start;
  skip_whitespace();
  if (at_end()) return fail_end();
  if (text_[pos_] != ':') return fail_unexpected("`:`");
  ++pos_;
  return true;
}

bool JsonPull::next_item() {
  bool more = false;
  return after_member(']', more) && more;
}

bool JsonPull::read_string(std::string& out) {
  const auto kind = peek();
  if (!kind) return false;
  if (*kind != Kind::kString) return fail_unexpected("a string");
  token_start_ = pos_;
  out.clear();
  return parse_string(out);
}

bool JsonPull::read_scalar(Json& out) {
  const auto kind = peek();
  if (!kind) return false;
  token_start_ = pos_;
  switch (*kind) {
    case Kind::kString: {
      std::string text;
      if (!parse_string(text)) return false;
      out = std::move(text);
      return true;
    }
    case Kind::kBoolean:
      return text_[pos_] == 't' ? parse_literal("true", Json(true), out) : parse_literal("false", Json(false), out);
    case Kind::kNull: return parse_literal("null", Json(nullptr), out);
    case Kind::kNumber: return parse_number(out);
    default: return fail_unexpected("a scalar");
  }
}

bool JsonPull::skip_value() {
  const auto kind = peek();
  if (!kind) return false;
  switch (*kind) {
    case Kind::kObject: {
      begin_object();
      std::string key;
      while (next_key(key)) {
        if (!skip_value()) return false;
      }
      return ok();
    }
    case Kind::kArray:
      begin_array();
      while (next_item()) {
        if (!skip_value()) return false;
      }
      return ok();
    default: {
      Json scalar;
      return read_scalar(scalar);
    }
  }
}

bool JsonPull::finish() {
  if (error_) return false;
  skip_whitespace();
  if (pos_ < text_.size()) return fail("trailing characters after the value", pos_);
  return true;
}

bool JsonPull::parse_literal(std::string_view word, Json value, Json& out) {
  const std::size_t start = pos_;
  for (char expected : word) {
    if (at_end()) return fail_end();
    if (text_[pos_] != expected) {
      return fail("invalid literal, expected `" + std::string(word) + "`", start);
    }
    ++pos_;
  }
  out = std::move(value);
  return true;
}

// Reads four hex digits after "\u" (pos_ on the 'u').
bool JsonPull::parse_hex4(std::uint32_t& out) {
  const std::size_t escape_start = pos_ - 1;
  std::uint32_t value = 0;
  for (int k = 0; k < 4; ++k) {
    ++pos_;
    if (at_end()) return fail_end();
    const int digit = hex_value(text_[pos_]);
    if (digit < 0) return fail("invalid \\u escape", escape_start);
    value = value * 16 + static_cast<std::uint32_t>(digit);
  }
  ++pos_;
  out = value;
  return true;
}

bool JsonPull::parse_escape(std::string& out) {
  const std::size_t escape_start = pos_;
  ++pos_;  // the backslash
  if (at_end()) return fail_end();
  const char c = text_[pos_];
  switch (c) {
    case '"': out.push_back('"'); break;
    case '\\': out.push_back('\\'); break;
    case '/': out.push_back('/'); break;
    case 'b': out.push_back('\b'); break;
    case 'f': out.push_back('\f'); break;
    case 'n': out.push_back('\n'); break;
    case 'r': out.push_back('\r'); break;
    case 't': out.push_back('\t'); break;
    case 'u': {
      std::uint32_t unit = 0;
      if (!parse_hex4(unit)) return false;
      if (unit >= 0xDC00 && unit <= 0xDFFF) return fail("lone surrogate in \\u escape", escape_start);
      if (unit >= 0xD800 && unit <= 0xDBFF) {
        std::uint32_t low = 0;
        if (text_.size() - pos_ < 2 || text_[pos_] != '\\' || text_[pos_ + 1] != 'u') {
          return fail("lone surrogate in \\u escape", escape_start);
        }
        ++pos_;  // the backslash of the second escape
        if (!parse_hex4(low)) return false;
        if (low < 0xDC00 || low > 0xDFFF) return fail("lone surrogate in \\u escape", escape_start);
        unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
      }
      append_utf8(out, unit);
      return true;
    }
    default: {
      const std::string what = describe_current();
      if (what.front() != '`') return fail("invalid escape, backslash before " + what, escape_start);
      return fail("invalid escape `\\" + what.substr(1), escape_start);
    }
  }
  ++pos_;
  return true;
}

// pos_ on the opening quote; leaves it after the closing one.
bool JsonPull::parse_string(std::string& out) {
  ++pos_;
  while (true) {
    // Copy the plain run up to the next quote, backslash or control character in one go.
    const std::size_t run_start = pos_;
    while (pos_ < text_.size()) {
      const auto byte = static_cast<unsigned char>(text_[pos_]);
      if (byte == '"' || byte == '\\' || byte < 0x20) break;
      ++pos_;
    }
    out.append(text_.data() + run_start, pos_ - run_start);
    if (at_end()) return fail_end();
    const char c = text_[pos_];
    if (c == '"') {
      ++pos_;
      return true;
    }
    if (c == '\\') {
      if (!parse_escape(out)) return false;
      continue;
    }
    return fail("control character " + describe_current() + " in a string", pos_);
  }
}

bool JsonPull::parse_number(Json& out) {
  const std::size_t start = pos_;
  bool is_integer = true;
  if (text_[pos_] == '-') ++pos_;
  if (at_end()) return fail_end();
  if (text_[pos_] == '0') {
    ++pos_;
    if (!at_end() && is_digit(text_[pos_])) return fail("invalid number, leading zero", start);
  } else if (is_digit(text_[pos_])) {
    while (!at_end() && is_digit(text_[pos_])) ++pos_;
  } else {
    return fail("invalid number", start);
  }
  if (!at_end() && text_[pos_] == '.') {
    is_integer = false;
    ++pos_;
    if (at_end()) return fail_end();
    if (!is_digit(text_[pos_])) return fail("invalid number, expected a digit after `.`", start);
    while (!at_end() && is_digit(text_[pos_])) ++pos_;
  }
  if (!at_end() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
    is_integer = false;
    ++pos_;
    if (!at_end() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
    if (at_end()) return fail_end();
    if (!is_digit(text_[pos_])) return fail("invalid number, expected a digit in the exponent", start);
    while (!at_end() && is_digit(text_[pos_])) ++pos_;
  }
  const std::string_view token = text_.substr(start, pos_ - start);
  const char* first = token.data();
  const char* last = token.data() + token.size();
  if (is_integer) {
    // Integers too long for 64 bits fall through to a double, as in other JSON readers.
    if (token.front() == '-') {
      std::int64_t value = 0;
      if (std::from_chars(first, last, value).ec == std::errc()) {
        out = value;
        return true;
      }
    } else {
      std::uint64_t value = 0;
      if (std::from_chars(first, last, value).ec == std::errc()) {
        out = value;
        return true;
      }
    }
  }
  double value = 0;
  const auto result = std::from_chars(first, last, value);
  if (result.ec == std::errc::result_out_of_range) {
    if (is_too_large(token)) return fail("number out of range", start);
    value = token.front() == '-' ? -0.0 : 0.0;
  } else if (result.ec != std::errc() || result.ptr != last) {
    return fail("invalid number", start);
  }
  out = value;
  return true;
}

}  // namespace vz::core
