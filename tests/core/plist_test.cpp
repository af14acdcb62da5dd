#include "vz/core/plist.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using vz::core::plist_string;

TEST(PlistString, ReadsStringValuesOnly) {
  const std::string plist = R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0">
<dict>
	<key>CFBundleIdentifier</key>
	<string>com.vesmor.desktop.camera</string>
	<key>Count</key>
	<integer>3</integer>
	<key>Empty</key>
	<string></string>
	<key>Next</key>
	<string>after-count</string>
	<key>VZDriverHash</key>
	<string>  abc
	</string>
	<key>Blank</key>
	<string>   </string>
	<key>Open</key>
	<string>never closed
</dict>
</plist>)";
  struct Row {
    const char* key;
    std::optional<std::string> want;
  };
  const Row rows[] = {
      {"CFBundleIdentifier", "com.vesmor.desktop.camera"},
      {"Next", "after-count"},
      {"Count", std::nullopt},  // a number, and the next <string> belongs to another key
      {"Empty", std::nullopt},  // an empty value counts as absent
      {"VZDriverHash", "abc"},  // white space around the value goes
      {"Blank", std::nullopt},  // so does a value of white space only
      {"Missing", std::nullopt},
      {"Open", std::nullopt},      // no closing tag
      {"CFBundle", std::nullopt},  // only whole keys match
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.key);
    EXPECT_EQ(plist_string(plist, row.key), row.want);
  }
}

TEST(PlistString, FirstOccurrenceOfTheKeyWins) {
  const std::string plist = "<dict><key>A</key><string>one</string><key>A</key><string>two</string></dict>";
  EXPECT_EQ(plist_string(plist, "A"), "one");
  EXPECT_EQ(plist_string("", "A"), std::nullopt);
}

}  // namespace
