#include "vz/core/outside_text.h"

#include <fmt/format.h>

#include <algorithm>

#include "vz/core/unicode.h"

namespace vz::core {
namespace {

constexpr std::string_view kHidden = "…";

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool is_key_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '$';
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// True when `word` (lower case) stands at `at`, in any case.
bool word_at(std::string_view text, std::size_t at, std::string_view word) {
  if (at + word.size() > text.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (lower(text[at + i]) != word[i]) return false;
  }
  return true;
}

// Where the value that starts at `at` ends: after its closing quote (or the text's end, when it
// has none), or before the first delimiter of an unquoted value.
std::size_t value_end(std::string_view text, std::size_t at) {
  if (at >= text.size()) return at;
  const char quote = text[at];
  if (quote == '"' || quote == '\'') {
    for (std::size_t i = at + 1; i < text.size(); ++i) {
      if (text[i] == '\\') {
        ++i;
      } else if (text[i] == quote) {
        return i + 1;
      }
    }
    return text.size();
  }
  std::size_t end = at;
  static constexpr std::string_view kDelimiters = ",}]&;";
  while (end < text.size() && kDelimiters.find(text[end]) == std::string_view::npos && !is_blank(text[end])) ++end;
  return end;
}

// A character that ends a link's query: a blank, a control character, a quote, an angle bracket,
// a colon before a blank (the link ends a clause: "GET /v1/needs?kind=hair: …"), or the backslash
// of an escaped quote in JSON text.
bool ends_query(std::string_view text, std::size_t i) {
  const auto c = static_cast<unsigned char>(text[i]);
  if (c <= 0x20 || c == 0x7F || c == '"' || c == '\'' || c == '`' || c == '<' || c == '>') return true;
  if (c == ':' && (i + 1 == text.size() || is_blank(text[i + 1]))) return true;
  return c == '\\' && i + 1 < text.size() && text[i + 1] == '"';
}

// The first place at or after a position where a test holds, remembered so that asking again from
// a later position before it costs nothing: the scan stays linear in the text.
template <typename Test>
class NextWhere {
 public:
  NextWhere(std::string_view text, Test test) : text_(text), test_(test) {}
  std::size_t operator()(std::size_t from) {
    if (from > from_ && from <= found_) return found_;
    from_ = from;
    found_ = from;
    while (found_ < text_.size() && !test_(text_, found_)) ++found_;
    return found_;
  }

 private:
  std::string_view text_;
  Test test_;
  std::size_t from_ = 0;
  std::size_t found_ = 0;
};

// A query's "?" and "=" as a link may carry them: plain, escaped in JSON text ("\u003f") or
// percent-encoded ("%3F") once or more ("%253F" is a link inside a link's query), in either case.
// The length of the mark at `i`, 0 when there is none.
std::size_t mark_at(std::string_view text, std::size_t i, char plain, std::string_view escaped, std::string_view hex) {
  if (text[i] == plain) return 1;
  if (word_at(text, i, escaped)) return escaped.size();
  if (text[i] != '%') return 0;
  std::size_t at = i + 1;
  while (word_at(text, at, "25")) at += 2;  // each encoding again puts "25" after the "%"
  return word_at(text, at, hex) ? at + hex.size() - i : 0;
}
std::size_t query_mark_at(std::string_view text, std::size_t i) { return mark_at(text, i, '?', "\\u003f", "3f"); }
bool is_equals(std::string_view text, std::size_t i) { return mark_at(text, i, '=', "\\u003d", "3d") != 0; }
bool ends_key(std::string_view text, std::size_t i) { return !is_key_char(text[i]); }

// The value of a "token" key at `word` (the key's end), or none: [start, end) of the value.
bool token_value(std::string_view text, std::size_t word, std::size_t& start, std::size_t& end) {
  std::size_t at = word + 5;
  if (at < text.size() && is_key_char(text[at])) return false;  // "tokens", "token_id": another key
  if (at < text.size() && (text[at] == '"' || text[at] == '\'')) ++at;
  while (at < text.size() && is_blank(text[at])) ++at;
  if (at >= text.size() || (text[at] != ':' && text[at] != '=')) return false;
  ++at;
  while (at < text.size() && is_blank(text[at])) ++at;
  end = value_end(text, at);
  start = at;
  return end != at;
}

}  // namespace

std::string without_secrets(std::string_view text) {
  NextWhere next_stop(text, ends_query);
  NextWhere next_equals(text, is_equals);
  NextWhere key_end(text, ends_key);
  std::string out;
  out.reserve(text.size());
  std::size_t copied = 0;
  std::size_t at = 0;
  auto hide = [&](std::size_t start, std::size_t end, std::string_view with) {
    out.append(text.substr(copied, start - copied));
    out += with;
    copied = at = end;
  };
  while (at < text.size()) {
    std::size_t start = 0;
    std::size_t end = 0;
    if (const std::size_t mark = query_mark_at(text, at); mark != 0) {
      // A query: a key character next, and a "=" before the query ends.
      const std::size_t from = at + mark;
      if (from < text.size() && is_key_char(text[from])) {
        end = next_stop(from);
        if (next_equals(from) < end) {
          hide(from, end, kHidden);
          continue;
        }
      }
    } else if (word_at(text, at, "token") && token_value(text, at, start, end)) {
      hide(start, end, "\"…\"");
      continue;
    } else if (word_at(text, at, "x-amz-") && (at == 0 || !is_key_char(text[at - 1]))) {
      // An "X-Amz-…" key outside a query: its value up to the next "&" or the end of the link.
      start = key_end(at + 6);
      if (start < text.size() && text[start] == '=') {
        end = ++start;
        while (end < text.size() && text[end] != '&' && !ends_query(text, end)) ++end;
        if (end != start) {
          hide(start, end, kHidden);
          continue;
        }
      }
    }
    ++at;
  }
  out.append(text.substr(copied));
  return out;
}

std::string one_line(std::string_view text, std::size_t chars) {
  std::string shown;
  // No character is shown in more than four bytes ("\x1b"): this much of the text is enough.
  const std::size_t enough = chars * 4 + 4;
  shown.reserve(std::min(text.size(), enough) + 4);
  for (const char c : text) {
    if (shown.size() > enough) break;
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\n') {
      shown += "\\n";
    } else if (c == '\r') {
      shown += "\\r";
    } else if (byte < 0x20 || byte == 0x7F) {
      shown += fmt::format("\\x{:02x}", byte);
    } else {
      shown += c;
    }
  }
  std::string cut = first_chars(shown, chars);
  if (cut.size() < shown.size()) cut += kHidden;
  return cut;
}

std::string outside_text(std::string_view text) { return one_line(without_secrets(text)); }

}  // namespace vz::core
