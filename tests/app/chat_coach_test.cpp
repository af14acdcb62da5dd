#include <gtest/gtest.h>

#include <cstdlib>

#include "fakes/fake_clouds.h"
#include "vz/app/chat/chat_coach.h"
#include "vz/app/chat/chat_requests.h"
#include "vz/app/pictures/describer.h"
#include "vz/app/state/language.h"
#include "vz/core/unicode.h"
#include "vz/test/temp_dir.h"

namespace vz::app {
namespace {

using vz::core::Json;

struct Coach : ::testing::Test {
  static void SetUpTestSuite() {
    setenv("LANGUAGE", "en", 1);
    (void)ui_bundles();
  }
};

std::string repeat(std::string_view piece, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += piece;
  return out;
}

Transform edit(std::string id, std::int32_t amount, std::string text = "", std::string region = "r") {
  return Transform{std::move(id), amount, std::move(text), std::move(region)};
}

CoachAsk asking(std::string words) {
  CoachAsk ask;
  ask.words = std::move(words);
  return ask;
}

Json completion(const std::string& content) {
  return Json{{"model", "m"}, {"choices", {{{"message", {{"content", content}}}}}}, {"usage", {{"cost", 0.5}}}};
}

TEST_F(Coach, TheBodyKeepsItsMembersInOrderAndCutsByCharacters) {
  std::vector<Msg> history;
  for (int i = 0; i < 60; ++i)
    history.push_back(Msg{i % 2 ? Msg::Who::kUs : Msg::Who::kHer, "m" + std::to_string(i), std::nullopt, false});
  history.back().text = repeat("é", 2500);
  CoachAsk ask{"make me blonde", "hazel", std::nullopt, "a calm voice", std::vector<std::string>{"  ", " tall "}};
  Json body = coach_body(history, {edit("face.jaw", 2, repeat("x", 600), "jaw")}, ask);
  std::vector<std::string> keys;
  for (const auto& [key, value] : body.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"history", "transforms", "words", "lang", "lens", "voice", "traits"}));
  ASSERT_EQ(body["history"].size(), 48u);
  EXPECT_EQ(body["history"][0].dump(), R"({"who":"them","text":"m12"})");
  EXPECT_EQ(body["history"][47]["who"], "you");
  EXPECT_EQ(vz::core::code_points(body["history"][47]["text"].get<std::string>()).size(), 2000u);
  EXPECT_EQ(body["transforms"][0]["text"].get<std::string>().size(), 500u);
  EXPECT_EQ(body["transforms"][0].size(), 3u);  // no region
  EXPECT_EQ(body["lang"], "en");
  EXPECT_EQ(body["traits"].dump(), R"(["tall"])");

  // A reference goes whole; traits of blanks only leave the member out.
  ask.reference = "data:image/png;base64,AAAA";
  ask.traits = std::vector<std::string>{" ", ""};
  Json with_picture = coach_body({}, {}, ask);
  EXPECT_EQ(with_picture.dump(), R"({"history":[],"transforms":[],"words":"make me blonde","lang":"en","lens":"hazel",)"
                                 R"("voice":"a calm voice","reference":"data:image/png;base64,AAAA"})");
  std::vector<std::string> many;
  for (int i = 0; i < 14; ++i) many.push_back(repeat("ü", 170) + std::to_string(i));
  ask.traits = many;
  Json traits = coach_body({}, {}, ask)["traits"];
  ASSERT_EQ(traits.size(), 12u);
  EXPECT_EQ(traits[0].get<std::string>(), repeat("ü", 160));
}

