#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>

#include "fakes/chat_rig.h"
#include "fakes/fake_clouds.h"
#include "vz/app/chat/chat_turn.h"
#include "vz/app/state/language.h"
#include "vz/app/shell/setup.h"
#include "vz/collect/cloud/cloud.h"
#include "vz/collect/cloud/transfer.h"
#include "vz/app/state/chat_store.h"
#include "vz/app/pictures/describer.h"

namespace vz::app {
namespace {

namespace fs = std::filesystem;
using vz::core::Json;
using vz::test::Canned;

constexpr const char* kJawReply =
    R"({"reply":"Sharper it is.","transforms":[{"id":"face.jaw","amount":2}],"picture":"P","other":"O"})";

// The voice door is one per process; the tests switch its account on and off.
std::shared_ptr<test::FakeVoiceCloud> voice_door() {
  static auto door = [] {
    auto d = std::make_shared<test::FakeVoiceCloud>();
    vz::collect::set_voice_cloud(d);
    return d;
  }();
  return door;
}

struct ChatTurns : test::ChatRig {
  void SetUp() override {
    ChatRig::SetUp();
    voice_door()->signed_on = true;
  }

  void coach(const std::string& content) {
    std::lock_guard lock(stub.mutex);
    stub.coach_content = content;
  }
  std::size_t asked() const { return stub.api_requests("POST", "/v1/ai/look").size(); }
  Json last_body() const { return Json::parse(stub.api_requests("POST", "/v1/ai/look").back().body); }
  std::vector<Json> usage() const {
    std::vector<Json> lines;
    std::ifstream in(dir.path() / "describe.jsonl");
    for (std::string line; std::getline(in, line);) lines.push_back(Json::parse(line));
    return lines;
  }
  Answer send(Json args) {
    if (!args.contains("look")) args["look"] = "l1";
    return run("chat_send", std::move(args));
  }
  std::size_t state_events() {
    std::lock_guard lock(shell->mutex);
    return static_cast<std::size_t>(
        std::ranges::count_if(shell->events, [](const auto& e) { return e.first == "state"; }));
  }
};

std::vector<std::string> texts(const Chat& chat) {
  std::vector<std::string> out;
  for (const Msg& m : chat.messages)
    out.push_back((m.who == Msg::Who::kHer ? "her:" : "us:") + m.text + (m.err ? "!" : ""));
  return out;
}

TEST_F(ChatTurns, ALookReplyChangesTheEditsAndLogsOneLine) {
  coach(kJawReply);
  Answer a = send({{"words", "  sharper jaw  "}, {"id", "1-a"}, {"traits", {" tall ", ""}}});
  ASSERT_TRUE(a.ok) << a.body;
  Json view = Json::parse(a.body);
  EXPECT_EQ(view["look"], "l1");
  EXPECT_TRUE(view["stale"].get<bool>());
  Chat now = chat();
  EXPECT_EQ(texts(now), (std::vector<std::string>{"her:sharper jaw", "us:Sharper it is."}));
  EXPECT_EQ(now.transforms, (std::vector<Transform>{{"face.jaw", 2, "A sharper, more defined jaw", "jaw"}}));
  EXPECT_EQ(now.picture, "P");
  EXPECT_EQ(now.last_send, "1-a");
  EXPECT_TRUE(fs::exists(dir.path() / "chats" / "l1" / "chat.json"));
  Json body = last_body();
  EXPECT_EQ(body["words"], "sharper jaw");
  EXPECT_EQ(body["traits"].dump(), R"(["tall"])");
  EXPECT_FALSE(body.contains("reference"));

  auto lines = usage();
  ASSERT_EQ(lines.size(), 1u);
  std::vector<std::string> keys;
  for (const auto& [key, value] : lines[0].items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"t", "kind", "model", "ms", "usd", "words", "picture", "transforms", "lens",
                                            "error"}));
  EXPECT_EQ(lines[0]["model"], "stub-model");
  EXPECT_EQ(lines[0]["usd"], 0.002);
  EXPECT_EQ(lines[0]["kind"], nullptr);
  EXPECT_EQ(lines[0]["transforms"].dump(),
            R"([{"id":"face.jaw","amount":2,"text":"A sharper, more defined jaw","region":"jaw"}])");

