// Numbers in Fluent messages: how they print and which plural category they select.
// Both follow what a browser's Intl.NumberFormat and Intl.PluralRules do with default
// options, so our catalogues read the same here as in the web page.
#pragma once

#include <string>
#include <string_view>

namespace vz::core::fluent {

// A finite number as it is shown: its shortest round-trip digits rounded half away from
// zero to at most max(3, min_fraction_digits) digits after the point, trailing zeros
// dropped down to min_fraction_digits.
struct ShownDecimal {
  bool negative = false;        // also for -0 and for negatives that round to zero
  std::string integer_digits;   // no leading zeros; "0" for zero
  std::string fraction_digits;  // possibly empty
};
ShownDecimal shown_decimal(double value, int min_fraction_digits);

// The number as the language prints it: "1,234.5" ("1234.5" without grouping), "-0", "∞",
// "NaN" ("非數值" in traditional Chinese). min_fraction_digits is at most kMaxFractionDigits.
std::string format_number(std::string_view locale, double value, int min_fraction_digits, bool group_thousands = true);
inline constexpr int kMaxFractionDigits = 20;

// The primary language subtag in lower case ("zh" for "zh-Hant-TW").
std::string primary_language(std::string_view locale);

// The number as JavaScript's Number#toString prints it ("1e+21", "0.1").
std::string script_number_text(double value);

// The CLDR plural category ("one", "other") of the shown number. English uses one/other;
// Japanese, Korean and Chinese use only "other". Other languages get the English rule.
std::string_view plural_category(std::string_view locale, double value, int min_fraction_digits);

}  // namespace vz::core::fluent
