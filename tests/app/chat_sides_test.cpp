#include <gtest/gtest.h>

#include <regex>

#include "fakes/chat_rig.h"
#include "vz/app/chat/chat_sides.h"
#include "vz/core/base64.h"
#include "vz/app/state/chat_store.h"

namespace vz::app {
namespace {

namespace fs = std::filesystem;
using vz::core::Json;

constexpr const char* kJaw = R"({"id":"face.jaw","amount":1,"text":"jaw"})";

std::vector<std::uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

// The first reference of a request, decoded.
std::string first_ref(const Json& body) {
  const std::string url = body["refs"][0].get<std::string>();
  auto bytes = vz::core::base64_decode(url.substr(url.find("base64,") + 7));
  return {bytes->begin(), bytes->end()};
}

struct SidePictures : test::ChatRig {
  void SetUp() override {
    ChatRig::SetUp();
    std::lock_guard lock(stub.mutex);
    stub.draw = true;
  }
  void side_photos(std::optional<std::string> left, std::optional<std::string> right, std::uint32_t seq,
                   const std::string& look = "l1") {
    auto map = handle->app->chats->photos().lock();
    auto side = [](const std::optional<std::string>& s) -> std::optional<FacePhoto> {
      if (!s) return std::nullopt;
      return FacePhoto{bytes_of(*s), Json::object()};
    };
    (**map)[look] = PhotoSet{std::nullopt, side(left), side(right), seq};
  }
  bool has_photos(const std::string& look = "l1") {
    auto map = handle->app->chats->photos().lock();
    return (*map)->contains(look);
  }
  void refuse(std::set<std::string> descs) {
    std::lock_guard lock(stub.mutex);
    stub.refused_descs = std::move(descs);
  }
  std::vector<Json> bodies(std::size_t from = 0) {
    std::vector<Json> out;
    const auto all = posts("/v1/ai/picture");
    for (std::size_t i = from; i < all.size(); ++i) out.push_back(Json::parse(all[i].body));
    return out;
  }
  // A current round 3 drawn from crop3.png with the given pictures (those named are on disk).
  void round3(const std::string& pics, const std::string& more = "", const std::string& look = "l1") {
    chat_file(std::string(R"({"transforms":[)") + kJaw + R"(],"seq":3,"round":3,"after":0,"crop":"crop3.png","pics":)" +
                  pics + R"(,"list":[)" + kJaw + R"(],"desc":["first","second"])" + more + "}",
              look);
    file("crop3.png", "crop", look);
    for (const char* name : {"r3_1.png", "r3_3.png"}) file(name, std::string("pic ") + name, look);
  }
};

TEST_F(SidePictures, EveryPictureGetsItsSides) {
  round3(R"(["r3_1.png",null,"r3_3.png"])");
  side_photos("L", "R", 2);
  Answer a = run("chat_sides", Json{{"look", "l1"}});
  ASSERT_TRUE(a.ok) << a.body;
  auto sent = bodies();
  ASSERT_EQ(sent.size(), 4u);
  std::multiset<std::string> descs;
  for (const Json& b : sent) descs.insert(b["kind"].get<std::string>() + ":" + b["desc"].get<std::string>());
  EXPECT_EQ(descs, (std::multiset<std::string>{"side:first", "side:first", "side:second", "side:second"}));
  Chat now = chat();
  EXPECT_EQ(now.current.turns, (PicturePair{"t3_l.png", "t3_r.png"}));
  EXPECT_EQ(file_text("t3_l.png"), "L");
  ASSERT_EQ(now.current.sides.size(), 3u);
  EXPECT_EQ(now.current.sides[0], (PicturePair{"r3_1l.png", "r3_1r.png"}));
  EXPECT_EQ(now.current.sides[1], (PicturePair{}));
  EXPECT_EQ(now.current.sides[2], (PicturePair{"r3_3l.png", "r3_3r.png"}));
  EXPECT_EQ(file_text("r3_3r.png"), "picture:side:second");
  EXPECT_FALSE(has_photos());

  // The photos went with the first call: a second one changes nothing.
  const auto before = chat();
  ASSERT_TRUE(run("chat_sides", Json{{"look", "l1"}}).ok);
  EXPECT_EQ(chat(), before);
  EXPECT_EQ(bodies().size(), 4u);
}

TEST_F(SidePictures, WhenSidesAreNotDrawn) {
  // Only a left photo: the right turn keeps its name, only left views are drawn, from the photo.
  round3(R"(["r3_1.png"])", R"(,"turns":[null,"old_r.png"])");
  side_photos("L", std::nullopt, 2);
  ASSERT_TRUE(run("chat_sides", Json{{"look", "l1"}}).ok);
  ASSERT_EQ(bodies().size(), 1u);
  EXPECT_EQ(first_ref(bodies()[0]), "L");
  EXPECT_EQ(chat().current.turns, (PicturePair{"t3_l.png", "old_r.png"}));
  EXPECT_EQ(chat().current.sides, (std::vector<PicturePair>{{"r3_1l.png", std::nullopt}}));

  // Photos taken two rounds ago are dropped.
  round3(R"(["r3_1.png"])", "", "l2");
  side_photos("L", "R", 1, "l2");
  ASSERT_TRUE(run("chat_sides", Json{{"look", "l2"}}).ok);
  EXPECT_EQ(bodies().size(), 1u);
  EXPECT_FALSE(has_photos("l2"));
  EXPECT_TRUE(chat("l2").current.sides.empty());

  // A round with no pictures: its sides are emptied, nothing is sent.
  round3("[]", R"(,"sides":[["a.png","b.png"]])", "k3");
  side_photos("L", "R", 2, "k3");
  ASSERT_TRUE(run("chat_sides", Json{{"look", "k3"}}).ok);
  EXPECT_EQ(bodies().size(), 1u);
  EXPECT_TRUE(chat("k3").current.sides.empty());
  EXPECT_EQ(run("chat_sides", Json{{"look", "default"}}).body,
            "Default is you with no filter, so it can't be changed. Start a new look with +.");
}

TEST_F(SidePictures, RedrawingTheChosenPicturesSides) {
  round3(R"(["r3_1.png",null,"r3_3.png"])",
         R"(,"turns":["t3_l.png","t3_r.png"],"sides":[[null,null],[null,null],["r3_3l.png","../outside.png"]],)"
         R"("chosen":3,"resides":true)");
  file("t3_l.png", "L");
  file("t3_r.png", "R");
  file("r3_3l.png", "old left");
  vz::test::write_text(dir.path() / "chats" / "outside.png", "keep me");
  Answer a = run("chat_resides", Json{{"look", "l1"}});
  ASSERT_TRUE(a.ok) << a.body;
  Chat now = chat();
  EXPECT_FALSE(now.resides);
  const PicturePair& pair = now.current.sides[2];
  const std::regex stamped(R"(r3_3[lr]_\d+\.png)");
  ASSERT_TRUE(pair[0] && pair[1]);
  EXPECT_TRUE(std::regex_match(*pair[0], stamped)) << *pair[0];
  EXPECT_TRUE(std::regex_match(*pair[1], stamped)) << *pair[1];
  EXPECT_FALSE(fs::exists(folder() / "r3_3l.png"));
  EXPECT_EQ(vz::test::read_text(dir.path() / "chats" / "outside.png"), "keep me");
  EXPECT_EQ(file_text(*pair[0]), "picture:side:second");
  for (const Json& b : bodies()) EXPECT_EQ(b["desc"], "second");

  // Every side refused: the command says so and the flag stays cleared on disk.
  handle->app->chats->edit_chat("l1", [](Chat& c) { c.resides = true; });
  refuse({"second"});
  EXPECT_EQ(run("chat_resides", Json{{"look", "l1"}}), (Answer{false, "Those didn't come back. Try again."}));
  EXPECT_FALSE(read_chat(file_text("chat.json"))->resides);

  // Nothing chosen, or the flag not set: nothing is drawn, the flag ends cleared.
  const std::size_t sent = bodies().size();
  handle->app->chats->edit_chat("l1", [](Chat& c) {
    c.resides = true;
    c.chosen = 0;
  });
  ASSERT_TRUE(run("chat_resides", Json{{"look", "l1"}}).ok);
  handle->app->chats->edit_chat("l1", [](Chat& c) { c.chosen = 3; });
  ASSERT_TRUE(run("chat_resides", Json{{"look", "l1"}}).ok);
  EXPECT_EQ(bodies().size(), sent);
  EXPECT_FALSE(chat().resides);
}

TEST_F(SidePictures, RefillAsksOnlyForWhatIsMissing) {
  round3(R"(["r3_1.png",null,"r3_3.png"])",
         R"(,"turns":["t3_l.png","t3_r.png"],"sides":[["r3_1l.png","gone.png"],[null,null]])");
  file("t3_l.png", "L");
  file("t3_r.png", "R");
  ASSERT_TRUE(run("chat_refill", Json{{"look", "l1"}}).ok);
  auto sent = bodies();
  // The second picture, then the sides of pictures 2 and 3 (picture 1's are named, even the gone one).
  ASSERT_EQ(sent.size(), 5u);
  EXPECT_EQ(sent[0]["kind"], "front");
  EXPECT_EQ(sent[0]["desc"], "second");
  EXPECT_EQ(first_ref(sent[0]), "crop");
  Chat now = chat();
  EXPECT_EQ(now.current.pics[1], "r3_2.png");
  ASSERT_EQ(now.current.sides.size(), 3u);
  EXPECT_EQ(now.current.sides[0], (PicturePair{"r3_1l.png", "gone.png"}));
  EXPECT_EQ(now.current.sides[1], (PicturePair{"r3_2l.png", "r3_2r.png"}));
  EXPECT_EQ(now.current.sides[2], (PicturePair{"r3_3l.png", "r3_3r.png"}));

  // Nothing missing: nothing asked.
  ASSERT_TRUE(run("chat_refill", Json{{"look", "l1"}}).ok);
  EXPECT_EQ(bodies().size(), 5u);
}

TEST_F(SidePictures, RefillDrawsLikeTheRound) {
  // Continued from r2_1.png with one edit added: "next" with the earlier picture first.
  chat_file(std::string(R"({"transforms":[)") + kJaw +
            R"(,{"id":"face.nose","amount":1,"text":"nose"}],"seq":3,"round":3,"after":0,"crop":"crop3.png",)"
            R"("pics":[null,"r3_2.png"],"list":[)" +
            kJaw +
            R"(,{"id":"face.nose","amount":1,"text":"nose"}],)"
            R"("desc":["first","second"],"from":"r2_1.png","from_list":[)" +
            kJaw + "]}");
  file("crop3.png", "crop");
  file("r3_2.png", "two");
  file("r2_1.png", "earlier");
  ASSERT_TRUE(run("chat_refill", Json{{"look", "l1"}}).ok);
  ASSERT_EQ(bodies().size(), 1u);
  EXPECT_EQ(bodies()[0]["kind"], "next");
  EXPECT_EQ(first_ref(bodies()[0]), "earlier");
  EXPECT_EQ(bodies()[0]["changes"].dump(), R"([{"id":"face.nose","amount":1,"text":"nose"}])");

  // The earlier picture gone: "front" from the crop alone; everything refused: the command says so.
  handle->app->chats->edit_chat("l1", [](Chat& c) { c.current.pics[0].reset(); });
  fs::remove(folder() / "r2_1.png");
  fs::remove(folder() / "r3_1.png");
  refuse({"first"});
  const std::string before = file_text("chat.json");
  EXPECT_EQ(run("chat_refill", Json{{"look", "l1"}}), (Answer{false, "Those didn't come back. Try again."}));
  ASSERT_EQ(bodies().size(), 3u);  // the refused picture is tried twice
  EXPECT_EQ(bodies()[1]["kind"], "front");
  EXPECT_EQ(bodies()[1]["refs"].size(), 1u);
  EXPECT_EQ(file_text("chat.json"), before);

  // Once a picture is kept, only its missing sides are asked for.
  round3(R"(["r3_1.png",null,"r3_3.png"])", R"(,"turns":["t3_l.png",null],"kept":3)", "k1");
  file("t3_l.png", "L", "k1");
  const std::size_t sent = bodies().size();
  ASSERT_TRUE(run("chat_refill", Json{{"look", "k1"}}).ok);
  auto more = bodies(sent);
  ASSERT_EQ(more.size(), 1u);
  EXPECT_EQ(more[0]["kind"], "side");
  EXPECT_EQ(chat("k1").current.sides[2], (PicturePair{"r3_3l.png", std::nullopt}));
}

}  // namespace
}  // namespace vz::app
