#pragma once
// Text from outside (a device name, a program's output) made into valid UTF-8.
#include <string>
#include <string_view>

namespace vz::core {

// `bytes` as UTF-8 text: every byte that does not begin a well-formed sequence becomes U+FFFD.
[[nodiscard]] std::string lossy_utf8(std::string_view bytes);

}  // namespace vz::core
