#include <gtest/gtest.h>

#include <filesystem>

#include "fakes/cmd_fakes.h"
#include "vz/app/chat/chat_view.h"
#include "vz/test/temp_dir.h"
#include "vz/app/state/chat_store.h"

namespace vz::app {
namespace {

namespace fs = std::filesystem;

using vz::test::TempDir;

struct ChatViewTest : ::testing::Test {
  TempDir dir;
  ChatStore store{dir.path(), test::fake_describe};
  fs::path folder = dir.path() / "chats" / "look1";

  void chat_file_text(const std::string& text) { vz::test::write_text(folder / "chat.json", text); }
  void pictures(std::initializer_list<const char*> names) {
    for (const char* name : names) vz::test::write_text(folder / name, "png");
  }
  std::string view(const std::string& look = "look1") { return chat_view_json(chat_view(store, look)); }
};

TEST_F(ChatViewTest, ALookNeverUsedShowsTheEmptyView) {
  EXPECT_EQ(view("new"), R"({"look":"new","messages":[],"transforms":[],"now":null,"pics":[],"rounds":[],"on":null,)"
                         R"("chosen":null,"kept":null,"undo":false,"discarded":null,"backTo":null,"stale":false,)"
                         R"("resides":false,"regions":[],"making":false,"hair":false,"voiceRounds":[],"filters":[],)"
                         R"("live":null})");
  EXPECT_FALSE(fs::exists(dir.path() / "chats"));
}

TEST_F(ChatViewTest, RoundsPicturesAndFlags) {
  pictures({"c2.png", "p1.png", "tl.png", "s1l.png", "c5.png", "c7.png", "p7.png"});
  vz::test::write_text(dir.path() / "chats" / "settings.json", "{}");  // what "../settings.json" would reach
  chat_file_text(
      R"({"messages":[{"who":"her","text":"a"},{"who":"us","text":"b","err":true},)"
      R"({"who":"her","text":"c","pic":"ref.png"},{"who":"us","text":"d"}],)"
      R"("transforms":[{"id":"face.jaw","amount":1,"text":"j"},{"id":"hair.density","amount":2,"text":"h"},)"
      R"({"id":"skin.lightness","amount":1,"text":"s"},{"id":"face.jaw","amount":-1,"text":"j2"}],)"
      R"("round":2,"after":2,"crop":"c2.png","pics":["p1.png","gone.png",null],"turns":["tl.png","tr.png"],)"
      R"("sides":[["s1l.png",null]],"past":[)"
      R"({"round":7,"after":4,"crop":"c7.png","pics":["p7.png"],"kept":1,"back":2},)"
      R"({"round":5,"after":4,"crop":"c5.png"},)"
      R"({"round":1,"after":0,"crop":"c1.png","pics":["q.png"],"kept":1},)"
      R"({"round":1,"after":0,"crop":"c1b.png","pics":["q.png","r.png"],"kept":2},)"
      R"({"round":9,"after":1,"crop":"../settings.json"}],)"
      R"("resides":true,"voice_rounds":[{"round":1,"after":1,"brief":"warm","name":"Ann","asked":true},)"
      R"({"round":1,"after":3,"brief":"b","name":"Bo","from":[1,0],"samples":[{"file":"v1-0.wav","bars":[3,24]}],)"
      R"("asked":true,"job":"j","picked":0,"voice":"v9","until":5}],)"
      R"("filters":[{"round":7,"i":1,"model":"m"}],"live":[3,2]})");
  const std::string c2 = R"({"tile":"t-c2.png","frame":"f-c2.png","left":{"tile":"t-tl.png","frame":"f-tl.png"}})";
  const std::string pics =
      R"([{"tile":"t-p1.png","frame":"f-p1.png","left":{"tile":"t-s1l.png","frame":"f-s1l.png"}},null,null])";
  EXPECT_EQ(
      view(),
      R"({"look":"look1","messages":[{"who":"her","text":"a"},{"who":"us","text":"b","err":true},)"
      R"({"who":"her","text":"c","pic":"ref.png"},{"who":"us","text":"d"}],)"
      R"("transforms":[{"id":"face.jaw","amount":1,"text":"j","region":"jaw"},)"
      R"({"id":"hair.density","amount":2,"text":"h","region":"hair"},)"
      R"({"id":"skin.lightness","amount":1,"text":"s","region":"skin"},)"
      R"({"id":"face.jaw","amount":-1,"text":"j2","region":"jaw"}],)"
      R"("now":)" +
          c2 + R"(,"pics":)" + pics +
          R"(,"rounds":[)"
          R"({"round":2,"after":2,"now":)" +
          c2 + R"(,"pics":)" + pics +
          R"(,"kept":null,"back":null},)"
          R"({"round":5,"after":4,"now":{"tile":"t-c5.png","frame":"f-c5.png"},"pics":[],"kept":null,"back":null},)"
          R"({"round":7,"after":4,"now":{"tile":"t-c7.png","frame":"f-c7.png"},)"
          R"("pics":[{"tile":"t-p7.png","frame":"f-p7.png"}],"kept":1,"back":2}],)"
          R"("on":2,"chosen":null,"kept":null,"undo":true,"discarded":7,"backTo":2,"stale":false,)"
          R"("resides":true,"regions":["jaw","skin"],"making":false,"hair":true,"voiceRounds":[)"
          R"({"round":1,"after":1,"name":"Ann","samples":[],"wanted":true,"failed":null,"picked":null,)"
          R"("voice":null,"until":0,"refines":false,"about":"warm"},)"
          R"({"round":1,"after":3,"name":"Bo","samples":[[3,24]],"wanted":false,"failed":null,"picked":0,)"
          R"("voice":"v9","until":5,"refines":true,"about":"b"}],)"
          R"("filters":[{"round":7,"i":1}],"live":{"round":3,"i":2}})");
  EXPECT_FALSE(fs::exists(folder / "chat.json.rejected"));
}

TEST_F(ChatViewTest, ACropWhoseFileIsGoneShowsNoPictures) {
  chat_file_text(R"({"round":4,"after":0,"crop":"gone.png","pics":["p.png"],"kept":1,"chosen":1})");
  pictures({"p.png"});
  const ChatView v = chat_view(store, "look1");
  EXPECT_FALSE(v.now);
  EXPECT_TRUE(v.pics.empty());
  EXPECT_FALSE(v.on);
  EXPECT_TRUE(v.rounds.empty());
  EXPECT_EQ(v.kept, 1u);
  EXPECT_EQ(v.chosen, 1u);
  EXPECT_TRUE(v.undo);  // kept, nothing said since, nothing being made
}

TEST_F(ChatViewTest, KeptRoundRules) {
  struct Case {
    const char* name;
    const char* past;
    std::optional<std::uint32_t> base;
    std::optional<std::size_t> found;
  };
  // Rounds: 3 with a valid kept picture, 4 whose kept points past its pictures, 6 made later.
  const char* past = R"([{"round":3,"after":1,"crop":"a","pics":["x"],"kept":1},)"
                     R"({"round":4,"after":1,"crop":"b","pics":["y"],"kept":2},)"
                     R"({"round":6,"after":9,"crop":"c","pics":["z"],"kept":1}])";
  const Case cases[] = {
      {"no base: the latest made no later", past, std::nullopt, 0},
      {"a base without a valid kept picture finds nothing", past, 4, std::nullopt},
      {"a base with one finds it", past, 3, 0},
      {"a base made later still counts", past, 6, 2},
      {"a base that is no round", past, 8, std::nullopt},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    auto chat = read_chat(std::string(R"({"round":5,"after":2,"crop":"d","past":)") + k.past + "}");
    ASSERT_TRUE(chat) << chat.error();
    chat->current.base = k.base;
    EXPECT_EQ(find_kept_round(*chat), k.found);
  }
}

TEST_F(ChatViewTest, UpdateChatSetsTheFirstVoiceRoundOfThatNumber) {
  chat_file_text(R"({"voice_rounds":[{"round":2},{"round":2}]})");
  update_chat(store, "look1", 2, "v1");
  Chat c = store.copy_chat("look1");
  EXPECT_EQ(c.voice_rounds[0].voice, "v1");
  EXPECT_FALSE(c.voice_rounds[1].voice);
  const std::string saved = vz::test::read_text(folder / "chat.json");
  fs::remove(folder / "chat.json");
  update_chat(store, "look1", 3, "v2");  // no such round: nothing written
  EXPECT_FALSE(fs::exists(folder / "chat.json"));
  EXPECT_NE(saved.find(R"("voice":"v1")"), std::string::npos);
}

// The view keeps which pictures to ask for between draws of an unchanged chat: every way the
// chat changes must show in the next view, and a picture file that comes or goes still does.
TEST_F(ChatViewTest, EveryChangeOfTheChatShowsInTheNextView) {
  pictures({"c1.png", "c2.png", "p.png"});
  chat_file_text(R"({"round":1,"after":0,"crop":"c1.png","pics":["p.png"]})");
  auto now_tile = [&] {
    const ChatView v = chat_view(store, "look1");
    return v.now ? v.now->tile : std::string("none");
  };
  EXPECT_EQ(now_tile(), "t-c1.png");
  fs::remove(folder / "c1.png");
  EXPECT_EQ(now_tile(), "none");

  store.edit_chat("look1", [](Chat& c) { c.current.crop = "c2.png"; });
  EXPECT_EQ(now_tile(), "t-c2.png");
  store.edit_chat("look1", [](Chat& c) {
    Round past;
    past.round = 4;
    past.after = 0;
    past.crop = "c2.png";
    c.past.push_back(past);
  });
  EXPECT_EQ(chat_view(store, "look1").rounds.size(), 2u);

  store.forget_chat("look1");
  chat_file_text(R"({"round":1,"after":0,"crop":"p.png"})");
  EXPECT_EQ(now_tile(), "t-p.png");

  EXPECT_TRUE(store.reset_chat_rounds().has_value());  // also deletes the pictures
  pictures({"p.png"});
  EXPECT_EQ(now_tile(), "none");
  EXPECT_TRUE(chat_view(store, "look1").rounds.empty());
}

}  // namespace
}  // namespace vz::app
