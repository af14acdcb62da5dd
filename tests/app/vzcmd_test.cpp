#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "cloud_stub.h"
#include "vz/core/process.h"
#include "vz/test/local_service.h"
#include "vz/test/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// Look ids come from the clock: name them L1, L2, … in order of appearance.
std::string normalise_ids(std::string text) {
  std::regex id(R"re("(?:id|lookId)":"([0-9a-f]{1,6})")re");
  std::map<std::string, std::string> names;
  for (std::sregex_iterator it(text.begin(), text.end(), id), end; it != end; ++it) {
    std::string found = (*it)[1];
    if (!names.contains(found)) names[found] = "L" + std::to_string(names.size() + 1);
  }
  for (const auto& [from, to] : names) {
    text = std::regex_replace(text, std::regex("\"" + from + "\""), "\"" + to + "\"");
  }
  return text;
}

TEST(Vzcmd, ALookSessionPrintsStatesBeforeAnswersAndLeavesTheFiles) {
  vz::test::TempDir data;
  fs::copy_file(fs::path(VZCMD_FIXTURES) / "looks.json", data.path() / "looks.json");
  std::string input = vz::test::read_text(fs::path(VZCMD_FIXTURES) / "looks.jsonl");
  auto ran = vz::core::run_capture({VZCMD_PATH, "--data", data.path().string()}, input);
  ASSERT_TRUE(ran) << ran.error().detail;
  EXPECT_EQ(ran->status.code, 0) << ran->err;
  std::string expected = vz::test::read_text(fs::path(VZCMD_FIXTURES) / "looks.expected");
  EXPECT_EQ(normalise_ids(ran->out), expected);
  for (const char* file : {"settings.json", "looks.json", "voices.json", "deleting.json"}) {
    SCOPED_TRACE(file);
    EXPECT_TRUE(fs::exists(data.path() / file));
  }
  EXPECT_EQ(vz::test::read_text(data.path() / "deleting.json"), "[]");
}

TEST(Vzcmd, AChatSessionMovesBetweenRoundsAndLeavesTheChat) {
  vz::test::TempDir data;
  const fs::path fixtures(VZCMD_FIXTURES);
  fs::copy_file(fixtures / "looks.json", data.path() / "looks.json");
  const fs::path chat = data.path() / "chats" / "seed";
  fs::create_directories(chat);
  fs::copy_file(fixtures / "chat.json", chat / "chat.json");
  for (const char* picture : {"c1.png", "p11.png", "c2.png", "p21.png", "p22.png"}) {
    vz::test::write_text(chat / picture, "png");
  }
  std::string input = vz::test::read_text(fixtures / "chat.jsonl");
  auto ran = vz::core::run_capture({VZCMD_PATH, "--data", data.path().string()}, input);
  ASSERT_TRUE(ran) << ran.error().detail;
  EXPECT_EQ(ran->status.code, 0) << ran->err;
  EXPECT_EQ(ran->out, vz::test::read_text(fixtures / "chat.expected"));
  EXPECT_EQ(vz::test::read_text(chat / "chat.json"), vz::test::read_text(fixtures / "chat-after.json"));
  // The round made after the words that were taken back went with its pictures.
  for (const char* gone : {"c2.png", "p21.png", "p22.png"}) EXPECT_FALSE(fs::exists(chat / gone)) << gone;
  for (const char* kept : {"c1.png", "p11.png"}) EXPECT_TRUE(fs::exists(chat / kept)) << kept;
  EXPECT_FALSE(fs::exists(data.path() / "chats" / "never-used"));
}

TEST(Vzcmd, QuitEndsTheSessionAfterWritingTheFiles) {
  vz::test::TempDir data;
  auto ran = vz::core::run_capture({VZCMD_PATH, "--data", data.path().string()},
                                   "{\"cmd\":\"set_theme\",\"args\":{\"theme\":\"dark\"}}\n{\"cmd\":\"quit_app\"}\n"
                                   "{\"cmd\":\"get_state\"}\n");
  ASSERT_TRUE(ran);
  EXPECT_EQ(ran->status.code, 0);
  EXPECT_EQ(ran->out.find("get_state"), std::string::npos);
  EXPECT_NE(ran->out.find("{\"cmd\":\"quit_app\",\"ok\":null}"), std::string::npos);
  EXPECT_NE(vz::test::read_text(data.path() / "settings.json").find("\"theme\": \"dark\""), std::string::npos);
  EXPECT_NE(ran->err.find("vzcmd: appearance dark"), std::string::npos);
}

