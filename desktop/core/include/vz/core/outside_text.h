#pragma once
// Text that came from outside the process (a service's answer, a storage server's error, a link
// handed out) as a log line, an error text or a saved state may carry it: without its secrets,
// on one line, and short.
#include <cstddef>
#include <string>
#include <string_view>

namespace vz::core {

inline constexpr std::size_t kOutsideTextChars = 300;

// `text` with its secrets replaced by "…", whether or not it parses: the value of every key named
// "token" or ending in "token" (any case, quoted or not), the query of every link or path
// ("https://s/p?…": a presigned link's query is a bearer credential), also where its "?" and "="
// are written "\u003f" and "\u003d" (JSON text) or "%3F" and "%3D" (an encoded link, also encoded
// again: "%253F"), and the
// value of every "X-Amz-…" key wherever it stands.
[[nodiscard]] std::string without_secrets(std::string_view text);

// `text` as one line of at most `chars` characters: line breaks and other control characters
// shown as "\n", "\r", "\x1b"; a longer text keeps its first `chars` characters and then "…".
[[nodiscard]] std::string one_line(std::string_view text, std::size_t chars = kOutsideTextChars);

// one_line(without_secrets(text)): the one cut for every text built from an outside answer.
// Applying it again changes nothing.
[[nodiscard]] std::string outside_text(std::string_view text);

}  // namespace vz::core
