#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "fakes/cmd_fakes.h"
#include "vz/app/chat/chat_rounds.h"
#include "vz/app/chat/chat_view.h"
#include "vz/app/state/language.h"
#include "vz/test/temp_dir.h"

namespace vz::app {
namespace {

namespace fs = std::filesystem;

using vz::core::Json;
using vz::test::read_text;

constexpr const char* kDefaultFixed = "Default is you with no filter, so it can't be changed. Start a new look with +.";

struct ChatCommands : test::CmdFixture {
  fs::path folder = dir.path() / "chats" / "l1";

  void SetUp() override {
    setenv("LANGUAGE", "en", 1);
    (void)ui_bundles();
    CmdFixture::SetUp();
  }
  ChatStore& store() { return *handle->app->chats; }
  void chat(const std::string& text) { vz::test::write_text(folder / "chat.json", text); }
  Chat now() { return store().copy_chat("l1"); }
  Json view(const Answer& a) {
    EXPECT_TRUE(a.ok) << a.body;
    return Json::parse(a.body);
  }
  Answer cmd(std::string_view name, const char* args) { return run(name, Json::parse(args)); }
  std::string failure(std::string_view name, const char* args) {
    Answer a = cmd(name, args);
    EXPECT_FALSE(a.ok) << name << " " << args << " answered " << a.body;
    return a.body;
  }
};

// A chat with a current round 3 (three variations, the second missing) made after two messages
// and an older round 1 with a kept picture and a made filter.
constexpr const char* kTwoRounds =
    R"({"messages":[{"who":"her","text":"a"},{"who":"us","text":"b"}],)"
    R"("transforms":[{"id":"face.jaw","amount":1,"text":"now"}],"picture":"P3","other":"O3",)"
    R"("round":3,"after":2,"crop":"c3.png","pics":["p31.png",null,"p33.png"],)"
    R"("list":[{"id":"face.jaw","amount":1,"text":"now"}],"desc":["P3","O3"],)"
    R"("past":[{"round":1,"after":0,"crop":"c1.png","pics":["p11.png","p12.png"],"kept":1,)"
    R"("list":[{"id":"face.slim","amount":2,"text":"old"}],"desc":["P1","O1"]}],)"
    R"("filters":[{"round":1,"i":2,"model":"/models/f12.bin"}],"seq":3})";

TEST_F(ChatCommands, TheDefaultLookIsRefusedWhereTheRuleApplies) {
  for (auto [name, args] :
       {std::pair{"chat_pick", R"({"look":"default","i":0})"}, std::pair{"chat_keep", R"({"look":"default"})"},
        std::pair{"chat_reset", R"({"look":"default"})"}, std::pair{"chat_take", R"({"look":"default","at":0})"}}) {
    EXPECT_EQ(failure(name, args), kDefaultFixed) << name;
  }
  Json v = view(cmd("chat_get", R"({"look":"default"})"));
  EXPECT_EQ(v["look"], "default");
  EXPECT_FALSE(fs::exists(dir.path() / "chats"));
  // Arguments are read before the rule.
  EXPECT_EQ(failure("chat_pick", R"({"look":"default"})"),
            "invalid args `i` for command `chat_pick`: command chat_pick missing required key i");
}

TEST_F(ChatCommands, GetAnswersTheViewAndWritesNothing) {
  chat("not json");
  Json v = view(cmd("chat_get", R"({"look":"l1"})"));
  EXPECT_EQ(v["messages"], Json::array());
  EXPECT_EQ(read_text(folder / "chat.json"), "not json");
  EXPECT_FALSE(fs::exists(folder / "chat.json.rejected"));
}

TEST_F(ChatCommands, PickFailures) {
  chat(kTwoRounds);
  const std::string before = read_text(folder / "chat.json");
  EXPECT_EQ(failure("chat_pick", R"({"look":"l1","i":2})"), "That one didn't come back.");
  EXPECT_EQ(failure("chat_pick", R"({"look":"l1","i":4,"round":3})"), "That one didn't come back.");
  EXPECT_EQ(failure("chat_pick", R"({"look":"l1","i":1,"round":1})"), "Keep one of the variations first.");
  EXPECT_EQ(read_text(folder / "chat.json"), before);
  ASSERT_TRUE(cmd("chat_keep", R"({"look":"l1","i":1})").ok);
  EXPECT_EQ(failure("chat_pick", R"({"look":"l1","i":1,"round":2})"), "That picture is gone.");
  EXPECT_EQ(failure("chat_pick", R"({"look":"l1","i":3,"round":1})"), "That one didn't come back.");
}

TEST_F(ChatCommands, PickInTheCurrentRound) {
  chat(kTwoRounds);
  Json v = view(cmd("chat_pick", R"({"look":"l1","i":0})"));
  EXPECT_EQ(v["chosen"], 0);
  v = view(cmd("chat_pick", R"({"look":"l1","i":3,"round":3})"));
  EXPECT_EQ(v["chosen"], 3);
  EXPECT_EQ(v["kept"], nullptr);
  EXPECT_EQ(v["live"], nullptr);

  // With a kept variation, picking another one keeps it and takes the round's edits back.
  store().edit_chat("l1", [](Chat& c) {
    c.current.kept = 1;
    c.making = true;
    c.transforms.clear();
  });
  v = view(cmd("chat_pick", R"({"look":"l1","i":0})"));
  EXPECT_EQ(v["kept"], 0);
  EXPECT_EQ(v["making"], false);
  EXPECT_EQ(v["transforms"], Json::array());  // kept 0 empties the edits
  v = view(cmd("chat_pick", R"({"look":"l1","i":1})"));
  EXPECT_EQ(v["kept"], 1);
  ASSERT_EQ(v["transforms"].size(), 1u);
  EXPECT_EQ(v["transforms"][0]["text"], "now");
  // Picking what is already chosen keeps a filter being made.
  store().edit_chat("l1", [](Chat& c) { c.making = true; });
  EXPECT_EQ(view(cmd("chat_pick", R"({"look":"l1","i":1})"))["making"], true);
}

TEST_F(ChatCommands, PickingAnOlderRoundBringsItBackAndPutsItsFilterOn) {
  edit([](AppState& s) {
    s.looks.push_back(Look{"l1", "One", Sliders{}, std::nullopt});
    s.look_id = "l1";
    s.values = Sliders{};
    s.history = {};
  });
  chat(kTwoRounds);
  ASSERT_TRUE(cmd("chat_keep", R"({"look":"l1","i":3})").ok);
  Json v = view(cmd("chat_pick", R"({"look":"l1","i":2,"round":1})"));
  Chat c = now();
  EXPECT_EQ(c.current.round, 1u);
  EXPECT_EQ(c.current.kept, 2u);
  ASSERT_EQ(c.past.size(), 1u);
  EXPECT_EQ(c.past[0].round, 3u);  // the round that was current is at the end of past
  EXPECT_EQ(c.picture, "P1");
  EXPECT_EQ(c.transforms[0].text, "old");
  EXPECT_EQ(c.chosen, 2u);
  EXPECT_EQ(c.live, RoundIndex(1, 2));
  EXPECT_FALSE(c.stale);
  // The filter's model is on the current look now, with one undo step.
  AppState s = state();
  ASSERT_TRUE(s.values.find("face.shape.model"));
  EXPECT_EQ(*s.values.find("face.shape.model"), "/models/f12.bin");
  EXPECT_EQ(s.history.undo_stack.size(), 1u);
  EXPECT_EQ(v["live"], Json::parse(R"({"round":1,"i":2})"));
  // A variation without a filter leaves live as it was.
  EXPECT_EQ(view(cmd("chat_pick", R"({"look":"l1","i":1})"))["live"], Json::parse(R"({"round":1,"i":2})"));
}

TEST_F(ChatCommands, KeepAndItsUndo) {
  chat(kTwoRounds);
  EXPECT_EQ(failure("chat_keep", R"({"look":"l1","i":2})"), "That one didn't come back.");
  ASSERT_TRUE(cmd("chat_keep", R"({"look":"l1","i":3})").ok);
  EXPECT_EQ(now().current.kept, 3u);
  EXPECT_EQ(now().chosen, 3u);
  // The same i again changes nothing and writes nothing.
  fs::remove(folder / "chat.json");
  ASSERT_TRUE(cmd("chat_keep", R"({"look":"l1","i":3})").ok);
  EXPECT_FALSE(fs::exists(folder / "chat.json"));
  EXPECT_EQ(failure("chat_keep", R"({"look":"l1","i":1})"), "That one was discarded.");
  // Nothing said since: the keep is undone.
  Json v = view(cmd("chat_keep", R"({"look":"l1"})"));
  EXPECT_EQ(v["kept"], nullptr);
  // A new message since the round: it stays kept.
  ASSERT_TRUE(cmd("chat_keep", R"({"look":"l1","i":1})").ok);
  store().edit_chat("l1", [](Chat& c) { c.messages.push_back(Msg{Msg::Who::kHer, "more", {}, false}); });
  EXPECT_EQ(failure("chat_keep", R"({"look":"l1"})"), "You've gone on from this one: it's kept.");
  // No crop: nothing to keep.
  store().edit_chat("l1", [](Chat& c) { c.current = Round{}; });
  EXPECT_EQ(failure("chat_keep", R"({"look":"l1","i":1})"), "There's nothing to keep yet.");
}

TEST_F(ChatCommands, KeepingNoneGoesBackToTheKeptRoundAndUndoBringsTheRoundBack) {
  chat(kTwoRounds);
  Json v = view(cmd("chat_keep", R"({"look":"l1","i":0})"));
  Chat c = now();
  EXPECT_EQ(c.current.round, 1u);  // round 1 had a kept picture made before round 3
  EXPECT_EQ(c.chosen, 1u);
  ASSERT_EQ(c.past.size(), 1u);
  EXPECT_EQ(c.past[0].round, 3u);
  EXPECT_EQ(c.past[0].kept, 0u);
  EXPECT_EQ(c.past[0].back, 1u);
  EXPECT_EQ(c.transforms[0].text, "old");
  // The view offers the way back, and undo takes it.
  store().edit_chat("l1", [](Chat& c) { c.past[0].back = c.current.round; });
  v = view(cmd("chat_get", R"({"look":"l1"})"));
  EXPECT_EQ(v["discarded"], 3);
  EXPECT_EQ(v["undo"], true);
  v = view(cmd("chat_keep", R"({"look":"l1"})"));
  c = now();
  EXPECT_EQ(c.current.round, 3u);
  EXPECT_FALSE(c.current.kept);
  EXPECT_FALSE(c.current.back);
  EXPECT_EQ(c.chosen, 0u);
  EXPECT_EQ(c.past.back().round, 1u);
  EXPECT_EQ(c.transforms[0].text, "now");

  // Without a round to go back to, keeping none empties the edits.
  vz::test::write_text(
      dir.path() / "chats" / "l2" / "chat.json",
      R"({"transforms":[{"id":"face.jaw","amount":1,"text":"x"}],"picture":"p","round":1,"crop":"c.png"})");
  v = view(cmd("chat_keep", R"({"look":"l2","i":0})"));
  EXPECT_EQ(v["transforms"], Json::array());
  EXPECT_EQ(v["kept"], 0);
}

TEST_F(ChatCommands, ResetKeepsTheConversation) {
  chat(kTwoRounds);
  Json v = view(cmd("chat_reset", R"({"look":"l1"})"));
  Chat c = now();
  EXPECT_EQ(c.messages.size(), 2u);
  ASSERT_EQ(c.past.size(), 2u);
  EXPECT_EQ(c.past[1].round, 3u);
  EXPECT_EQ(c.past[1].kept, 0u);  // archived with nothing kept
  EXPECT_EQ(c.current, Round{});
  EXPECT_TRUE(c.transforms.empty());
  EXPECT_EQ(c.picture, "");
  EXPECT_FALSE(c.chosen);
  EXPECT_EQ(c.filters.size(), 1u);
}

TEST_F(ChatCommands, TakeRollsTheChatBack) {
  chat(R"({"messages":[{"who":"her","text":"a"},{"who":"us","text":"b"},{"who":"her","text":"c"},)"
       R"({"who":"us","text":"d"}],"round":4,"after":4,"crop":"c4.png","pics":["p41.png"],)"
       R"("turns":["t4l.png",null],"sides":[["s41.png","../x"]],"kept":1,)"
       R"("past":[{"round":2,"after":2,"crop":"c2.png","pics":["p21.png"],"kept":1,)"
       R"("list":[{"id":"face.jaw","amount":1,"text":"two"}],"desc":["P2","O2"]}],)"
       R"("voice_rounds":[{"round":1,"after":2},{"round":2,"after":3}],)"
       R"("filters":[{"round":4,"i":1,"model":"m4"},{"round":2,"i":1,"model":"m2"}],)"
       R"("live":[4,1],"making":true,"making_for":[4,1],"last_send":"s9","stale":true})");
  for (const char* f : {"c4.png", "p41.png", "t4l.png", "s41.png", "c2.png", "p21.png"})
    vz::test::write_text(folder / f, "x");
  vz::test::write_text(dir.path() / "chats" / "x", "outside");

  EXPECT_EQ(failure("chat_take", R"({"look":"l1","at":4})"), "Those words are gone.");
  EXPECT_EQ(failure("chat_take", R"({"look":"l1","at":1})"), "Those words are gone.");
  Json v = view(cmd("chat_take", R"({"look":"l1","at":2})"));
  Chat c = now();
  EXPECT_EQ(c.messages.size(), 2u);
  EXPECT_EQ(c.current.round, 2u);
  EXPECT_TRUE(c.past.empty());
  EXPECT_EQ(c.transforms[0].text, "two");
  EXPECT_EQ(c.chosen, 1u);
  ASSERT_EQ(c.voice_rounds.size(), 1u);
  EXPECT_EQ(c.voice_rounds[0].round, 1u);
  ASSERT_EQ(c.filters.size(), 1u);
  EXPECT_EQ(c.filters[0].model, "m2");
  EXPECT_FALSE(c.live);
  EXPECT_FALSE(c.making_for);
  EXPECT_FALSE(c.making);
  EXPECT_FALSE(c.stale);
  EXPECT_EQ(c.last_send, "");
  for (const char* gone : {"c4.png", "p41.png", "t4l.png", "s41.png"}) EXPECT_FALSE(fs::exists(folder / gone)) << gone;
  for (const char* kept : {"c2.png", "p21.png"}) EXPECT_TRUE(fs::exists(folder / kept)) << kept;
  EXPECT_EQ(read_text(dir.path() / "chats" / "x"), "outside");

  // Taking the first words removes every round, and the photos held for the look go too.
  {
    auto photos = store().photos().lock_as_is();
    (*photos)["l1"] = PhotoSet{FacePhoto{{1, 2}, Json::object()}, std::nullopt, std::nullopt, 2};
    (*photos)["l9"] = PhotoSet{};
  }
  v = view(cmd("chat_take", R"({"look":"l1","at":0})"));
  c = now();
  EXPECT_TRUE(c.messages.empty());
  EXPECT_EQ(c.current, Round{});
  EXPECT_TRUE(c.voice_rounds.empty());
  EXPECT_FALSE(fs::exists(folder / "c2.png"));
  auto photos = store().photos().lock_as_is();
  EXPECT_FALSE(photos->contains("l1"));
  EXPECT_TRUE(photos->contains("l9"));
}

TEST_F(ChatCommands, TakeWaitsForTheLooksLock) {
  chat(R"({"messages":[{"who":"her","text":"a"}]})");
  auto lock = store().look_lock("l1");
  std::unique_lock held(*lock);
  auto pending = std::async(std::launch::async, [&] { return cmd("chat_take", R"({"look":"l1","at":0})"); });
  EXPECT_EQ(pending.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  held.unlock();
  EXPECT_TRUE(pending.get().ok);
}

// ---- round operations --------------------------------------------------------------------

Round round_with(std::uint32_t number, bool crop) {
  Round r;
  r.round = number;
  if (crop) r.crop = "c" + std::to_string(number);
  return r;
}

TEST(ChatRounds, PushRestoreAndReopen) {
  Chat c;
  c.current = round_with(1, false);
  push_chat_round(c);
  EXPECT_TRUE(c.past.empty());
  EXPECT_EQ(c.current, Round{});

  c.transforms = {{"face.jaw", 1, "t", "jaw"}};
  c.picture = "p";
  c.current.list = {{"face.slim", 2, "s", "face_shape"}};
  c.current.kept = 0;
  restore_round_edits(c);
  EXPECT_TRUE(c.transforms.empty());
  EXPECT_EQ(c.picture, "");

  c.transforms = {{"face.jaw", 1, "t", "jaw"}};
  c.current.list.clear();
  for (std::optional<std::uint64_t> kept : {std::optional<std::uint64_t>(), std::optional<std::uint64_t>(1)}) {
    c.current.kept = kept;
    restore_round_edits(c);
    EXPECT_EQ(c.transforms.size(), 1u);
  }

  Chat r;
  r.past = {round_with(1, true), round_with(2, true)};
  r.current = round_with(3, true);
  r.stale = true;
  reopen_chat_round(r, 0);
  EXPECT_EQ(r.current.round, 1u);
  ASSERT_EQ(r.past.size(), 2u);
  EXPECT_EQ(r.past[0].round, 2u);
  EXPECT_EQ(r.past[1].round, 3u);
  EXPECT_FALSE(r.stale);

  r.current = round_with(4, false);
  reopen_chat_round(r, 1);
  EXPECT_EQ(r.current.round, 3u);
  ASSERT_EQ(r.past.size(), 1u);
  EXPECT_EQ(r.past[0].round, 2u);
}

TEST_F(ChatCommands, ApplyFilterModel) {
  edit([](AppState& s) {
    s.looks.push_back(Look{"l1", "One", Sliders{{"a", Json(1)}}, std::nullopt});
    s.looks.push_back(Look{"l2", "Two", Sliders{}, std::nullopt});
    s.look_id = "l1";
    s.values = s.looks[1].values;
    s.history = {};
  });
  const std::size_t pushes = events();
  ASSERT_TRUE(apply_filter_model(handle->app, "l1", "/m/a.bin"));
  ASSERT_TRUE(apply_filter_model(handle->app, "l1", "/m/a.bin"));
  AppState s = state();
  EXPECT_EQ(s.history.undo_stack.size(), 1u);
  EXPECT_EQ(*s.values.find("face.shape.amount"), 100);
  EXPECT_EQ(*s.values.find("face.shape.model"), "/m/a.bin");

  ASSERT_TRUE(apply_filter_model(handle->app, "l2", "/m/b.bin"));
  s = state();
  EXPECT_EQ(s.history.undo_stack.size(), 1u);
  EXPECT_EQ(*s.looks[2].values.find("face.shape.model"), "/m/b.bin");
  EXPECT_EQ(*s.values.find("face.shape.model"), "/m/a.bin");

  ASSERT_TRUE(apply_filter_model(handle->app, "nobody", "/m/c.bin"));
  EXPECT_GT(events(), pushes + 3);  // every call ends with the push step

  poison(handle->app->state);
  auto poisoned = apply_filter_model(handle->app, "l1", "/m/d.bin");
  ASSERT_FALSE(poisoned);
  EXPECT_EQ(poisoned.error(), "poisoned lock: another task failed inside");
}

}  // namespace
}  // namespace vz::app

namespace vz::app {
namespace {

TEST_F(ChatCommands, TheCoachsCommandsCheckTheirArgumentsFirst) {
  // The entries read their arguments and apply the "default" rule where it holds before any work;
  // none of them is a stand-in any more.
  struct Case {
    const char* name;
    const char* args;
    const char* answer;
  };
  const Case cases[] = {
      {"chat_send", R"({"look":"default","words":"hi"})", kDefaultFixed},
      {"chat_send", R"({"look":"default"})",
       "invalid args `words` for command `chat_send`: command chat_send missing required key words"},
      {"chat_send", R"({"look":"l1","words":"hi","reference":"data:image/gif;base64,"})",
       "That picture can't be used. Try a JPEG or PNG."},
      {"chat_photo", R"({"look":"default","angle":"front"})", kDefaultFixed},
      {"chat_pictures", R"({"look":"default"})", kDefaultFixed},
      {"chat_sides", R"({"look":"default"})", kDefaultFixed},
      {"chat_make", R"({"look":"default"})", kDefaultFixed},
      {"chat_make", R"({"look":"l1"})", "There's nothing to make for this look yet."},
      {"chat_copy", R"({"look":"default","round":1,"i":1})", kDefaultFixed},
      {"chat_copy", R"({"look":"l1","round":1,"i":1,"to":"default"})", kDefaultFixed},
      {"chat_copy", R"({"look":"l1","round":1,"i":1,"to":"nobody"})", "That picture is gone."},
      {"chat_copy", R"({"look":"l1","round":1,"i":1})", "That picture is gone."},
  };
  for (const Case& k : cases) {
    Answer a = cmd(k.name, k.args);
    EXPECT_FALSE(a.ok) << k.name;
    EXPECT_EQ(a.body, k.answer) << k.name << " " << k.args;
  }
  EXPECT_FALSE(fs::exists(dir.path() / "chats"));
}

TEST_F(ChatCommands, WithoutTheServiceTheCoachSaysDescribingIsOff) {
  Json sent = view(cmd("chat_send", R"({"look":"l1","words":"hi","traits":["a"]})"));
  ASSERT_EQ(sent["messages"].size(), 2u);
  EXPECT_EQ(sent["messages"][1]["text"], "Describing isn't available on this service.");
  EXPECT_EQ(now().messages[1].err, false);
  // A refusal is no failed line, so there is nothing to retry; the default look has no check.
  Json retried = view(cmd("chat_retry", R"({"look":"l1"})"));
  EXPECT_EQ(retried["messages"].size(), 2u);
  EXPECT_TRUE(view(cmd("chat_retry", R"({"look":"default"})"))["messages"].empty());
  // Nothing to refill or redraw: the view.
  EXPECT_EQ(view(cmd("chat_refill", R"({"look":"default"})"))["look"], "default");
  EXPECT_EQ(view(cmd("chat_resides", R"({"look":"l1"})"))["messages"].size(), 2u);
}

}  // namespace
}  // namespace vz::app