TEST(Vzcmd, ALastLineWithoutNewlineIsACallToo) {
  vz::test::TempDir data;
  auto ran = vz::core::run_capture({VZCMD_PATH, "--data", data.path().string()},
                                   "{\"cmd\":\"set_theme\",\"args\":{\"theme\":\"dark\"}}\n"
                                   "{\"cmd\":\"set_theme\",\"args\":{\"theme\":\"light\"}}");
  ASSERT_TRUE(ran) << ran.error().detail;
  EXPECT_EQ(ran->status.code, 0) << ran->err;
  EXPECT_NE(vz::test::read_text(data.path() / "settings.json").find("\"theme\": \"light\""), std::string::npos)
      << ran->out;
}

TEST(Vzcmd, TasksAnswerBeforeTheEnd) {
  vz::test::TempDir data;
  auto ran = vz::core::run_capture({VZCMD_PATH, "--data", data.path().string()},
                                   "{\"cmd\":\"pick_screen_color\"}\n{\"cmd\":\"hair_cancel\"}\nnot json\n");
  ASSERT_TRUE(ran);
  EXPECT_EQ(ran->status.code, 0);
  EXPECT_NE(ran->out.find("{\"cmd\":\"pick_screen_color\",\"err\":\"there is no window to pick a color from\"}"),
            std::string::npos);
  EXPECT_NE(ran->out.find("{\"cmd\":\"hair_cancel\",\"ok\":{"), std::string::npos) << ran->out;
  EXPECT_NE(ran->out.find("{\"cmd\":null,\"err\":"), std::string::npos);
}

TEST(Vzcmd, HairRecordingCommandsChangeTheHairRecord) {
  vz::test::TempDir data;
  auto ran = vz::core::run_capture({VZCMD_PATH, "--data", data.path().string()},
                                   "{\"cmd\":\"hair_record\",\"args\":{\"mode\":\"next\"}}\n"
                                   "{\"cmd\":\"hair_done\"}\n"
                                   "{\"cmd\":\"hair_more\",\"args\":{\"i\":0}}\n"
                                   "{\"cmd\":\"hair_record\"}\n"
                                   "{\"cmd\":\"hair_cancel\"}\n");
  ASSERT_TRUE(ran) << ran.error().detail;
  EXPECT_EQ(ran->status.code, 0) << ran->err;
  const std::string& out = ran->out;
  const std::size_t recorded = out.find(R"({"cmd":"hair_record","ok":{)");
  ASSERT_NE(recorded, std::string::npos) << out;
  EXPECT_NE(out.find(R"("hair":{"model":false,"step":"nextCall")", recorded), std::string::npos) << out;
  EXPECT_NE(out.find(R"({"cmd":"hair_done","err":"not enough recorded yet"})"), std::string::npos) << out;
  EXPECT_NE(out.find(R"({"cmd":"hair_more","err":"no hair job"})"), std::string::npos) << out;
  EXPECT_NE(out.find(R"({"cmd":"hair_record","err":)"), std::string::npos) << "mode is required: " << out;
  const std::size_t cancelled = out.find(R"({"cmd":"hair_cancel","ok":{)");
  ASSERT_NE(cancelled, std::string::npos) << out;
  EXPECT_NE(out.find(R"("hair":{"model":false,"step":"idle")", cancelled), std::string::npos) << out;
}

}  // namespace

namespace {

// vzcmd sessions on one data folder against the local service, as scripts/run starts it.
struct LocalServiceSessions {
  vz::test::TempDir data, state;
  std::unique_ptr<vz::test::LocalService> service;

