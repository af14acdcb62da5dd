#pragma once
// Unicode case mapping of UTF-8 text (ICU).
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
// The same for text known to be valid UTF-8 (a JSON string): only its ends are looked at.
[[nodiscard]] std::string_view trim_valid_white_space(std::string_view text);

}  // namespace vz::core
