#include "vz/collect/cloud/text.h"

#include "vz/core/unicode.h"

namespace vz::collect {

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string service_text(std::string_view text) { return core::first_chars(text, kServiceTextChars); }

}  // namespace vz::collect