  // The same reply again leaves the flags as they are.
  handle->app->chats->edit_chat("l1", [](Chat& c) {
    c.stale = false;
    c.making = true;
  });
  ASSERT_TRUE(send({{"words", "again"}}).ok);
  EXPECT_FALSE(chat().stale);
  EXPECT_TRUE(chat().making);
  EXPECT_FALSE(chat().resides);
}

TEST_F(ChatTurns, WhatASendCarries) {
  coach(kJawReply);
  const std::string big = "data:image/png;base64," + std::string(6'291'456 - 22 + 1, 'A');
  struct Row {
    const char* name;
    Json args;
    const char* refused;  // null: taken
  } rows[] = {
      {"blanks only", {{"words", "  \n "}}, nullptr},
      {"a gif",
       {{"words", "x"}, {"reference", "data:image/gif;base64,R0lG"}},
       "That picture can't be used. Try a JPEG or PNG."},
      {"too big", {{"words", "x"}, {"reference", big}}, "That picture can't be used. Try a JPEG or PNG."},
      {"the default look",
       {{"look", "default"}, {"words", "x"}},
       "Default is you with no filter, so it can't be changed. Start a new look with +."},
  };
  for (const Row& row : rows) {
    Answer a = send(row.args);
    EXPECT_EQ(a.ok, row.refused == nullptr) << row.name << ": " << a.body;
    if (row.refused) EXPECT_EQ(a.body, row.refused) << row.name;
  }
  EXPECT_EQ(asked(), 0u);
  EXPECT_TRUE(usage().empty());
  EXPECT_TRUE(chat().messages.empty());
  EXPECT_FALSE(fs::exists(dir.path() / "chats" / "l1" / "chat.json"));

  // A picture alone: the prefix is all it needs; the words stand in for it.
  ASSERT_TRUE(send({{"words", ""}, {"reference", "data:image/png;base64,"}}).ok);
  Chat now = chat();
  ASSERT_EQ(now.messages.size(), 2u);
  EXPECT_EQ(now.messages[0].text, "Make me look like this picture");
  EXPECT_EQ(now.messages[0].pic, "data:image/png;base64,");
  EXPECT_EQ(last_body()["reference"], "data:image/png;base64,");
  EXPECT_EQ(usage().back()["words"], "");
  EXPECT_EQ(usage().back()["picture"], true);
  // The largest reference is taken whole.
  const std::string largest = big.substr(0, big.size() - 1);
  ASSERT_TRUE(send({{"words", "x"}, {"reference", largest}}).ok);
  EXPECT_EQ(chat().messages[2].pic, largest);
}

TEST_F(ChatTurns, ARepeatedIdIsTakenOnceAndSendsWithoutIdAlways) {
  coach(kJawReply);
  ASSERT_TRUE(send({{"words", "a"}, {"id", "7-x"}}).ok);
  Answer again = send({{"words", "a"}, {"id", "7-x"}});
  ASSERT_TRUE(again.ok);
  EXPECT_EQ(Json::parse(again.body)["messages"].size(), 2u);
  EXPECT_EQ(asked(), 1u);
  EXPECT_EQ(usage().size(), 1u);
  ASSERT_TRUE(send({{"words", "b"}}).ok);
  ASSERT_TRUE(send({{"words", "b"}}).ok);
  EXPECT_EQ(asked(), 3u);
  EXPECT_EQ(chat().messages.size(), 6u);
}

