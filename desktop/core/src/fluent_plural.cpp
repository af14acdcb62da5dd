// Plural categories of the languages our catalogues are written in (CLDR rules).
#include "fluent_number.h"

#include <cmath>

namespace vz::core::fluent {

std::string_view plural_category(std::string_view locale, double value, int min_fraction_digits) {
  const std::string language = primary_language(locale);
  if (language == "ja" || language == "ko" || language == "zh") return "other";
  // English: "one" when the shown integer part is 1 and no fraction digit is shown.
  if (!std::isfinite(value)) return "other";
  const ShownDecimal shown = shown_decimal(value, min_fraction_digits);
  return shown.integer_digits == "1" && shown.fraction_digits.empty() ? "one" : "other";
}

}  // namespace vz::core::fluent
