// The collection's sentences for refused uploads and failed sign-ins, with and without the
// application's text hook (each test runs in its own process, so the hook is installed once).
#include <gtest/gtest.h>

#include "vz/collect/cloud/messages.h"

namespace vz::collect {
namespace {

const std::string kOffline = "Vesmor can't reach the internet. It tries again by itself.";
const std::string kSignedOut = "Vesmor isn't signed in any more. Sign in again with your email.";
const std::string kFull = "Vesmor is full for now. Try again later.";
const std::string kMonthUsed = "This month's recordings are used up. Recording works again next month.";
const std::string kTooLong = "That recording is too long to send.";
const std::string kNotTaken = "Vesmor didn't take that recording.";

struct Row {
  CloudError error;
  std::string text;
};

std::vector<Row> upload_rows() {
  const auto said = [](std::uint16_t status, std::string body) {
    return CloudError::server_said(status, std::move(body));
  };
  return {
      {said(422, R"({"message":"Your clip was blurred."})"), "Your clip was blurred."},
      {said(422, R"({"message":"  Your clip was blurred.  "})"), "Your clip was blurred."},
      {said(422, R"({"message":"Émission refusée."})"), "Émission refusée."},
      {said(422, R"({"message":"your clip was blurred."})"), kNotTaken},
      {said(422, R"({"message":"Your clip was blurred"})"), kNotTaken},
      {said(422, R"({"message":5,"detail":"Too dark to use."})"), "Too dark to use."},
      {said(422, "Your clip was blurred."), kNotTaken},
      {said(422, R"({"message":"   "})"), kNotTaken},
      {said(422, R"(["Your clip was blurred."])"), kNotTaken},
      {said(429, R"({"detail":"the storage is full today"})"), kFull},
      {said(429, R"({"detail":"Storage is full"})"), kMonthUsed},
      {said(429, ""), kMonthUsed},
      {said(413, R"({"message":"Too long."})"), kTooLong},
      {said(500, R"({"message":"Broken."})"), kNotTaken},
      {CloudError::unreachable("timed out"), kOffline},
      {CloudError::not_signed_in(), kSignedOut},
      {CloudError::sign_in_invalid(), kSignedOut},
      {CloudError::unexpected("no JSON"), CloudError::unexpected("no JSON").display()},
      {CloudError::other("disk"), "disk"},
  };
}

TEST(CollectMessage, FallsBackToEnglishWithoutAHook) {
  for (const Row& row : upload_rows()) EXPECT_EQ(collect_message(row.error), row.text) << row.error.body;
}

TEST(CollectMessage, TheHookGivesTheTextAndTheServiceSentenceGoesThroughIt) {
  ASSERT_TRUE(install_text_hook([](std::string_view id, const TextArgs& args) -> std::optional<std::string> {
    if (id == "collect-said") return "«" + args.at(0).second + "»";
    if (id == "collect-full") return "Voll.";
    return std::nullopt;
  }));
  for (Row row : upload_rows()) {
    if (row.error.status == 422 && row.text != kNotTaken) row.text = "«" + row.text + "»";
    if (row.text == kFull) row.text = "Voll.";
    EXPECT_EQ(collect_message(row.error), row.text) << row.error.body;
  }
  EXPECT_EQ(collect_said({{"said", "It's dark."}}, "It's dark."), "«It's dark.»");
}

TEST(ServerDetail, OnlyAServiceAnswerExplains) {
  EXPECT_EQ(server_detail(CloudError::server_said(400, R"({"detail":" x "})")), "x");
  EXPECT_EQ(server_detail(CloudError::server_said(400, R"({"detail":"x"} trailing)")), std::nullopt);
  EXPECT_EQ(server_detail(CloudError::unreachable(R"({"detail":"x"})")), std::nullopt);
}

TEST(SignInMessage, ReadsTheRawBody) {
  const Row rows[] = {
      {CloudError::server_said(401, "ERR_TOO_MANY_ATTEMPTS"), "Too many tries with that code. Ask for a new one."},
      {CloudError::server_said(400, "Too Many attempts"), "Too many tries with that code. Ask for a new one."},
      {CloudError::server_said(403, "CODE EXPIRED"), "That code has run out. Ask for a new one."},
      {CloudError::server_said(422, "nope"), "That code isn't right."},
      {CloudError::server_said(402, "expired"), "Vesmor couldn't sign you in just now. Try again in a minute."},
      {CloudError::server_said(429, "expired"), "Too many tries. Wait a minute and try again."},
      {CloudError::unreachable("x"), "Vesmor can't reach the internet. Check your connection and try again."},
  };
  for (const Row& row : rows) EXPECT_EQ(sign_in_message(row.error), row.text) << row.error.body;
}

// Out of reach, a service on this computer isn't running; one elsewhere is the internet's fault.
TEST(SignInMessage, AServiceOnThisComputerThatCantBeReachedIsNotRunning) {
  const std::string down = "Vesmor's local service isn't running. Start it again with scripts/run, then try again.";
  const std::string offline = "Vesmor can't reach the internet. Check your connection and try again.";
  const std::pair<std::string_view, std::string> rows[] = {
      {"http://127.0.0.1:4000", down},
      {"http://localhost:4000", down},
      {"http://[::1]:4000", down},
      {"https://127.0.0.9", down},
      {"https://api.example.com", offline},
      {"http://127.0.0.1.example.com", offline},
      {"", offline},
  };
  for (const auto& [base, text] : rows) {
    EXPECT_EQ(sign_in_message(CloudError::unreachable("connection refused"), base), text) << base;
  }
  EXPECT_EQ(sign_in_message(CloudError::server_said(500, "{}"), "http://127.0.0.1:4000"),
            "Vesmor couldn't sign you in just now. Try again in a minute.");
}

}  // namespace
}  // namespace vz::collect
