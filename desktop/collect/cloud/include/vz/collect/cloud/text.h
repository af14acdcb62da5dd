#pragma once
// Small text helpers of the cloud client.
#include <string>
#include <string_view>

namespace vz::collect {

// `text` lower-cased in ASCII; other characters are kept.
std::string ascii_lower(std::string_view text);

}  // namespace vz::collect
