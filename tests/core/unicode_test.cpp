#include "vz/core/unicode.h"

#include <gtest/gtest.h>

namespace vz::core {
namespace {

TEST(Unicode, UpperCaseIsTheUnicodeProperty) {
  for (const char32_t c : {U'A', U'Z', U'É', U'Σ', U'Ж'}) EXPECT_TRUE(is_upper_case(c)) << static_cast<int>(c);
  for (const char32_t c : {U'a', U'é', U'1', U'.', U' ', U'ß'}) EXPECT_FALSE(is_upper_case(c)) << static_cast<int>(c);
}

TEST(Unicode, LowerCaseIsFullAndLocaleFree) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"Moderation BLOCKED", "moderation blocked"},
      {"ÉTÉ Ωμέγα", "été ωμέγα"},
      {"\xe2\x84\xaa" "ELVIN", "kelvin"},          // the Kelvin sign lowers to a plain k
      {"\xc4\xb0stanbul", "i\xcc\x87stanbul"},     // dotted capital I: i and a combining dot
      {"", ""},
      {"a\xff" "b", "a\xef\xbf\xbd" "b"},          // a stray byte
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(lower_case(in), out) << in;
}

}  // namespace
}  // namespace vz::core

namespace vz::core {
namespace {

TEST(Unicode, TrimmingTakesUnicodeWhiteSpaceFromBothEnds) {
  struct Row {
    std::string_view text, trimmed;
  } rows[] = {
      {"  a b  ", "a b"},
      {"\u3000\u00a0word\u2003\n", "word"},
      {" \t\r\n ", ""},
      {"", ""},
      {"ße\u00a0", "ße"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(trim_white_space(row.text), row.trimmed) << row.text;
    EXPECT_EQ(trim_valid_white_space(row.text), row.trimmed) << row.text;
  }
  // Bytes that aren't UTF-8 come out as U+FFFD.
  EXPECT_EQ(trim_white_space(" a\xff b "), "a\xef\xbf\xbd b");
}

}  // namespace
}  // namespace vz::core
