#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "fakes/cmd_fakes.h"
#include "vz/app/state/approve_store.h"
#include "vz/app/chat/chat_making.h"
#include "vz/app/state/language.h"
#include "vz/app/state/look_names.h"

namespace vz::app {
namespace {

namespace fs = std::filesystem;
using vz::core::Json;

// Round 2 of look a: two pictures (the second with sides), made after two of three messages,
// with filters made from picture 2 and from the look as it was.
constexpr const char* kFilterChat =
    R"({"messages":[{"who":"her","text":"m0"},{"who":"us","text":"m1"},{"who":"her","text":"m2"}],)"
    R"("transforms":[{"id":"face.jaw","amount":2,"text":"jaw"}],"picture":"P","other":"O",)"
    R"("round":2,"after":2,"crop":"crop2.png","at":{"x":3},"pics":["r2_1.png","r2_2.png"],"turns":["t2_l.png",null],)"
    R"("sides":[[null,null],["r2_2l.png","r2_2r.png"]],"list":[{"id":"face.jaw","amount":2,"text":"jaw"}],)"
    R"("desc":["P","O"],"kept":2,"seq":2,"filters":[{"round":2,"i":2,"model":"/m/f22.bin"},{"round":2,"i":0,"model":"/m/f20.bin"}]})";

struct ChatMaking : test::CmdFixture {
  void SetUp() override {
    setenv("LANGUAGE", "en", 1);
    (void)ui_bundles();
    CmdFixture::SetUp();
    edit([](AppState& s) {
      s.looks.push_back(Look{"a", "A", {}, std::nullopt});
      s.looks.push_back(Look{"b", "B", {}, std::nullopt});
      s.look_id = "a";
    });
    vz::test::write_text(folder("a") / "chat.json", kFilterChat);
    for (const char* name : {"crop2.png", "r2_1.png", "r2_2.png", "t2_l.png", "r2_2l.png", "r2_2r.png"}) {
      vz::test::write_text(folder("a") / name, std::string("bytes of ") + name);
    }
  }
  fs::path folder(const std::string& look) const { return dir.path() / "chats" / look; }
  Chat chat(const std::string& look) { return handle->app->chats->copy_chat(look); }
  Answer copy(Json args) {
    args["look"] = "a";
    return run("chat_copy", std::move(args));
  }
};

TEST_F(ChatMaking, CopyingIntoANewLook) {
  Answer a = copy({{"round", 2}, {"i", 2}});
  ASSERT_TRUE(a.ok) << a.body;
  AppState s = state();
  ASSERT_EQ(s.looks.size(), 4u);
  EXPECT_EQ(s.looks[1].id, "a");
  EXPECT_EQ(s.looks[3].id, "b");
  const std::string made = s.looks[2].id;
  EXPECT_EQ(s.look_id, made);
  EXPECT_EQ(Json::parse(a.body)["look"], made);
  EXPECT_EQ(*s.values.find("hair.hairline.amount"), 100);
  EXPECT_EQ(*s.values.find("face.shape.model"), "/m/f22.bin");
  EXPECT_EQ(*s.values.find("face.shape.amount"), 100);

  Chat target = chat(made);
  EXPECT_EQ(target.seq, 1u);
  EXPECT_EQ(target.current.round, 1u);
  EXPECT_EQ(target.current.crop, "crop1.png");
  EXPECT_EQ(target.current.pics, (std::vector<std::optional<std::string>>{"r1_1.png", "r1_2.png"}));
  EXPECT_EQ(target.current.turns, (PicturePair{"t1_l.png", std::nullopt}));
  EXPECT_EQ(target.current.sides[1], (PicturePair{"r1_2l.png", "r1_2r.png"}));
  EXPECT_EQ(target.current.at, (Json{{"x", 3}}));
  EXPECT_EQ(target.current.kept, 2u);
  EXPECT_EQ(target.current.after, 2u);
  ASSERT_EQ(target.messages.size(), 2u);
  EXPECT_EQ(target.messages[1].text, "m1");
  EXPECT_EQ(target.transforms.size(), 1u);
  EXPECT_EQ(target.filters, (std::vector<Filter>{{1, 2, "/m/f22.bin"}}));
  EXPECT_EQ(target.live, (RoundIndex{1, 2}));
  EXPECT_EQ(vz::test::read_text(folder(made) / "r1_2r.png"), "bytes of r2_2r.png");
  // The source chat is only read.
  EXPECT_EQ(chat("a").seq, 2u);
}

TEST_F(ChatMaking, CopyingIntoLooksThatExist) {
  // The clock naming an existing look: the copy still gets a look of its own.
  auto saved = id_clock();
  std::vector<std::string> ticks{"b", "b", "f00d"};
  std::size_t next = 0;
  id_clock() = [&] { return ticks[std::min(next++, ticks.size() - 1)]; };
  ASSERT_TRUE(copy({{"round", 2}, {"i", 0}}).ok);
  id_clock() = saved;
  EXPECT_EQ(state().look_id, "f00d");
  EXPECT_TRUE(chat("b").messages.empty());
  // A filter of variation 0 needs no picture of the round.
  EXPECT_EQ(chat("f00d").current.kept, 0u);

  // Twice into b: rounds 1 and 2, the first in the past with its own files.
  ASSERT_TRUE(copy({{"round", 2}, {"i", 2}, {"to", "b"}}).ok);
  ASSERT_TRUE(copy({{"round", 2}, {"i", 2}, {"to", "b"}}).ok);
  Chat b = chat("b");
  EXPECT_EQ(b.current.round, 2u);
  ASSERT_EQ(b.past.size(), 1u);
  EXPECT_EQ(b.past[0].round, 1u);
  EXPECT_TRUE(fs::exists(folder("b") / "r1_1.png"));
  EXPECT_TRUE(fs::exists(folder("b") / "r2_1.png"));
  EXPECT_EQ(b.messages.size(), 4u);
  EXPECT_EQ(state().look_id, "b");

  // A picture gone from the source: the target's advanced seq stays.
  fs::remove(folder("a") / "r2_2.png");
  EXPECT_EQ(copy({{"round", 2}, {"i", 2}, {"to", "b"}}), (Answer{false, "That picture is gone."}));
  EXPECT_EQ(chat("b").seq, 3u);
  EXPECT_EQ(chat("b").current.round, 2u);
  EXPECT_EQ(copy({{"round", 2}, {"i", 1}, {"to", "b"}}), (Answer{false, "That picture is gone."}));
  EXPECT_EQ(copy({{"round", 2}, {"i", 2}, {"to", "a"}}), (Answer{false, "That picture is gone."}));
}

TEST_F(ChatMaking, MakingTheLookQueuesItsJob) {
  Answer a = run("chat_make", Json{{"look", "a"}, {"short", Json::array()}});
  ASSERT_TRUE(a.ok) << a.body;
  EXPECT_TRUE(Json::parse(a.body)["making"].get<bool>());
  Chat now = chat("a");
  EXPECT_TRUE(now.making);
  EXPECT_EQ(now.making_for, (RoundIndex{2, 2}));
  AppState s = state();
  ASSERT_EQ(s.shape.jobs.size(), 1u);
  const ShapeJob& job = s.shape.jobs[0];
  EXPECT_EQ(job.step, JobStep::kSending);
  EXPECT_TRUE(job.short_bins.empty());
  EXPECT_FALSE(s.onboard.recording);
  EXPECT_EQ(job.look, "a");
  EXPECT_EQ(job.making_for, (MakingFor{2, 2}));
  ASSERT_TRUE(job.target && job.target->png_path);
  const std::string png = *job.target->png_path;
  EXPECT_TRUE(png.starts_with((dir.path() / "look_target_lj-").string())) << png;
  EXPECT_EQ(png.find(job.id), std::string::npos);  // the picture has an id of its own
  EXPECT_EQ(vz::test::read_text(png), "bytes of r2_2.png");
  EXPECT_EQ(job.target->words, "jaw");
  EXPECT_EQ(job.target->regions, (std::vector<std::string>{"jaw"}));
  EXPECT_EQ(job.target->crop, (Json{{"x", 3}}));
  EXPECT_EQ(job.target->transforms, (std::vector<LookTransform>{{"face.jaw", 2}}));
  EXPECT_TRUE(job.target->approved.empty());

  // Again at once: another id; the idle or recording job of the look is replaced, a sending one stays.
  ASSERT_TRUE(run("chat_make", Json{{"look", "a"}}).ok);
  s = state();
  ASSERT_EQ(s.shape.jobs.size(), 2u);
  EXPECT_NE(s.shape.jobs[0].id, s.shape.jobs[1].id);
  EXPECT_NE(s.shape.jobs[0].target->png_path, s.shape.jobs[1].target->png_path);
}

TEST_F(ChatMaking, ApprovedPicturesAndTheRecordingOfWhatIsShort) {
  Set set;
  set.pick = "r2_1.png";  // made for another kept picture
  set.items.push_back(Item{std::nullopt, "b1.png", "a1.png", std::nullopt});
  const fs::path approve = folder("a") / "approve";
  write_approve(approve, set);
  ASSERT_TRUE(run("chat_make", Json{{"look", "a"}}).ok);
  EXPECT_TRUE(state().shape.jobs.back().target->approved.empty());

  set.pick = "r2_2.png";
  set.items.push_back(
      Item{Still{"s7", {"c1", "c2"}, "even", std::nullopt, 0, false}, "b2.png", "a2.png", std::nullopt});
  set.items.push_back(Item{std::nullopt, "b3.png", std::nullopt, std::nullopt});
  write_approve(approve, set);
  // A recording already running: one log line, the job waits in "recording" all the same.
  edit([](AppState& s) { s.onboard.recording = true; });
  testing::internal::CaptureStderr();
  ASSERT_TRUE(run("chat_make", Json{{"look", "a"}, {"short", {"front_low"}}}).ok);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(("\n" + log).find("\nVesmor: recording what's short: "), std::string::npos) << log;
  AppState s = state();
  ASSERT_EQ(s.shape.jobs.size(), 2u);  // the first one is being sent: it stays
  const ShapeJob& job = s.shape.jobs.back();
  EXPECT_EQ(job.step, JobStep::kRecording);
  EXPECT_EQ(job.short_bins, (std::vector<std::string>{"front_low"}));
  ASSERT_EQ(job.target->approved.size(), 2u);
  EXPECT_EQ(job.target->approved[0], (Approved{(approve / "a1.png").string(), std::nullopt, {}, std::nullopt}));
  EXPECT_EQ(job.target->approved[1], (Approved{(approve / "a2.png").string(), "s7", {"c1", "c2"}, "even"}));
}

TEST_F(ChatMaking, ApprovedNamesThatLeaveTheFolderAreNotSent) {
  Set set;
  set.pick = "r2_2.png";
  for (const char* name : {"../../../cloud.json", "../chat.json", "..", ".", "", "sub/a.png", "/etc/passwd"}) {
    set.items.push_back(Item{std::nullopt, "b.png", std::string(name), std::nullopt});
  }
  set.items.push_back(Item{std::nullopt, "b.png", "a1.png", std::nullopt});
  const fs::path approve = folder("a") / "approve";
  write_approve(approve, set);
  ASSERT_TRUE(run("chat_make", Json{{"look", "a"}}).ok);
  const AppState s = state();
  const ShapeJob& job = s.shape.jobs.back();
  ASSERT_EQ(job.target->approved.size(), 1u);
  EXPECT_EQ(job.target->approved[0].png_path, (approve / "a1.png").string());
}

TEST_F(ChatMaking, WhatMakingRefuses) {
  EXPECT_EQ(run("chat_make", Json{{"look", "default"}}).body,
            "Default is you with no filter, so it can't be changed. Start a new look with +.");
  fs::remove(folder("a") / "r2_2.png");
  EXPECT_EQ(run("chat_make", Json{{"look", "a"}}), (Answer{false, "That picture is gone. Say it again."}));
  EXPECT_FALSE(chat("a").making);
  handle->app->chats->edit_chat("a", [](Chat& c) { c.current.kept = 0; });
  EXPECT_EQ(run("chat_make", Json{{"look", "a"}}), (Answer{false, "Keep one of the variations first."}));
  EXPECT_TRUE(state().shape.jobs.empty());
}

}  // namespace
}  // namespace vz::app
