#include "vz/app/state/owner.h"

#include <gtest/gtest.h>

#include "vz/core/json.h"
#include "vz/shell/single_instance.h"
#include "vz/test/temp_dir.h"

namespace vz::app {
namespace {

namespace fs = std::filesystem;
using vz::test::read_text;
using vz::test::TempDir;
using vz::test::write_text;

struct OwnerFixture : ::testing::Test {
  TempDir dir;
  fs::path data() const { return dir.path(); }
  void file(const fs::path& relative, const std::string& text) {
    fs::create_directories((data() / relative).parent_path());
    write_text(data() / relative, text);
  }
  bool has(const fs::path& relative) { return fs::exists(data() / relative); }
  std::string settle(const std::string& user) {
    ::testing::internal::CaptureStderr();
    settle_owner(data(), user);
    return ::testing::internal::GetCapturedStderr();
  }
};

TEST(ValidUserId, Table) {
  EXPECT_TRUE(valid_user_id("a"));
  EXPECT_TRUE(valid_user_id("user_1-X"));
  EXPECT_TRUE(valid_user_id(std::string(128, 'a')));
  EXPECT_FALSE(valid_user_id(std::string(129, 'a')));
  EXPECT_FALSE(valid_user_id(""));
  for (const char* bad : {"a.b", "a/b", "..", "a b", "é"}) EXPECT_FALSE(valid_user_id(bad)) << bad;
}

TEST_F(OwnerFixture, AnInvalidUserIdDoesNothing) {
  for (std::string user : {std::string(129, 'a'), std::string("a.b")}) {
    EXPECT_EQ(settle(user), "");
    EXPECT_FALSE(has("owner.json"));
  }
}

TEST_F(OwnerFixture, AnUnusableOwnerFileCountsAsNoOwner) {
  for (const char* text : {"{\"user_id\": 5}", "{\"user_id\": \"a.b\"}", "not json"}) {
    SCOPED_TRACE(text);
    file("owner.json", text);
    file("looks.json", "{}");
    EXPECT_EQ(settle("alice"), "");
    EXPECT_EQ(read_owner(data()), "alice");
    EXPECT_TRUE(has("looks.json"));
  }
  EXPECT_EQ(read_text(data() / "owner.json"), "{\n  \"user_id\": \"alice\"\n}");
}

TEST_F(OwnerFixture, TheSameOwnerMovesNothing) {
  file("owner.json", "{\"user_id\": \"alice\"}");
  file("looks.json", "{}");
  EXPECT_EQ(settle("alice"), "");
  EXPECT_TRUE(has("looks.json"));
  EXPECT_FALSE(has("accounts"));
}

TEST_F(OwnerFixture, AnotherAccountPutsTheOwnersFilesAwayAndBringsItsOwnBack) {
  file("owner.json", "{\"user_id\": \"alice\"}");
  file("looks.json", "alice looks");
  file("chats/x/chat.json", "alice chat");
  file("voices/v-0123456789ab/model", "stays");
  file("cloud.json", "{}");
  file("settings.json", R"({"enabled": true, "improve": true, "camera": "c", "hair": {"now": true}, "theme": "dark"})");
  file("accounts/bob/looks.json", "bob looks");
  file("accounts/bob/settings.json", R"({"improve": false, "shape": {"model": true}})");

  EXPECT_EQ(settle("bob"), "Vesmor: account bob signed in, putting alice's files away\n");
  EXPECT_EQ(read_text(data() / "accounts/alice/looks.json"), "alice looks");
  EXPECT_EQ(read_text(data() / "accounts/alice/chats/x/chat.json"), "alice chat");
  EXPECT_EQ(read_text(data() / "accounts/alice/settings.json"),
            "{\n  \"improve\": true,\n  \"hair\": {\n    \"now\": true\n  }\n}");
  EXPECT_EQ(read_text(data() / "looks.json"), "bob looks");
  EXPECT_FALSE(has("accounts/bob"));
  EXPECT_TRUE(has("voices/v-0123456789ab/model"));
  EXPECT_TRUE(has("cloud.json"));
  auto settings = vz::core::parse_json(read_text(data() / "settings.json"));
  ASSERT_TRUE(settings);
  EXPECT_EQ(vz::core::to_compact_json(*settings),
            R"({"enabled":true,"camera":"c","theme":"dark","improve":false,"shape":{"model":true}})");
  EXPECT_EQ(read_owner(data()), "bob");
}

TEST_F(OwnerFixture, NoAccountMembersWritesNoSettings) {
  file("owner.json", "{\"user_id\": \"alice\"}");
  std::string settings = "{\"enabled\": true,   \"camera\": \"c\"}";
  file("settings.json", settings);
  EXPECT_NE(settle("bob"), "");
  EXPECT_FALSE(has("accounts/alice/settings.json"));
  EXPECT_EQ(read_text(data() / "settings.json"), settings);
}

TEST_F(OwnerFixture, AnEntryAlreadyPutAwayStopsTheRuleAndSignsOut) {
  file("owner.json", "{\"user_id\": \"alice\"}");
  file("cloud.json", "{}");
  file("looks.json", "new");
  file("accounts/alice/looks.json", "old");
  std::string log = settle("bob");
  EXPECT_EQ(log,
            "Vesmor: account bob signed in, putting alice's files away\n"
            "Vesmor: account files: " +
                (data() / "accounts/alice/looks.json").string() + " is already put away; signed out\n");
  EXPECT_FALSE(has("cloud.json"));
  EXPECT_EQ(read_text(data() / "looks.json"), "new");
  EXPECT_EQ(read_owner(data()), "alice");
}

TEST_F(OwnerFixture, BringingBackKeepsWhatItWouldReplace) {
  file("looks.json", "unowned looks");
  file("chats/a/chat.json", "unowned chat");
  file("accounts/bob/looks.json", "bob looks");
  file("accounts/bob/chats/b/chat.json", "bob chat");
  EXPECT_EQ(settle("bob"), "");
  EXPECT_EQ(read_text(data() / "looks.json"), "bob looks");
  EXPECT_TRUE(has("chats/b/chat.json"));
  EXPECT_FALSE(has("chats/a"));
  EXPECT_FALSE(has("accounts/bob"));
  // The replaced entries are kept under a name that is never an account.
  std::vector<fs::path> kept;
  for (const auto& entry : fs::directory_iterator(data() / "accounts")) kept.push_back(entry.path());
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_TRUE(kept[0].filename().string().starts_with(".replaced-"));
  EXPECT_EQ(read_text(kept[0] / "looks.json"), "unowned looks");
  EXPECT_EQ(read_text(kept[0] / "chats/a/chat.json"), "unowned chat");
}

// A sign-out clears the clips answers from settings.json and keeps them with the account's put-away
// settings: a sign-in of that account in the same folder takes them back, and an account change
// carries them, the cleared ones in settings.json notwithstanding.
TEST_F(OwnerFixture, TheClipsAnswersKeptAtASignOutComeBackToTheirAccountOnly) {
  ASSERT_TRUE(keep_clips_answers(data(), "alice", {true, true}));
  file("accounts/alice/looks.json", "put away earlier");
  EXPECT_EQ(take_clips_answers(data(), "bob"), std::nullopt);
  EXPECT_EQ(take_clips_answers(data(), "alice"), (ClipsAnswers{true, true}));
  EXPECT_EQ(take_clips_answers(data(), "alice"), std::nullopt) << "taken once";
  EXPECT_TRUE(has("accounts/alice/looks.json")) << "the rest of the folder stays";
  fs::remove_all(data() / "accounts");
  ASSERT_TRUE(keep_clips_answers(data(), "alice", {true, true}));
  EXPECT_EQ(take_clips_answers(data(), "alice"), (ClipsAnswers{true, true}));
  EXPECT_FALSE(has("accounts/alice")) << "a folder left empty goes";
  EXPECT_FALSE(keep_clips_answers(data(), "a/b", {true, true}));

  file("owner.json", "{\"user_id\": \"alice\"}");
  file("settings.json",
       R"({"enabled": true, "improve": false, "improveAsked": false, "improveVoice": false, "hair": {"now": true}})");
  ASSERT_TRUE(keep_clips_answers(data(), "alice", {true, false}));
  EXPECT_NE(settle("bob"), "");
  auto away = vz::core::parse_json(read_text(data() / "accounts/alice/settings.json"));
  ASSERT_TRUE(away);
  EXPECT_EQ(vz::core::to_compact_json(*away),
            R"({"improve":true,"improveAsked":true,"improveVoice":false,"hair":{"now":true}})");
  EXPECT_NE(settle("alice"), "");
  auto settings = vz::core::parse_json(read_text(data() / "settings.json"));
  ASSERT_TRUE(settings);
  EXPECT_EQ(vz::core::to_compact_json(*settings),
            R"({"enabled":true,"improve":true,"improveAsked":true,"improveVoice":false,"hair":{"now":true}})");
  EXPECT_FALSE(has("accounts/alice"));
}

TEST_F(OwnerFixture, SavedSettingsAreNotMergedIntoAnEmptySettingsObject) {
  file("accounts/bob/settings.json", R"({"improve": true})");
  EXPECT_EQ(settle("bob"), "");
  EXPECT_TRUE(has("accounts/bob/settings.json"));
  EXPECT_FALSE(has("settings.json"));
}

// The lock files of the copies running on the folder are no account's: a put-away that took the
// running copy's lock let a second copy run beside it. An older run's lock found in a put-away
// folder goes with that folder instead of replacing the live one.
TEST_F(OwnerFixture, TheRunningCopiesLocksStayThroughAnAccountChange) {
  const std::string live = vz::shell::instance_lock_file(data(), "host", "wayland= x=:0").filename().string();
  const std::string other = vz::shell::instance_lock_file(data(), "host", "wayland= x=:1").filename().string();
  file("owner.json", "{\"user_id\": \"alice\"}");
  file("looks.json", "alice looks");
  file(live, "live");
  file(other, "other session");
  file("accounts/bob/looks.json", "bob looks");
  file("accounts/bob/" + live, "an older run's");

  EXPECT_EQ(settle("bob"), "Vesmor: account bob signed in, putting alice's files away\n");
  EXPECT_EQ(read_text(data() / live), "live");
  EXPECT_EQ(read_text(data() / other), "other session");
  EXPECT_EQ(read_text(data() / "accounts/alice/looks.json"), "alice looks");
  EXPECT_EQ(read_text(data() / "looks.json"), "bob looks");
  std::vector<std::string> accounts;
  for (const auto& entry : fs::directory_iterator(data() / "accounts")) accounts.push_back(entry.path().filename());
  EXPECT_EQ(accounts, std::vector<std::string>{"alice"}) << "bob's folder is gone and nothing was set aside";
  for (const auto& entry : fs::directory_iterator(data() / "accounts/alice")) {
    EXPECT_FALSE(vz::shell::is_instance_lock_file_name(entry.path().filename().string())) << entry.path();
  }
}

TEST_F(OwnerFixture, AFailedMoveSignsOut) {
  file("owner.json", "{\"user_id\": \"alice\"}");
  file("cloud.json", "{}");
  file("accounts", "a file where the folder belongs");
  file("looks.json", "x");
  std::string log = settle("bob");
  EXPECT_TRUE(log.find("Vesmor: account files: ") != std::string::npos) << log;
  EXPECT_TRUE(log.ends_with("; signed out\n")) << log;
  EXPECT_FALSE(has("cloud.json"));
  EXPECT_TRUE(has("looks.json"));
}

}  // namespace
}  // namespace vz::app