TEST_F(ChatTurns, CoachFailuresBecomeTheCoachsLine) {
  stub.queue_api("POST", "/v1/ai/look", Canned{500, R"({"error":{"message":"down"}})"});
  ASSERT_TRUE(send({{"words", "hi"}}).ok);
  ASSERT_TRUE(send({{"words", std::string(1001, 'w')}}).ok);
  stub.queue_api("POST", "/v1/ai/look", Canned{429, R"({"error":"slow"})"});
  ASSERT_TRUE(send({{"words", "hi"}}).ok);
  coach("Sure, here you go!");
  ASSERT_TRUE(send({{"words", "hi"}}).ok);
  Chat now = chat();
  ASSERT_EQ(now.messages.size(), 8u);
  EXPECT_EQ(texts(now)[1], "us:OpenRouter said no (500: down).!");
  EXPECT_EQ(texts(now)[3], "us:That's a lot at once. Say it in fewer words.");
  EXPECT_EQ(texts(now)[5], "us:That's a lot at once. Try again in a minute.");
  EXPECT_EQ(texts(now)[7], "us:That didn't come back right. Try saying it another way.!");
  EXPECT_EQ(asked(), 3u);
  auto lines = usage();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0]["error"], "OpenRouter said no (500: down).");
  EXPECT_EQ(lines[0]["transforms"], nullptr);
  EXPECT_EQ(lines[0]["usd"], 0.0);
  EXPECT_EQ(lines[0]["model"], "");
}

TEST_F(ChatTurns, VoiceRepliesOpenARoundOnlyWithAnAccount) {
  coach(R"({"reply":"Deeper.","kind":"voice","voice":"a deep voice","voiceName":"Deep"})");
  voice_door()->signed_on = false;
  ASSERT_TRUE(send({{"words", "make my voice deeper"}}).ok);
  EXPECT_EQ(texts(chat()).back(), "us:New voices aren't ready yet.");
  EXPECT_EQ(chat().vseq, 0u);
  EXPECT_TRUE(chat().voice_rounds.empty());

  voice_door()->signed_on = true;
  ASSERT_TRUE(send({{"words", "make my voice deeper"}}).ok);
  Chat now = chat();
  EXPECT_EQ(now.vseq, 1u);
  ASSERT_EQ(now.voice_rounds.size(), 1u);
  EXPECT_EQ(now.voice_rounds[0].brief, "a deep voice");
  EXPECT_EQ(now.voice_rounds[0].name, "Deep");
  EXPECT_EQ(now.voice_rounds[0].after, 4u);
  EXPECT_EQ(usage().back()["kind"], "voice");

  // A follow-up without a kind while the round is current becomes a voice round from the last one.
  handle->app->chats->edit_chat("l1", [](Chat& c) { c.voice_rounds[0].picked = 2; });
  coach(R"({"reply":"Sure"})");
  ASSERT_TRUE(send({{"words", "a bit brighter"}}).ok);
  now = chat();
  ASSERT_EQ(now.voice_rounds.size(), 2u);
  EXPECT_EQ(now.voice_rounds[1].brief, "a deep voice; then: a bit brighter");
  EXPECT_EQ(now.voice_rounds[1].from, (RoundIndex{1, 2}));
  EXPECT_EQ(texts(now).back(), "us:Here are three to hear. Each one says the same line.");
  EXPECT_EQ(last_body()["voice"], "a deep voice");
}

