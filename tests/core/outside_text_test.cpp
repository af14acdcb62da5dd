#include "vz/core/outside_text.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace vz::core {
namespace {

TEST(OutsideText, TokenValuesAreHidden) {
  const std::pair<std::string, std::string> rows[] = {
      {R"({"token":"abc","user":{"id":"u"}})", R"({"token":"…","user":{"id":"u"}})"},
      {R"({ "Token" : "a\"b\"c" , "x":1})", R"({ "Token" : "…" , "x":1})"},  // escaped quotes inside
      {R"({"access_token":"abc","refreshToken":"def"})", R"({"access_token":"…","refreshToken":"…"})"},
      {R"({"token": 12345})", R"({"token": "…"})"},
      {R"({"token":"abc)", R"({"token":"…")"},  // cut inside the value
      {R"({token: 'abc', tokens: 2, "token_id": "k"})", R"({token: "…", tokens: 2, "token_id": "k"})"},
      {"token=abc&next=1", "token=\"…\"&next=1"},
      {"a token, no value", "a token, no value"},
      {R"({"token":)", R"({"token":)"},
  };
  for (const auto& [text, shown] : rows) EXPECT_EQ(without_secrets(text), shown) << text;
}

TEST(OutsideText, LinkQueriesAreHidden) {
  const std::pair<std::string, std::string> rows[] = {
      {"PUT https://s3.example/b/k?X-Amz-Date=1&X-Amz-Signature=sig failed", "PUT https://s3.example/b/k?… failed"},
      {R"({"put_url":"https://s/p?X-Amz-Signature=sig","n":1})", R"({"put_url":"https://s/p?…","n":1})"},
      {R"({"url":"https:\/\/s\/p?a=1\u0026X-Amz-Signature=sig\"x"})", R"({"url":"https:\/\/s\/p?…\"x"})"},
      {"no such key: /put/clips/01.mp4?X-Amz-Signature=secret", "no such key: /put/clips/01.mp4?…"},
      {"<Error><Key>k</Key><Url>/k?token=t</Url></Error>", "<Error><Key>k</Key><Url>/k?…</Url></Error>"},
      {"signature X-Amz-Signature=sig&next=2 left", "signature X-Amz-Signature=…&next=2 left"},
      {"GET /v1/needs?kind=hair: duplicate field", "GET /v1/needs?…: duplicate field"},
      {"what? x=1 stays, and so does a=b", "what? x=1 stays, and so does a=b"},
      {"is it ready?", "is it ready?"},
      {"?", "?"},
      // The "?" (and "=") of a link escaped in JSON text or percent-encoded.
      {R"({"url":"https://s/p\u003fX-Amz-Signature=sig"})", R"({"url":"https://s/p\u003f…"})"},
      {R"({"url":"https://s/p\u003FX-Amz-Date\u003d1\u0026X-Amz-Signature\u003Dsig"})",
       R"({"url":"https://s/p\u003F…"})"},
      {"GET https://s/p%3FX-Amz-Signature%3Dsig failed", "GET https://s/p%3F… failed"},
      {"https%3A%2F%2Fs%2Fp%3fa%3d1%26X-Amz-Signature%3dsig", "https%3A%2F%2Fs%2Fp%3f…"},
      {R"(a \u003f or a %3F alone stays, and so does 50%3Fx)", R"(a \u003f or a %3F alone stays, and so does 50%3Fx)"},
      // A link inside a link's query is encoded again, once or more.
      {"next=https%253A%252F%252Fs%252Fp%253FX-Amz-Signature%253Dsig", "next=https%253A%252F%252Fs%252Fp%253F…"},
      {"u=p%25253Fa%25253D1%252526X-Amz-Signature%25253Dsig end", "u=p%25253F… end"},
      {"50%253Fx and %2525 alone stay", "50%253Fx and %2525 alone stay"},
  };
  for (const auto& [text, shown] : rows) EXPECT_EQ(without_secrets(text), shown) << text;
}

TEST(OutsideText, OneShortLine) {
  EXPECT_EQ(one_line("line\nnext\r\x1b\x7f"), "line\\nnext\\r\\x1b\\x7f");
  EXPECT_EQ(one_line(std::string(400, 'x')), std::string(300, 'x') + "…");
  EXPECT_EQ(one_line(std::string(300, 'x')), std::string(300, 'x'));
  std::string wide;
  for (int i = 0; i < 301; ++i) wide += "声";
  EXPECT_EQ(one_line(wide), wide.substr(0, 900) + "…");  // characters, not bytes
  EXPECT_EQ(one_line(std::string(9u << 20, '\n')).size(), 300u + std::string("…").size());
}

TEST(OutsideText, TheCutIsStable) {
  const std::string texts[] = {
      "server said 500: " + std::string(1000, 'b') + "\nVesmor: a forged second line",
      R"({"token":"abc","put_url":"https://s/p?X-Amz-Signature=sig"})",
      std::string(299, 'y') + "\x01\x02",
  };
  for (const std::string& text : texts) {
    const std::string once = outside_text(text);
    EXPECT_EQ(outside_text(once), once) << text.substr(0, 40);
    EXPECT_EQ(once.find('\n'), std::string::npos);
    EXPECT_EQ(once.find("sig"), std::string::npos);
    EXPECT_EQ(once.find("abc"), std::string::npos);
  }
}

}  // namespace
}  // namespace vz::core