  LocalServiceSessions() {
    auto started = vz::test::LocalService::start({VZ_LOCAL_SERVICE, state.path(), 0, 0, {}});
    EXPECT_TRUE(started) << started.error();
    if (started) service = std::move(*started);
  }
  std::string session(const std::string& lines) {
    if (!service) return {};
    auto ran = vz::core::run_capture({VZCMD_PATH, "--data", data.path().string(), "--cloud", service->origin()}, lines);
    EXPECT_TRUE(ran);
    if (!ran) return std::string();
    EXPECT_EQ(ran->status.code, 0) << ran->status.signal << "\n" << ran->err << "\n" << ran->out;
    return ran->out;
  }
  // Signs in with the code the service prints; the answer of the sign-in.
  std::string sign_in(const std::string& email) {
    if (!service) return {};
    // Tasks answer in their own time, so the code is asked for in a session of its own.
    session(R"({"cmd":"send_code","args":{"email":")" + email + "\"}}\n");
    auto code = service->code_for(email, std::chrono::seconds(10));
    EXPECT_TRUE(code) << code.error();
    if (!code) return {};
    return session(R"({"cmd":"sign_in","args":{"email":")" + email + R"(","code":")" + *code + "\"}}\n");
  }
};

TEST(Vzcmd, AccountCommandsReachTheCloudServiceThroughTheProductBackend) {
  // The local service, as scripts/run starts it: the code it prints is the one the user types.
  LocalServiceSessions local;
  ASSERT_TRUE(local.service);
  auto& service = local.service;
  auto& data = local.data;
  auto session = [&](const std::string& lines) { return local.session(lines); };
  // Tasks answer in their own time, so the code is asked for in a session of its own.
  std::string out = session(
      "{\"cmd\":\"send_code\",\"args\":{\"email\":\"ab\"}}\n"
      "{\"cmd\":\"send_code\",\"args\":{\"email\":\" me@example.com \"}}\n");
  EXPECT_NE(out.find(R"({"cmd":"send_code","err":"That email doesn't look right."})"), std::string::npos) << out;
  EXPECT_NE(out.find(R"({"cmd":"send_code","ok":null})"), std::string::npos) << out;
  // The address went out trimmed: the service printed the code for it.
  auto code = service->code_for("me@example.com", std::chrono::seconds(10));
  ASSERT_TRUE(code) << code.error();
  out = session(R"({"cmd":"sign_in","args":{"email":" me@example.com ","code":" )" + *code +
                R"( "}})"
                "\n");
  const std::size_t signed_in = out.find(R"({"cmd":"sign_in","ok":{)");
  ASSERT_NE(signed_in, std::string::npos) << out;
  EXPECT_NE(out.find("\"signedIn\":true", signed_in), std::string::npos);
  EXPECT_TRUE(fs::exists(data.path() / "cloud.json"));

  // The next start is signed in with the saved sign-in; signing out forgets it.
  out = session("{\"cmd\":\"get_state\"}\n{\"cmd\":\"sign_out\"}\n");
  EXPECT_NE(out.find(R"({"cmd":"get_state","ok":{)"), std::string::npos) << out;
  EXPECT_NE(out.find("\"signedIn\":true"), std::string::npos) << out;
  const std::size_t signed_out = out.find(R"({"cmd":"sign_out","ok":{)");
  ASSERT_NE(signed_out, std::string::npos) << out;
  EXPECT_NE(out.find("\"signedIn\":false", signed_out), std::string::npos);
  EXPECT_FALSE(fs::exists(data.path() / "cloud.json"));
}

// A cloud.json the start can't read signs out with a word in the log, and the file is put aside
// whole rather than written over by the next sign-in.
TEST(Vzcmd, ACloudFileThatDoesntReadIsLoggedAndPutAside) {
  vz::test::CloudStub stub;
  const std::string good = R"({"base_url":")" + stub.base_url() + R"(","user_id":"u","token":"t","email":"a@b.c"})";
  struct Case {
    const char* what;
    std::string text;
    std::string logged;
  };
  const Case cases[] = {
      {"not UTF-8", good.substr(0, good.size() - 3) + "\xff\"}", "ignoring cloud.json, it isn't UTF-8; signed out"},
      {"past 64 KiB", good.substr(0, good.size() - 1) + R"(,"pad":")" + std::string(70'000, ' ') + "\"}",
       "ignoring cloud.json, it doesn't parse: larger than 65536 bytes; signed out"},
      {"no token", R"({"base_url":")" + stub.base_url() + R"(","user_id":"u"})",
       "ignoring cloud.json, it doesn't read: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    vz::test::TempDir data;
    vz::test::write_text(data.path() / "cloud.json", c.text);
    auto ran = vz::core::run_capture({VZCMD_PATH, "--data", data.path().string(), "--cloud", stub.base_url()},
                                     "{\"cmd\":\"get_state\"}\n");
    ASSERT_TRUE(ran) << ran.error().detail;
    EXPECT_EQ(ran->status.code, 0) << ran->err;
    EXPECT_NE(ran->out.find("\"signedIn\":false"), std::string::npos) << ran->out;
    EXPECT_NE(ran->err.find("Vesmor: " + c.logged), std::string::npos) << ran->err;
    EXPECT_FALSE(fs::exists(data.path() / "cloud.json"));
    EXPECT_EQ(vz::test::read_text(data.path() / "cloud.json.rejected"), c.text);
  }
}

