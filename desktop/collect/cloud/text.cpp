#include "vz/collect/cloud_text.h"

#include <fmt/format.h>

#include "vz/collect/cloud.h"
#include "vz/core/unicode.h"

namespace vz::collect {

namespace {

bool is_key_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
         c == '$';
}

// The first place at or after `from` where `word` (lower case) stands, in any case.
std::size_t find_word(std::string_view text, std::size_t from, std::string_view word) {
  for (std::size_t at = from; at + word.size() <= text.size(); ++at) {
    std::size_t i = 0;
    while (i < word.size() && (text[at + i] | 0x20) == word[i]) ++i;
    if (i == word.size()) return at;
  }
  return std::string_view::npos;
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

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

}  // namespace

std::string without_token_values(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t copied = 0;
  std::size_t from = 0;
  for (;;) {
    const std::size_t word = find_word(text, from, "token");
    if (word == std::string_view::npos) break;
    std::size_t at = word + 5;
    from = at;
    if (at < text.size() && is_key_char(text[at])) continue;   // "tokens", "token_id": another key
    if (at < text.size() && (text[at] == '"' || text[at] == '\'')) ++at;
    while (at < text.size() && is_blank(text[at])) ++at;
    if (at >= text.size() || (text[at] != ':' && text[at] != '=')) continue;
    ++at;
    while (at < text.size() && is_blank(text[at])) ++at;
    const std::size_t end = value_end(text, at);
    if (end == at) continue;
    out.append(text.substr(copied, at - copied));
    out += "\"…\"";
    copied = from = end;
  }
  out.append(text.substr(copied));
  return out;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string clip_for_log(std::string_view text) {
  const std::string cut = vz::core::first_chars(text, kLogTextChars);
  std::string out;
  out.reserve(cut.size() + 4);
  for (const char c : cut) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (byte < 0x20 || byte == 0x7F) {
      out += fmt::format("\\x{:02x}", byte);
    } else {
      out += c;
    }
  }
  if (cut.size() < text.size()) out += "…";
  return out;
}

}  // namespace vz::collect
