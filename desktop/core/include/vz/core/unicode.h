#pragma once
// Unicode case mapping of UTF-8 text (ICU).
#include <string>
#include <string_view>

namespace vz::core {

// The full lower-case form, independent of any locale ("İ" becomes "i̇", "ẞ" becomes "ß"). Bytes
// that aren't UTF-8 come out as U+FFFD.
[[nodiscard]] std::string lower_case(std::string_view text);

}  // namespace vz::core
