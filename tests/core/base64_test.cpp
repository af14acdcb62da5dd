#include "vz/core/base64.h"

#include <gtest/gtest.h>

#include <string_view>

namespace vz::core {
namespace {

std::string encode(std::string_view text) {
  return base64_encode({reinterpret_cast<const uint8_t*>(text.data()), text.size()});
}

TEST(Base64, TheStandardVectors) {
  // RFC 4648, section 10, plus bytes that reach both ends of the alphabet.
  const std::pair<std::string_view, std::string_view> cases[] = {{"", ""},
                                                                 {"f", "Zg=="},
                                                                 {"fo", "Zm8="},
                                                                 {"foo", "Zm9v"},
                                                                 {"foob", "Zm9vYg=="},
                                                                 {"fooba", "Zm9vYmE="},
                                                                 {"foobar", "Zm9vYmFy"},
                                                                 {"\xfb\xff\xbf", "+/+/"},
                                                                 {std::string_view("\0\0\0", 3), "AAAA"}};
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(encode(in), out) << in;
    auto back = base64_decode(out);
    ASSERT_TRUE(back) << out;
    EXPECT_EQ(std::string(back->begin(), back->end()), in) << out;
  }
}

TEST(Base64, DecodingIsStrict) {
  for (std::string_view bad : {"Zg", "Zg=", "Zm9", "Z===", "====", "Zg==Zg==", "Zm=v", " Zm9v", "Zm9v\n", "Zm9-",
                               "Zm9_", "Zh==", "Zm9=", "Zm8/Zm9v=", "Zm9v===="}) {
    EXPECT_FALSE(base64_decode(bad)) << bad;
  }
}

}  // namespace
}  // namespace vz::core
