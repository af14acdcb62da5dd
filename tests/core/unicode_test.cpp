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
      {"\xe2\x84\xaa"
       "ELVIN",
       "kelvin"},                               // the Kelvin sign lowers to a plain k
      {"\xc4\xb0stanbul", "i\xcc\x87stanbul"},  // dotted capital I: i and a combining dot
      {"", ""},
      {"a\xff"
       "b",
       "a\xef\xbf\xbd"
       "b"},  // a stray byte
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
      {"\xc2\xa0 a b \xe3\x80\x80", "a b"},                            // no-break space and ideographic space
      {"\xe2\x80\x83x\xe2\x80\xa9", "x"},                              // em space, paragraph separator
      {"\x0b\x0c\xc2\x85x\xe1\x9a\x80\xe2\x80\xaf\xe2\x81\x9f", "x"},  // VT, FF, NEL; ogham, narrow, math spaces
      {"\xe2\x80\x8bx", "\xe2\x80\x8bx"},                              // zero-width space is not white space
  };
  for (const Row& row : rows) {
    EXPECT_EQ(trim_white_space(row.text), row.trimmed) << row.text;
    EXPECT_EQ(trim_unicode(row.text), row.trimmed) << row.text;
  }
  // Without copying, a stray byte at an end is not white space and stays as it is.
  for (const std::string_view stray : {"x \xff", "\xff x", "\x85x", "x\xa0", "x \xe2\x80"}) {
    EXPECT_EQ(trim_unicode(stray), stray) << stray;
  }
  // Bytes that aren't UTF-8 come out as U+FFFD.
  EXPECT_EQ(trim_white_space(" a\xff b "), "a\xef\xbf\xbd b");
}

}  // namespace
}  // namespace vz::core

namespace vz::core {
namespace {

TEST(Unicode, CuttingCountsScalarValues) {
  struct Row {
    std::string_view text;
    std::size_t count;
    std::string_view cut;
  } rows[] = {
      {"", 3, ""},
      {"abc", 0, ""},
      {"abc", 5, "abc"},
      {"aébc", 2, "aé"},
      {"\xe2\x82\xac\xf0\x9f\x98\x80z", 2, "\xe2\x82\xac\xf0\x9f\x98\x80"},  // three- and four-byte values
      {"a\xe2\x82", 2, "a\xe2"},                                             // a cut sequence counts byte by byte
      {"\x80\x80x", 2, "\x80\x80"},                                          // so do stray continuation bytes
      {"\xff"
       "ab",
       2,
       "\xff"
       "a"},
  };
  for (const Row& row : rows) EXPECT_EQ(first_chars(row.text, row.count), row.cut) << row.text << " " << row.count;
}

}  // namespace
}  // namespace vz::core
