#include "vz/app/commands/analysis_profile.h"

#include <string>

#include "vz/core/unicode.h"

namespace vz::app {

std::uint8_t analysis_profile(std::string_view text) {
  std::string word(vz::core::trim_unicode(text));
  for (char& ch : word)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  if (word == "f" || word == "female" || word == "feminine") return 1;
  if (word == "m" || word == "male" || word == "masculine") return 2;
  return 0;
}

}  // namespace vz::app