// The clips question is the account's: answered, signed out and in again as the same account after
// a restart, it isn't asked again, also after another account had the folder meanwhile.
TEST(Vzcmd, TheClipsAnswersOfAnAccountOutlastItsSignOutAndARestart) {
  LocalServiceSessions local;
  ASSERT_TRUE(local.service);
  const auto answers = [](const std::string& out, const std::string& cmd) {
    const std::size_t at = out.find(R"({"cmd":")" + cmd + R"(","ok":{)");
    if (at == std::string::npos) return std::string("no answer to " + cmd + ":\n" + out);
    const std::size_t settings = out.find(R"("settings":{)", at);
    const auto flag = [&](const std::string& name) {
      const std::size_t found = out.find("\"" + name + "\":", settings);
      return name + "=" +
             (found != std::string::npos && out.compare(found + name.size() + 3, 4, "true") == 0 ? "on" : "off");
    };
    return flag("improveAsked") + " " + flag("improve") + " " + flag("improveVoice");
  };
  const std::string email = "ada@example.org";
  EXPECT_EQ(answers(local.sign_in(email), "sign_in"), "improveAsked=off improve=off improveVoice=off");
  const std::string out = local.session(R"({"cmd":"set_improve","args":{"on":true}})"
                                        "\n"
                                        R"({"cmd":"sign_out"})"
                                        "\n");
  EXPECT_EQ(answers(out, "set_improve"), "improveAsked=on improve=on improveVoice=on");
  EXPECT_EQ(answers(out, "sign_out"), "improveAsked=off improve=off improveVoice=off");
  EXPECT_EQ(answers(local.sign_in(email), "sign_in"), "improveAsked=on improve=on improveVoice=on");
  EXPECT_EQ(answers(local.session("{\"cmd\":\"get_state\"}\n"), "get_state"),
            "improveAsked=on improve=on improveVoice=on");

  // Another account signs in: the folder is the first one's, so Vesmor wants a relaunch (vzcmd
  // has none; its next start is that relaunch). The other account is asked; the first one,
  // back the same way, is not.
  const fs::path mine = local.data.path() / "ada's file";
  vz::test::write_text(mine, "ada's");
  local.session("{\"cmd\":\"sign_out\"}\n");
  const std::string other = "grace@example.org";
  EXPECT_NE(local.sign_in(other).find(R"({"cmd":"sign_in","err":""})"), std::string::npos);
  EXPECT_EQ(answers(local.session("{\"cmd\":\"get_state\"}\n"), "get_state"),
            "improveAsked=off improve=off improveVoice=off");
  EXPECT_FALSE(fs::exists(mine)) << "put away from the other account";
  local.session("{\"cmd\":\"sign_out\"}\n");
  EXPECT_NE(local.sign_in(email).find(R"({"cmd":"sign_in","err":""})"), std::string::npos);
  EXPECT_EQ(answers(local.session("{\"cmd\":\"get_state\"}\n"), "get_state"),
            "improveAsked=on improve=on improveVoice=on");
  EXPECT_EQ(vz::test::read_text(mine), "ada's");
}

TEST(Vzcmd, TheCoachAgainstTheLocalServiceIsOffForGoodWithoutATryAgain) {
  LocalServiceSessions local;
  ASSERT_TRUE(local.service);
  fs::copy_file(fs::path(VZCMD_FIXTURES) / "looks.json", local.data.path() / "looks.json");
  const std::string signed_in = local.sign_in("me@example.com");
  ASSERT_NE(signed_in.find(R"({"cmd":"sign_in","ok":{)"), std::string::npos) << signed_in;
  const std::string out = local.session(R"({"cmd":"chat_send","args":{"look":"seed","words":"a sharper jaw"}})"
                                        "\n");
  // The coach's line is the refusal that stays, not an error line with a "Try again".
  EXPECT_NE(
      out.find(
          R"({"who":"her","text":"a sharper jaw"},{"who":"us","text":"Describing isn't available on this service."})"),
      std::string::npos)
      << out;
  EXPECT_EQ(out.find("OpenRouter"), std::string::npos) << out;
}

}  // namespace

