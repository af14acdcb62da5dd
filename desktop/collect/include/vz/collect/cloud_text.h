#pragma once
// Small text helpers of the cloud client.
#include <string>
#include <string_view>

namespace vz::collect {

// `text` lower-cased in ASCII; other characters are kept.
std::string ascii_lower(std::string_view text);

// Text from the service as a log line may carry it: at most 300 characters (then "…"), with line
// breaks and other control characters shown as "\n" or "\x1b" so a line stays one line.
std::string clip_for_log(std::string_view text);

// An answer of the service as an error text or a log line may carry it: the value of every key
// named "token" (or ending in "token", any case, quoted or not) replaced by "…", whether or not
// the text parses, so that a broken sign-in answer can't put the account token in the log.
std::string without_token_values(std::string_view text);

}  // namespace vz::collect
