#include "fluent_number.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>

namespace vz::core::fluent {
namespace {

bool is_traditional_chinese(std::string_view locale) {
  if (primary_language(locale) != "zh") return false;
  std::string lower(locale);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::replace(lower.begin(), lower.end(), '_', '-');
  lower += '-';
  for (std::string_view tag : {"-tw-", "-hk-", "-mo-", "-hant-"})
    if (lower.find(tag) != std::string::npos) return true;
  return false;
}

// The shortest digits that read back as |value|, and the power of ten of the first one.
struct ShortestDigits {
  std::string digits;  // no leading zero, except "0" for zero
  int exponent = 0;    // |value| = 0.d1d2d3... * 10^(exponent + 1)
};

ShortestDigits shortest_digits(double magnitude) {
  char text[64];
  auto [end, ec] = std::to_chars(text, text + sizeof text, magnitude, std::chars_format::scientific);
  (void)ec;  // 64 characters always suffice for a double
  std::string_view form(text, static_cast<std::size_t>(end - text));
  const std::size_t e = form.find('e');
  ShortestDigits result;
  for (char c : form.substr(0, e))
    if (c != '.') result.digits += c;
  result.exponent = std::atoi(std::string(form.substr(e + 1)).c_str());
  return result;
}

// Adds one unit in the last place of a digit string; "999" becomes "1000".
void increment(std::string& digits) {
  for (std::size_t i = digits.size(); i-- > 0;) {
    if (digits[i] != '9') {
      ++digits[i];
      return;
    }
    digits[i] = '0';
  }
  digits.insert(digits.begin(), '1');
}

}  // namespace

std::string primary_language(std::string_view locale) {
  std::string language(locale.substr(0, locale.find_first_of("-_")));
  for (char& c : language) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return language;
}

ShownDecimal shown_decimal(double value, int min_fraction_digits) {
  const std::size_t min_fraction = static_cast<std::size_t>(std::max(0, min_fraction_digits));
  const std::size_t max_fraction = std::max<std::size_t>(3, min_fraction);
  ShownDecimal shown;
  shown.negative = std::signbit(value);
  const ShortestDigits shortest = shortest_digits(std::fabs(value));

  const int point = shortest.exponent + 1;  // digits before the decimal point
  const auto length = static_cast<int>(shortest.digits.size());
  std::string integer, fraction;
  if (point <= 0) {
    integer = "0";
    fraction = std::string(static_cast<std::size_t>(-point), '0') + shortest.digits;
  } else if (point >= length) {
    integer = shortest.digits + std::string(static_cast<std::size_t>(point - length), '0');
  } else {
    integer = shortest.digits.substr(0, static_cast<std::size_t>(point));
    fraction = shortest.digits.substr(static_cast<std::size_t>(point));
  }

  if (fraction.size() > max_fraction) {
    const bool round_up = fraction[max_fraction] >= '5';
    fraction.resize(max_fraction);
    if (round_up) {
      std::string all = integer + fraction;
      increment(all);
      integer = all.substr(0, all.size() - fraction.size());
      fraction = all.substr(all.size() - fraction.size());
    }
  }
  while (fraction.size() > min_fraction && fraction.back() == '0') fraction.pop_back();
  fraction.resize(std::max(fraction.size(), min_fraction), '0');
  const std::size_t first_digit = std::min(integer.find_first_not_of('0'), integer.size() - 1);
  shown.integer_digits = integer.substr(first_digit);
  shown.fraction_digits = fraction;
  return shown;
}

std::string format_number(std::string_view locale, double value, int min_fraction_digits, bool group_thousands) {
  if (std::isnan(value)) return is_traditional_chinese(locale) ? "非數值" : "NaN";
  if (std::isinf(value)) return value < 0 ? "-∞" : "∞";
  const ShownDecimal shown = shown_decimal(value, min_fraction_digits);
  std::string text = shown.negative ? "-" : "";
  // All four of our languages group thousands with "," in threes and use "." as the point.
  const std::string& digits = shown.integer_digits;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (group_thousands && i > 0 && (digits.size() - i) % 3 == 0) text += ',';
    text += digits[i];
  }
  if (!shown.fraction_digits.empty()) text += "." + shown.fraction_digits;
  return text;
}

std::string script_number_text(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-Infinity" : "Infinity";
  if (value == 0) return "0";
  const ShortestDigits shortest = shortest_digits(std::fabs(value));
  const std::string& d = shortest.digits;
  const int k = static_cast<int>(d.size());
  const int n = shortest.exponent + 1;
  std::string text = value < 0 ? "-" : "";
  if (k <= n && n <= 21) {
    text += d + std::string(static_cast<std::size_t>(n - k), '0');
  } else if (0 < n && n <= 21) {
    text += d.substr(0, static_cast<std::size_t>(n)) + "." + d.substr(static_cast<std::size_t>(n));
  } else if (-6 < n && n <= 0) {
    text += "0." + std::string(static_cast<std::size_t>(-n), '0') + d;
  } else {
    text += d.substr(0, 1);
    if (k > 1) text += "." + d.substr(1);
    text += (n - 1 < 0 ? "e-" : "e+") + std::to_string(std::abs(n - 1));
  }
  return text;
}

}  // namespace vz::core::fluent