namespace {

TEST(Vzcmd, AChatTurnAsksTheCoachThroughTheProductBackend) {
  vz::test::CloudStub stub;
  vz::test::TempDir data;
  fs::copy_file(fs::path(VZCMD_FIXTURES) / "looks.json", data.path() / "looks.json");
  {
    std::lock_guard lock(stub.mutex);
    stub.coach_content = R"({"reply":"Sharper it is.","transforms":[{"id":"face.jaw","amount":2}]})";
  }
  auto session = [&](const std::string& lines) {
    auto ran = vz::core::run_capture({VZCMD_PATH, "--data", data.path().string(), "--cloud", stub.base_url()}, lines);
    EXPECT_TRUE(ran);
    if (!ran) return std::string();
    EXPECT_EQ(ran->status.code, 0) << ran->err;
    return ran->out;
  };
  std::string out = session(R"({"cmd":"sign_in","args":{"email":"me@example.com","code":"000000"}})"
                            "\n");
  ASSERT_NE(out.find(R"({"cmd":"sign_in","ok":{)"), std::string::npos) << out;
  out = session(R"({"cmd":"chat_send","args":{"look":"seed","words":" a sharper jaw ","id":"1-a"}})"
                "\n");
  EXPECT_NE(out.find(R"({"who":"her","text":"a sharper jaw"},{"who":"us","text":"Sharper it is."})"), std::string::npos)
      << out;
  EXPECT_NE(out.find(R"("stale":true)"), std::string::npos) << out;
  ASSERT_EQ(stub.api_requests("POST", "/v1/ai/look").size(), 1u);
  EXPECT_NE(vz::test::read_text(data.path() / "describe.jsonl").find(R"("words":"a sharper jaw")"), std::string::npos);
  EXPECT_NE(vz::test::read_text(data.path() / "chats" / "seed" / "chat.json").find("Sharper it is."),
            std::string::npos);
}

}  // namespace

TEST(Vzcmd, EngineAndDiagnosticsCommandsAnswerThroughTheDriver) {
  vz::test::TempDir data;
  auto ran = vz::core::run_capture({VZCMD_PATH, "--data", data.path().string()},
                                   "{\"cmd\":\"set_call_quality\",\"args\":{\"quality\":\"medium\"}}\n"
                                   "{\"cmd\":\"get_stats\"}\n{\"cmd\":\"bench\"}\n"
                                   "{\"cmd\":\"preview_report\"}\n"
                                   "{\"cmd\":\"select_microphone\",\"args\":{\"id\":\"default\"}}\n"
                                   "{\"cmd\":\"set_preview_active\",\"args\":{\"active\":true}}\n");
  ASSERT_TRUE(ran) << ran.error().detail;
  EXPECT_EQ(ran->status.code, 0) << ran->err;
  EXPECT_NE(ran->out.find("\"callQuality\":8"), std::string::npos) << ran->out;
  EXPECT_NE(ran->out.find("{\"cmd\":\"get_stats\",\"ok\":{\"stages\":[],\"totalMs\":0.0,\"budgetMs\":50,"
                          "\"p95Ms\":0.0,\"fps\":0.0,\"live\":false,\"renderer\":null}}"),
            std::string::npos)
      << ran->out;
  EXPECT_NE(ran->out.find("{\"cmd\":\"bench\",\"ok\":false}"), std::string::npos);
  EXPECT_NE(ran->out.find("{\"cmd\":\"preview_report\",\"err\":\"invalid args `text` for command `preview_report`: "
                          "command preview_report missing required key text\"}"),
            std::string::npos);
  EXPECT_NE(ran->out.find("{\"cmd\":\"set_preview_active\",\"ok\":null}"), std::string::npos);
  EXPECT_EQ(ran->out.find("is not available yet"), std::string::npos) << ran->out;
  EXPECT_NE(vz::test::read_text(data.path() / "settings.json").find("\"callQuality\": 8"), std::string::npos);
}

