#pragma once
// Small text helpers of the cloud client.
#include <cstddef>
#include <string>
#include <string_view>

namespace vz::collect {

// `text` lower-cased in ASCII; other characters are kept.
std::string ascii_lower(std::string_view text);

// The most characters of a service's text (a job's message, the account's email) that the app
// keeps: the state carries it to the page on every change.
inline constexpr std::size_t kServiceTextChars = 1000;

// `text` cut to its first kServiceTextChars characters.
std::string service_text(std::string_view text);

}  // namespace vz::collect