TEST_F(Coach, RepliesAreCheckedMemberByMember) {
  Json content = Json::parse(R"({"reply":"  ","transforms":[
      {"id":"face.jaw","amount":5},{"id":"face.jaw","amount":-1},{"id":"face.doublechin","amount":-2},
      {"id":"face.nope","amount":1},{"id":"face.nose","amount":1.5}],
      "lens":" hazel ","kind":"Voice","voice":"  low  ","voiceName":"x","redo":"yes","sides":true})");
  CoachReply reply = read_coach_reply(content);
  ASSERT_EQ(reply.transforms.size(), 1u);
  EXPECT_EQ(reply.transforms[0], (Transform{"face.jaw", 3, "A sharper, more defined jaw", "jaw"}));
  EXPECT_EQ(reply.text, "Done.");
  EXPECT_EQ(reply.lens, "hazel");
  EXPECT_FALSE(reply.kind);
  EXPECT_EQ(reply.voice, "low");
  EXPECT_FALSE(reply.redo);
  EXPECT_TRUE(reply.sides);

  CoachReply defaults = read_coach_reply(Json::parse(
      R"({"reply":"ok","transforms":[{"id":"skin.undereye","amount":2},{"id":"light.face","amount":1,"text":"  "},
      {"id":"face.nose","amount":-9,"text":" mine "}],"kind":"look"})"));
  ASSERT_EQ(defaults.transforms.size(), 3u);
  EXPECT_EQ(defaults.transforms[0].text, "Lighter skin under the eyes, no dark circles or eye bags");
  EXPECT_EQ(defaults.transforms[1].text, "More light on the face");
  EXPECT_EQ(defaults.transforms[2], (Transform{"face.nose", -3, "mine", "nose"}));
  EXPECT_EQ(defaults.kind, "look");
  EXPECT_FALSE(defaults.lens);

  struct Lens {
    const char* given;
    std::optional<std::string> lens;
  } lenses[] = {{R"(" hazel ")", "hazel"},
                {R"("")", ""},
                {R"("gray")", std::nullopt},
                {R"("Blue")", std::nullopt},
                {"3", std::nullopt}};
  for (const Lens& row : lenses) {
    EXPECT_EQ(read_coach_reply(Json::parse(std::string(R"({"lens":)") + row.given + "}")).lens, row.lens) << row.given;
  }
  // A content that is no object reads as empty.
  CoachReply empty = read_coach_reply(Json::parse("[1,2]"));
  EXPECT_EQ(empty.text, "Done.");
  EXPECT_TRUE(empty.transforms.empty());
  EXPECT_EQ(read_coach_reply(Json{{"voiceName", repeat("声", 50)}}).voice_name, repeat("声", 40));
}

TEST_F(Coach, CompletionsFencedOrBare) {
  const std::string object = R"({"reply":"hi"})";
  for (const std::string& content : {object, "```json\n" + object + "\n```", "  ```\n" + object + "```  "}) {
    auto parsed = parse_completion(completion(content));
    ASSERT_TRUE(parsed) << content;
    EXPECT_EQ(parsed->content.dump(), object);
    EXPECT_EQ(parsed->cost, 0.5);
  }
  EXPECT_EQ(parse_completion(completion("Sure! Here is your look.")).error(),
            "That didn't come back right. Try saying it another way.");
  EXPECT_FALSE(parse_completion(Json{{"choices", "none"}}));
  // A reply is read up to 8000 characters (counted as characters, fences and blanks aside).
  for (const char* piece : {"a", "声"}) {
    const std::string fill = repeat(piece, 8000 - 12);  // with {"reply":""}: 8000
    EXPECT_TRUE(parse_completion(completion("```json\n{\"reply\":\"" + fill + "\"}\n```"))) << piece;
    auto over = parse_completion(completion("{\"reply\":\"" + fill + "!\"}"));
    ASSERT_FALSE(over) << piece;
    EXPECT_EQ(over.error(), "That didn't come back right. Try saying it another way.");
  }
  auto no_cost = parse_completion(Json::parse(R"({"choices":[{"message":{"content":"{}"}}],"usage":{"cost":"1"}})"));
  ASSERT_TRUE(no_cost);
  EXPECT_EQ(no_cost->cost, 0);
}