namespace {

TEST(Vzcmd, PlaceCommandsAnswerThroughTheProductBackend) {
  vz::test::CloudStub stub;
  vz::test::TempDir data;
  stub.queue_api("GET", "/v1/coverage",
                 vz::test::Canned{200, R"({"places":[{"id":"den","last_seen":"2025-03-01"}],"voice":{"ok":true}})"});
  vz::test::write_text(data.path() / "cloud.json", R"({"base_url":")" + stub.base_url() + R"(","user_id":")" +
                                                       stub.user_id + R"(","token":")" + stub.token +
                                                       R"(","email":"me@example.com"})");
  auto ran = vz::core::run_capture(
      {VZCMD_PATH, "--data", data.path().string(), "--cloud", stub.base_url()},
      "{\"cmd\":\"get_places\"}\n{\"cmd\":\"get_calltime\"}\n{\"cmd\":\"delete_place\",\"args\":{\"id\":\"..\"}}\n");
  ASSERT_TRUE(ran);
  EXPECT_EQ(ran->status.code, 0) << ran->err;
  EXPECT_NE(ran->out.find(R"({"cmd":"get_places","ok":{"cells":["front","left","right","up","down","hands"],)"
                          R"("places":[{"id":"den",)"),
            std::string::npos)
      << ran->out;
  EXPECT_NE(ran->out.find(R"({"cmd":"get_calltime","ok":{"totals":[]}})"), std::string::npos) << ran->out;
  EXPECT_NE(ran->out.find(R"({"cmd":"delete_place","err":"Couldn't delete it just now. Try again in a minute."})"),
            std::string::npos)
      << ran->out;
  EXPECT_TRUE(stub.api_requests("DELETE", "/v1/me/places/..").empty());
}

}  // namespace