TEST_F(ChatTurns, TheLensGoesOnTheLookAfterTheTurn) {
  struct Row {
    const char* name;
    std::string look;
    Json shade, amount;  // null: absent
    const char* lens;    // the reply's "lens"; null: none
    Json want_shade, want_amount;
    std::size_t undo_steps, pushes;
  } rows[] = {
      {"no lens, hazel", "l1", nullptr, nullptr, "hazel", "hazel", 60, 1, 1},
      {"blue at 35, green", "l1", "blue", 35, "green", "green", 35, 1, 1},
      {"blue, blue", "l1", "blue", 35, "blue", "blue", 35, 0, 0},
      {"green, off", "l1", "green", 50, "", nullptr, nullptr, 1, 1},
      {"a colour code, off", "l1", "#112233", 50, "", "#112233", 50, 0, 0},
      {"amount 0, brown", "l1", nullptr, 0, "brown", "brown", 60, 1, 1},
      {"no lens member", "l1", "blue", 35, nullptr, "blue", 35, 0, 0},
      {"another look", "l2", nullptr, nullptr, "grey", "grey", 60, 0, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    edit([&](AppState& s) {
      Sliders values;
      if (!row.shade.is_null()) values.set("makeup.lenses.shade", row.shade);
      if (!row.amount.is_null()) values.set("makeup.lenses.amount", row.amount);
      s.look_id = "l1";
      s.values = values;
      for (Look& l : s.looks) l.values = values;
      s.history = {};
    });
    Json content = {{"reply", "ok"}};
    if (row.lens) content["lens"] = row.lens;
    coach(content.dump());
    const std::size_t events_before = state_events();
    ASSERT_TRUE(send({{"look", row.look}, {"words", "eyes"}}).ok);
    const std::string shade_sent = row.shade.is_string() && row.shade != "#112233" ? row.shade.get<std::string>() : "";
    EXPECT_EQ(last_body()["lens"], shade_sent);
    AppState s = state();
    auto stored = std::ranges::find_if(s.looks, [&](const Look& l) { return l.id == row.look; });
    ASSERT_NE(stored, s.looks.end());
    const Sliders& values = row.look == "l1" ? s.values : stored->values;
    const auto* shade = values.find("makeup.lenses.shade");
    const auto* amount = values.find("makeup.lenses.amount");
    EXPECT_EQ(shade ? *shade : Json(nullptr), row.want_shade);
    EXPECT_EQ(amount ? *amount : Json(nullptr), row.want_amount);
    EXPECT_EQ(s.history.undo_stack.size(), row.undo_steps);
    EXPECT_EQ(state_events() - events_before, row.pushes);
    if (row.look == "l2") EXPECT_EQ(s.values.find("makeup.lenses.shade"), nullptr);
  }
}

TEST_F(ChatTurns, APoisonedAppLockFailsTheSendBeforeTheCoachIsAsked) {
  coach(kJawReply);
  poison(handle->app->state);
  EXPECT_EQ(send({{"words", "eyes"}}), (Answer{false, "poisoned lock: another task failed inside"}));
  EXPECT_EQ(asked(), 0u);
  EXPECT_TRUE(chat().messages.empty());
}

TEST_F(ChatTurns, RetryingAFailedMessage) {
  coach(kJawReply);
  const std::string her_us_her_err =
      R"("messages":[{"who":"her","text":"a"},{"who":"us","text":"b"},{"who":"her","text":"make me blonde"},)"
      R"({"who":"us","text":"down","err":true}])";
  struct Row {
    const char* name;
    std::string file;
    bool ok;
    std::vector<std::string> after;
    std::size_t asked;
  } rows[] = {
      {"the failed exchange is replaced",
       R"({"messages":[{"who":"her","text":"make me blonde"},{"who":"us","text":"down","err":true}]})",
       true,
       {"her:make me blonde", "us:Sharper it is."},
       1},
      {"a round before it",
       "{" + her_us_her_err + R"(,"round":1,"after":2,"crop":"c.png","kept":0})",
       true,
       {"her:a", "us:b", "her:make me blonde", "us:Sharper it is."},
       1},
      {"a round after it",
       "{" + her_us_her_err + R"(,"round":1,"after":3,"crop":"c.png","kept":0})",
       true,
       {"her:a", "us:b", "her:make me blonde", "us:down!", "her:make me blonde", "us:Sharper it is."},
       1},
      {"an error after a coach line",
       R"({"messages":[{"who":"us","text":"b"},{"who":"us","text":"down","err":true}]})",
       true,
       {"us:b", "us:down!"},
       0},
      {"an answered chat",
       R"({"messages":[{"who":"her","text":"a"},{"who":"us","text":"b"}]})",
       true,
       {"her:a", "us:b"},
       0},
      {"nothing kept yet: the words stay",
       "{" + her_us_her_err + R"(,"round":1,"after":2,"crop":"c.png"})",
       false,
       {"her:a", "us:b", "her:make me blonde", "us:down!"},
       0},
  };
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string look = "r" + std::to_string(n++);
    chat_file(row.file, look);
    const std::size_t before = asked();
    Answer a = run("chat_retry", Json{{"look", look}, {"id", "9-" + look}});
    EXPECT_EQ(a.ok, row.ok) << a.body;
    if (!row.ok) EXPECT_EQ(a.body, "Keep one of the variations first.");
    EXPECT_EQ(texts(chat(look)), row.after);
    EXPECT_EQ(asked() - before, row.asked);
  }
  // A message of a picture alone goes again as the picture with no words.
  chat_file(R"({"messages":[{"who":"her","text":"Make me look like this picture","pic":"data:image/jpeg;base64,/9j/"},)"
            R"({"who":"us","text":"down","err":true}]})",
            "pic");
  ASSERT_TRUE(run("chat_retry", Json{{"look", "pic"}}).ok);
  EXPECT_EQ(last_body()["words"], "");
  EXPECT_EQ(last_body()["reference"], "data:image/jpeg;base64,/9j/");
  EXPECT_EQ(texts(chat("pic")), (std::vector<std::string>{"her:Make me look like this picture", "us:Sharper it is."}));
}

