#pragma once
// Paths as words of a systemd unit's command line, both ways. The program writes the units of its
// user services (the camera, the microphone broker) and reads back which programs they name.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace vz::core {

// `path` as one word of a unit's command line by systemd's rules (quoted, escaped, with
// specifiers and variables doubled); an error for a relative path or a control character.
std::expected<std::string, std::string> systemd_quote(std::string_view path);

// What follows "ExecStart=" on the first such line of a unit; none without one.
std::optional<std::string> unit_exec_start(std::string_view unit);

// The value of `option` (say "--writer") on a command line written with systemd_quote: the word
// after the option and one space, unquoted. None when the option is missing or its word is not
// one systemd_quote writes.
std::optional<std::string> systemd_option_value(std::string_view command, std::string_view option);

}  // namespace vz::core
