#pragma once
// Unicode text helpers on UTF-8 text (ICU): case mapping, properties, trimming and cutting.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vz::core {

// The full lower-case form, independent of any locale ("İ" becomes "i̇", "ẞ" becomes "ß"). Bytes
// that aren't UTF-8 come out as U+FFFD.
[[nodiscard]] std::string lower_case(std::string_view text);

// The text with its first character replaced by its full upper-case mapping ("ß" becomes "SS");
// the rest is copied unchanged.
[[nodiscard]] std::string upper_first(std::string_view text);

// The code points of UTF-8 text; bytes that aren't UTF-8 come out as U+FFFD.
[[nodiscard]] std::u32string code_points(std::string_view text);
// Appends one code point as UTF-8.
void append_utf8(std::string& out, char32_t c);
// Unicode's White_Space property.
[[nodiscard]] bool is_white_space(char32_t c);
// Unicode's Uppercase property ("A", "É", "Σ"; not "a" or "1").
[[nodiscard]] bool is_upper_case(char32_t c);
// A letter or a number (general categories L* and N*).
[[nodiscard]] bool is_letter_or_number(char32_t c);
// The text without its leading and trailing Unicode white space.
[[nodiscard]] std::string trim_white_space(std::string_view text);
// The same without copying, for text that is valid UTF-8 (a JSON string) or may hold stray bytes:
// only its ends are looked at, and a byte that isn't UTF-8 is not white space and stays.
[[nodiscard]] std::string_view trim_unicode(std::string_view text);
// The first `count` scalar values of UTF-8 text (all of it when shorter). A cut or malformed
// sequence counts one byte at a time.
[[nodiscard]] std::string first_chars(std::string_view text, std::size_t count);

}  // namespace vz::core
