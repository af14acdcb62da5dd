#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "vz/core/version.h"

TEST(Version, IsSemanticVersion) {
  EXPECT_TRUE(std::regex_match(std::string(vz::core::kVersion), std::regex(R"(\d+\.\d+\.\d+)")));
}
