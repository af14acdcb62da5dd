#pragma once
// The smallest reader of XML property lists that our bundles need: one string value by key.
#include <optional>
#include <string>
#include <string_view>

namespace vz::core {

// The string value that follows "<key>" + key + "</key>" (its first occurrence) in a property
// list's text. Only a <string> value counts: the text between the key and the first "<string>"
// after it must hold no other "<key>", so a key whose value is a number, a date or a dictionary
// gives nothing rather than the next key's string. The value is trimmed of white space at both
// ends; an empty or blank value and a value without its "</string>" give nothing. Entities are not decoded; no other
// plist syntax is understood.
[[nodiscard]] std::optional<std::string> plist_string(std::string_view text, std::string_view key);

}  // namespace vz::core