TEST_F(Coach, StatusErrors) {
  struct Row {
    std::uint16_t status;
    const char* answer;
    const char* text;
  } rows[] = {
      {401, "{}", "OpenRouter turned the key down."},
      {403, "{}", "OpenRouter turned the key down."},
      {429, "{}", "OpenRouter is busy. Try again in a moment."},
      {502, "{}", "OpenRouter is busy. Try again in a moment."},
      {503, R"({"error":{"message":"overloaded"}})", "OpenRouter said no (503: overloaded)."},
      {500, R"({"message":"down"})", "OpenRouter said no (500: down)."},
      {500, R"({"error":{"message":7},"message":"down"})", "OpenRouter said no (500: no reason given)."},
      {503, R"({"detail":"not available here"})", "OpenRouter said no (503: not available here)."},
      {503, R"({"message":"down","detail":"not available here"})", "OpenRouter said no (503: down)."},
  };
  for (const Row& row : rows)
    EXPECT_EQ(coach_status_error(row.status, Json::parse(row.answer)), row.text) << row.answer;
}

TEST_F(Coach, TheModelsNameIsCutToANamesLength) {
  vz::test::TempDir dir;
  auto relay = std::make_shared<test::FakeAiCloud>();
  Describer describer(dir.path(), relay, false);
  const struct {
    std::string name;
    std::string model;
    std::string kept;
  } rows[] = {
      {"a real name", "maker/model-2:free", "maker/model-2:free"},
      {"ten MiB", std::string(10u << 20, 'm'), std::string(100, 'm')},
      {"by characters", repeat("é", 150), repeat("é", 100)},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    relay->replies.clear();
    Json answer = completion(R"({"reply":"ok"})");
    answer["model"] = row.model;
    relay->answer(200, answer);
    auto reply = ask_coach(describer, {}, {}, asking("hi"));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->model, row.kept);
  }
}

TEST_F(Coach, AskingGoesThroughTheGateAndCountsCharacters) {
  vz::test::TempDir dir;
  auto relay = std::make_shared<test::FakeAiCloud>();
  Describer describer(dir.path(), relay, false);
  relay->answer(200, completion(R"({"reply":"ok"})"));
  for (const char* piece : {"a", "é", "声", "😀"}) {
    EXPECT_TRUE(ask_coach(describer, {}, {}, asking(repeat(piece, 1000)))) << piece;
    EXPECT_EQ(ask_coach(describer, {}, {}, asking(repeat(piece, 1001))).error(),
              "That's a lot at once. Say it in fewer words.");
  }
  EXPECT_EQ(relay->sent.size(), 4u);
  EXPECT_FALSE(relay->sent[0].picture);
  auto reply = ask_coach(describer, {}, {}, asking("hi"));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->model, "m");
  EXPECT_EQ(reply->cost, 0.5);

  // A 503 without "off" is the service's own no; a 402 is the budget, latched.
  relay->replies.clear();
  relay->answer(503, Json{{"error", {{"message", "busy"}}}});
  EXPECT_EQ(ask_coach(describer, {}, {}, asking("hi")).error(), "OpenRouter said no (503: busy).");
  relay->replies.clear();
  relay->answer(402, Json::object());
  EXPECT_EQ(ask_coach(describer, {}, {}, asking("hi")).error(), "This month's describe budget is used up.");
  const auto sent = relay->sent.size();
  EXPECT_EQ(ask_coach(describer, {}, {}, asking("hi")).error(), "This month's describe budget is used up.");
  EXPECT_EQ(relay->sent.size(), sent);

  // A reply far over the cap is the chat's error line, never kept whole.
  relay->replies.clear();
  relay->answer(200, completion(R"({"reply":")" + std::string(12u << 20, 'x') + R"("})"));
  Describer fresh(dir.path(), relay, false);
  auto huge = ask_coach(fresh, {}, {}, asking("hi"));
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error(), "That didn't come back right. Try saying it another way.");

  Describer off(dir.path(), relay, true);
  EXPECT_EQ(ask_coach(off, {}, {}, asking("hi")).error(), "Describing isn't available on this service.");
}

