#pragma once
// Text from outside (a device name, a program's output) made into valid UTF-8.
#include <string>
#include <string_view>

namespace vz::core {

// `bytes` as UTF-8 text: every byte that does not begin a well-formed sequence becomes U+FFFD.
[[nodiscard]] std::string lossy_utf8(std::string_view bytes);

// `text` in double quotes for a log line, with quotes, backslashes and control characters
// escaped (\n, \r, \t, other controls as \u{hex}); other bytes stay as they are.
[[nodiscard]] std::string debug_quoted(std::string_view text);

// `text` without the spaces, tabs and line ends at either end (a program's answer).
[[nodiscard]] std::string_view trim_space(std::string_view text);

}  // namespace vz::core
