#include "vz/core/unicode.h"

#include <algorithm>
#include <cstdint>

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace vz::core {

std::string lower_case(std::string_view text) {
  icu::UnicodeString s = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  s.toLower(icu::Locale::getRoot());
  std::string out;
  s.toUTF8String(out);
  return out;
}

std::string upper_first(std::string_view text) {
  if (text.empty()) return {};
  icu::UnicodeString s = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  const int32_t first = U16_LENGTH(s.char32At(0));
  icu::UnicodeString head(s, 0, first);
  head.toUpper(icu::Locale::getRoot());
  std::string out;
  head.toUTF8String(out);
  // The rest keeps its own bytes, even those that aren't UTF-8.
  std::size_t skip = 1;
  while (skip < text.size() && (static_cast<unsigned char>(text[skip]) & 0xC0) == 0x80 && skip < 4) ++skip;
  out.append(text.substr(skip));
  return out;
}

std::u32string code_points(std::string_view text) {
  icu::UnicodeString s = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  std::u32string out;
  out.reserve(static_cast<std::size_t>(s.length()));
  for (int32_t i = 0; i < s.length();) {
    const UChar32 c = s.char32At(i);
    out.push_back(static_cast<char32_t>(c));
    i += U16_LENGTH(c);
  }
  return out;
}

void append_utf8(std::string& out, char32_t c) { icu::UnicodeString(static_cast<UChar32>(c)).toUTF8String(out); }

bool is_white_space(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE); }

bool is_upper_case(char32_t c) { return u_isUUppercase(static_cast<UChar32>(c)); }

bool is_letter_or_number(char32_t c) {
  const auto mask = U_GET_GC_MASK(static_cast<UChar32>(c));
  return (mask & (U_GC_L_MASK | U_GC_N_MASK)) != 0;
}

std::string_view trim_unicode(std::string_view text) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(std::min<std::size_t>(text.size(), INT32_MAX));
  int32_t from = 0;
  while (from < length) {
    int32_t next = from;
    UChar32 c;
    U8_NEXT(bytes, next, length, c);
    if (c < 0 || !is_white_space(static_cast<char32_t>(c))) break;
    from = next;
  }
  int32_t to = length;
  while (to > from) {
    int32_t previous = to;
    UChar32 c;
    U8_PREV(bytes, from, previous, c);
    if (c < 0 || !is_white_space(static_cast<char32_t>(c))) break;
    to = previous;
  }
  return text.substr(static_cast<std::size_t>(from), static_cast<std::size_t>(to - from));
}

std::string trim_white_space(std::string_view text) {
  // Valid UTF-8 keeps its middle bytes as they are; other text is rebuilt with U+FFFD.
  if (text.size() <= static_cast<std::size_t>(INT32_MAX)) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    bool valid = true;
    for (int32_t i = 0; valid && i < length;) {
      UChar32 c;
      U8_NEXT(bytes, i, length, c);
      valid = c >= 0;
    }
    if (valid) return std::string(trim_unicode(text));
  }
  const std::u32string chars = code_points(text);
  std::size_t from = 0, to = chars.size();
  while (from < to && is_white_space(chars[from])) ++from;
  while (to > from && is_white_space(chars[to - 1])) --to;
  std::string out;
  for (std::size_t i = from; i < to; ++i) append_utf8(out, chars[i]);
  return out;
}

std::string first_chars(std::string_view text, std::size_t count) {
  std::size_t at = 0;
  for (std::size_t chars = 0; chars < count && at < text.size(); ++chars) {
    const auto lead = static_cast<unsigned char>(text[at]);
    std::size_t length = lead < 0x80           ? 1
                         : (lead >> 5) == 0x6  ? 2
                         : (lead >> 4) == 0xE  ? 3
                         : (lead >> 3) == 0x1E ? 4
                                               : 1;
    for (std::size_t i = 1; i < length; ++i) {
      if (at + i >= text.size() || (static_cast<unsigned char>(text[at + i]) & 0xC0) != 0x80) {
        length = 1;
        break;
      }
    }
    at += length;
  }
  return std::string(text.substr(0, at));
}

}  // namespace vz::core
