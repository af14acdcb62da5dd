// Texts from outside made fit for a log line: quoted with escapes, trimmed of surrounding space.
#include <gtest/gtest.h>

#include <string>

#include "vz/core/utf8_text.h"

namespace {

using namespace std::string_literals;

TEST(DebugQuoted, EscapesQuotesBackslashesAndControlCharacters) {
  const struct {
    std::string text;
    std::string quoted;
  } cases[] = {
      {"", R"("")"},
      {"plain text", R"("plain text")"},
      {R"(say "hi")", R"("say \"hi\"")"},
      {R"(C:\dir)", R"("C:\\dir")"},
      {"a\nb\rc\td", R"("a\nb\rc\td")"},
      {"nul\0 esc\x1b del\x7f"s, R"("nul\u{0} esc\u{1b} del\u{7f}")"},
      {"caf\xc3\xa9 \xff", "\"caf\xc3\xa9 \xff\""},  // other bytes are kept
  };
  for (const auto& c : cases) EXPECT_EQ(vz::core::debug_quoted(c.text), c.quoted) << c.quoted;
}

TEST(TrimSpace, DropsSpacesTabsAndLineEndsAtBothEndsOnly) {
  const struct {
    std::string_view text;
    std::string_view trimmed;
  } cases[] = {
      {"", ""}, {" \t\r\n", ""}, {"enabled\n", "enabled"}, {"\t a b \r\n", "a b"}, {"x", "x"},
  };
  for (const auto& c : cases) EXPECT_EQ(vz::core::trim_space(c.text), c.trimmed) << c.text;
}

}  // namespace