// With the service's coverage out of reach the fill counts are refused as the gaps are, rather
// than made up from the coverage kept from before or the default targets.
TEST(Vzcmd, FillCountsWithoutTheServicesCoverageSayTheyCouldntBeHad) {
  vz::test::CloudStub stub;
  vz::test::TempDir data;
  vz::test::write_text(data.path() / "cloud.json", R"({"base_url":")" + stub.base_url() + R"(","user_id":")" +
                                                       stub.user_id + R"(","token":")" + stub.token +
                                                       R"(","email":"me@example.com"})");
  vz::test::write_text(data.path() / "coverage.json", R"({"updated_at":"","bins":{},"thin":[]})");
  for (int i = 0; i < 2; ++i) stub.queue_api("GET", "/v1/coverage", vz::test::Canned{503, R"({"detail":"busy"})"});
  auto ran = vz::core::run_capture({VZCMD_PATH, "--data", data.path().string(), "--cloud", stub.base_url()},
                                   "{\"cmd\":\"get_gaps\"}\n{\"cmd\":\"fill_count\"}\n");
  ASSERT_TRUE(ran);
  EXPECT_EQ(ran->status.code, 0) << ran->err;
  EXPECT_NE(ran->out.find(R"({"cmd":"get_gaps","err":"Vesmor couldn't check just now."})"), std::string::npos)
      << ran->out;
  EXPECT_NE(ran->out.find(R"({"cmd":"fill_count","err":"Vesmor couldn't check just now."})"), std::string::npos)
      << ran->out;
  EXPECT_NE(ran->err.find("Vesmor: fill count: server said 503"), std::string::npos) << ran->err;
}

TEST(Vzcmd, PlaceAndRecentCallsCommandsAnswerThroughTheProductBackend) {
  vz::test::TempDir data;
  vz::test::write_text(data.path() / "look_target.png", "png");
  auto ran = vz::core::run_capture({VZCMD_PATH, "--data", data.path().string()},
                                   "{\"cmd\":\"current_place\"}\n{\"cmd\":\"get_recent_calls\"}\n"
                                   "{\"cmd\":\"delete_recordings\"}\n");
  ASSERT_TRUE(ran) << ran.error().detail;
  EXPECT_EQ(ran->status.code, 0) << ran->err;
  EXPECT_NE(ran->out.find(R"({"cmd":"current_place","ok":{"id":null,"sure":false,"light":null}})"), std::string::npos)
      << ran->out;
  EXPECT_NE(ran->err.find("Vesmor: current place: "), std::string::npos) << ran->err;
  EXPECT_NE(ran->out.find(R"({"cmd":"get_recent_calls","ok":{"now":{"state":"off"},"calls":[],"waiting":false}})"),
            std::string::npos)
      << ran->out;
  // This build's backend can't delete recordings: the failure is the answer and nothing else goes.
  EXPECT_NE(ran->out.find(R"({"cmd":"delete_recordings","err":"not available yet"})"), std::string::npos) << ran->out;
  EXPECT_TRUE(fs::exists(data.path() / "look_target.png"));
  EXPECT_EQ(ran->out.find("is not available yet"), std::string::npos) << ran->out;
}
namespace {

TEST(Vzcmd, TheStopButtonEndsTheGuidedRecording) {
  vz::test::TempDir data;
  auto ran = vz::core::run_capture({VZCMD_PATH, "--data", data.path().string()}, "{\"cmd\":\"capture_stop\"}\n");
  ASSERT_TRUE(ran) << ran.error().detail;
  EXPECT_EQ(ran->status.code, 0) << ran->err;
  const auto answer = ran->out.find(R"({"cmd":"capture_stop","ok":{)");
  ASSERT_NE(answer, std::string::npos) << ran->out;
  const std::string stopped = ran->out.substr(answer, ran->out.find('\n', answer) - answer);
  EXPECT_NE(stopped.find(R"("pane":"done")"), std::string::npos) << stopped;
  EXPECT_NE(stopped.find(R"("ended":"stopped")"), std::string::npos) << stopped;
  EXPECT_EQ(ran->out.find("is not available yet"), std::string::npos) << ran->out;
}

// The lines of a text, sorted.
std::vector<std::string> sorted_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  std::ranges::sort(lines);
  return lines;
}

TEST(Vzcmd, AGuidedRecordingSessionPrintsItsAnswers) {
  vz::test::TempDir data;
  std::string input = vz::test::read_text(fs::path(VZCMD_FIXTURES) / "onboard.jsonl");
  auto ran = vz::core::run_capture({VZCMD_PATH, "--data", data.path().string()}, input);
  ASSERT_TRUE(ran) << ran.error().detail;
  EXPECT_EQ(ran->status.code, 0) << ran->err;
  // The two approve_open calls run as tasks, and each prints its answer when it is done: on a
  // busy machine the second can answer first.
  EXPECT_EQ(sorted_lines(ran->out), sorted_lines(vz::test::read_text(fs::path(VZCMD_FIXTURES) / "onboard.expected")))
      << ran->out;
}

}  // namespace

namespace {

// A chosen voice whose model doesn't load: the answer says it is loading, then the state says it
// failed (and so the call hears the user's own voice).
TEST(Vzcmd, AChosenVoiceThatDoesNotLoadSaysSoInTheState) {
  vz::test::TempDir data;
  fs::create_directories(data.path() / "voices" / "broken");
  vz::test::write_text(data.path() / "voices.json",
                       std::string(R"({"chosen":"own","list":[{"id":"own","name":"","status":"ready"},)") +
                           R"({"id":"broken","name":"Broken","status":"ready","files":")" +
                           (data.path() / "voices" / "broken").string() + R"("}]})");
  // The input stays open a while after the call, for the load's outcome to come.
  auto ran = vz::core::run_capture(
      {"/bin/sh", "-c",
       "(printf '%s\\n' '{\"cmd\":\"choose_voice\",\"args\":{\"id\":\"broken\"}}'; sleep 3) | \"$0\" --data \"$1\"",
       VZCMD_PATH, data.path().string()},
      "");
  ASSERT_TRUE(ran) << ran.error().detail;
  EXPECT_EQ(ran->status.code, 0) << ran->err;
  const auto answer = ran->out.find(R"({"cmd":"choose_voice","ok":{)");
  ASSERT_NE(answer, std::string::npos) << ran->out;
  EXPECT_NE(ran->out.find(R"("voiceLive":{"id":"broken","state":"loading")", answer), std::string::npos) << ran->out;
  EXPECT_NE(ran->out.find(R"("voiceLive":{"id":"broken","state":"failed")", answer), std::string::npos) << ran->out;
}

}  // namespace