// Two sends of one look close together: the second waits for the first, so the chat keeps them in
// the order they were sent and the second's coach sees the first exchange.
TEST_F(ChatTurns, TwoSendsOnOneLookLandInTheOrderSent) {
  coach(kJawReply);
  stub.queue_api("POST", "/v1/ai/look",
                 Canned{200,
                        vz::test::chat_completion(R"({"reply":"slow one"})"),
                        "application/json",
                        {},
                        std::chrono::milliseconds(400)});
  auto first = std::async(std::launch::async, [&] { return send({{"words", "first"}}); });
  while (asked() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(send({{"words", "second"}}).ok);
  ASSERT_TRUE(first.get().ok);
  EXPECT_EQ(texts(chat()), (std::vector<std::string>{"her:first", "us:slow one", "her:second", "us:Sharper it is."}));
  ASSERT_EQ(asked(), 2u);
  EXPECT_NE(last_body().dump().find("slow one"), std::string::npos) << last_body().dump();
  EXPECT_EQ(read_chat(vz::test::read_text(dir.path() / "chats" / "l1" / "chat.json"))->messages.size(), 4u);
}

TEST(ChatTurnLine, TheUsageLineOnAFixedClock) {
  setenv("LANGUAGE", "en", 1);
  (void)ui_bundles();
  vz::test::TempDir dir;
  auto relay = std::make_shared<test::FakeAiCloud>();
  relay->answer(
      200,
      Json::parse(vz::test::chat_completion(
          R"({"reply":"ok","lens":"blue","kind":"look","transforms":[{"id":"face.nose","amount":-1,"text":"wider"}]})",
          0.125, "m1")));
  Describer describer(dir.path(), relay, false);
  ChatStore store(dir.path());
  auto at = std::chrono::steady_clock::time_point{};
  int reads = 0;
  TurnServices services{store, describer, nullptr,
                        TurnClock{[] { return std::uint64_t{1700000000}; },
                                  [&] { return at + std::chrono::milliseconds(1234 * reads++); }}};
  auto result = chat_turn(services, "l1", TurnInput{" nose ", "", "", std::nullopt, std::nullopt});
  ASSERT_TRUE(result);
  EXPECT_EQ(result->lens, "blue");
  EXPECT_EQ(
      vz::test::read_text(dir.path() / "describe.jsonl"),
      R"({"t":1700000000,"kind":"look","model":"m1","ms":1234,"usd":0.125,"words":"nose","picture":false,)"
      R"("transforms":[{"id":"face.nose","amount":-1,"text":"wider","region":"nose"}],"lens":"blue","error":null})"
      "\n");
}

}  // namespace
}  // namespace vz::app