TEST_F(Coach, UpperFirstUsesFullCaseMapping) {
  EXPECT_EQ(vz::core::upper_first("ßa"), "SSa");
  EXPECT_EQ(vz::core::upper_first("éclair"), "Éclair");
  EXPECT_EQ(vz::core::upper_first(""), "");
  EXPECT_EQ(vz::core::upper_first("声a"), "声a");
}

TEST_F(Coach, VoiceRequests) {
  struct Row {
    const char* words;
    bool current;
    bool voice;
  } rows[] = {
      {"Make my voice deeper", false, true},
      {"もっと低い声にして", false, true},
      {"a bit deeper", true, true},
      {"slightly deeper", true, false},
      {"again", true, true},
      {"more volume in my hair", true, false},
      {"one two three four five six seven eight more", true, false},
      {"one two three four five six seven more", true, true},
      {"deeper", false, false},
      {"MORE", true, true},
  };
  for (const Row& row : rows) EXPECT_EQ(is_voice_request(row.words, row.current), row.voice) << row.words;

  CoachReply model;
  model.model = "m";
  model.cost = 0.25;
  model.text = "look text";
  CoachReply voice = voice_override(model, "a calm low voice", "a bit brighter", {edit("face.jaw", 1)});
  EXPECT_EQ(voice.voice, "a calm low voice; then: a bit brighter");
  EXPECT_EQ(voice.text, "Here are three to hear. Each one says the same line.");
  EXPECT_EQ(voice.kind, "voice");
  EXPECT_EQ(voice.transforms.size(), 1u);
  EXPECT_EQ(voice.model, "m");
  EXPECT_EQ(voice.cost, 0.25);
  EXPECT_EQ(voice_override(model, "", "husky", {}).voice, "husky");
}

TEST(ChatRequests, AddedTransforms) {
  const Transform a2 = edit("a", 2), b1 = edit("b", 1), a3 = edit("a", 3);
  struct Row {
    std::vector<Transform> list, from;
    std::optional<std::vector<Transform>> added;
  } rows[] = {
      {{a2, b1}, {a2}, std::vector<Transform>{b1}},
      {{a3}, {a2}, std::nullopt},
      {{a2}, {a2}, std::nullopt},
      {{a2}, {}, std::nullopt},
      {{}, {a2}, std::nullopt},
      {{a2, b1, b1}, {a2}, std::vector<Transform>{b1, b1}},
      {{edit("a", 2, "other words", "x"), b1}, {a2}, std::vector<Transform>{b1}},
  };
  for (const Row& row : rows) EXPECT_EQ(added_transforms(row.list, row.from), row.added);
}

TEST(ChatRequests, BodiesAndNames) {
  EXPECT_EQ(picture_request("side", "", {}).dump(), R"({"kind":"side","desc":"","transforms":[]})");
  Json next = next_picture_request({edit("a", 2, "t"), edit("b", -1, "u")}, {edit("b", -1, "u")}, repeat("𝄞", 1200));
  EXPECT_EQ(next["kind"], "next");
  EXPECT_EQ(vz::core::code_points(next["desc"].get<std::string>()).size(), 1000u);
  EXPECT_EQ(next["changes"].dump(), R"([{"id":"b","amount":-1,"text":"u"}])");
  EXPECT_EQ(round_picture_name(5, 2), "r5_2.png");
  EXPECT_EQ(side_picture_name(5, 2, 'l'), "r5_2l.png");
  EXPECT_EQ(side_photo_name(3, 'r'), "t3_r.png");
  EXPECT_EQ(redrawn_side_name(3, 1, 'l', 1700000000), "r3_1l_1700000000.png");
}

}  // namespace
}  // namespace vz::app
