#include "vz/app/onboard/approve_draw.h"
#include "vz/core/unicode.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <mutex>

#include "fakes/cmd_fakes.h"
#include "fakes/fake_clouds.h"
#include "vz/app/onboard/approve_open.h"
#include "vz/core/fluent.h"

namespace vz::app {
namespace {

namespace fs = std::filesystem;
using vz::core::Json;
using vz::core::t;
using Bytes = std::vector<std::uint8_t>;

struct ApproveDraw : test::CmdFixture {
  fs::path chat, approve;
  std::shared_ptr<test::FakeAiCloud> cloud = std::make_shared<test::FakeAiCloud>();
  std::shared_ptr<Describer> describer;
  std::vector<std::pair<std::uint64_t, Json>> sent;  // (job index, body)
  std::map<std::uint64_t, std::vector<Bytes>> refs;  // by job index
  std::function<std::expected<DrawnPicture, std::string>(std::uint64_t)> answer = [](std::uint64_t k) {
    return DrawnPicture{Bytes{'p', static_cast<std::uint8_t>('0' + k)}, 0.1};
  };
  std::function<void()> while_drawing;  // run once, by the first job that starts
  std::mutex mutex;

  void SetUp() override {
    CmdFixture::SetUp();
    describer = std::make_shared<Describer>(dir.path(), cloud, false);
    handle->app->describer = describer;
    chat = handle->app->chats->chat_dir("L1");
    approve = chat / "approve";
    fs::create_directories(approve);
    std::ofstream(chat / "p1.png") << "kept";
    std::ofstream(chat / "crop.jpg") << "photo";
    handle->app->chats->edit_chat("L1", [](Chat& c) {
      c.transforms = {{"a.x", 1, std::string(5000, 'w'), "jaw"}};
      c.current.pics = {std::string("p1.png")};
      c.current.kept = 1;
      c.current.crop = "crop.jpg";
      c.current.desc = {"first", "second"};
    });
    Set set;
    set.pick = "p1.png";
    set.seq = 2;
    for (int k = 0; k < 3; ++k) {
      const std::string name = "b" + std::to_string(k) + ".jpg";
      std::ofstream(approve / name) << "before" << k;
      set.items.push_back(Item{std::nullopt, name, std::nullopt, std::nullopt});
    }
    set.items[1].after = "a1_2.png";
    std::ofstream(approve / "a1_2.png") << "old";
    write_approve(approve, set);
  }
  PictureRequest request() {
    return [this](const PictureJob& job, std::uint64_t index, std::uint64_t,
                  vz::collect::AiCloud&) -> std::expected<DrawnPicture, std::string> {
      std::lock_guard lock(mutex);
      sent.emplace_back(index, job.request);
      refs[index] = job.refs;
      if (while_drawing) std::exchange(while_drawing, nullptr)();
      return answer(index);
    };
  }
  std::expected<std::string, std::string> draw(DrawWhich which = {}) {
    return approve_drawing(*handle->app->chats, *describer, "L1", which, request());
  }
  Set saved() { return read_approve(approve); }
};

TEST_F(ApproveDraw, DrawsItemsWithoutAPicture) {
  auto view = draw();
  ASSERT_TRUE(view) << view.error();
  Set set = saved();
  EXPECT_EQ(set.seq, 3u);
  EXPECT_EQ(set.items[0].after, "a0_3.png");
  EXPECT_EQ(set.items[1].after, "a1_2.png");  // had one: not drawn
  EXPECT_EQ(set.items[2].after, "a2_3.png");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].second["kind"], "approve");
  EXPECT_EQ(sent[0].second["words"].get<std::string>().size(), 4000u);
  EXPECT_EQ(sent[0].second["desc"], "first");
  EXPECT_EQ(refs[0], (std::vector<Bytes>{Bytes{'b', 'e', 'f', 'o', 'r', 'e', '0'}, Bytes{'k', 'e', 'p', 't'},
                                         Bytes{'p', 'h', 'o', 't', 'o'}}));
  EXPECT_NE(view->find("t-a0_3.png"), std::string::npos);
}

TEST_F(ApproveDraw, RedoReplacesThePictureAndAFailureIsKeptAsTheError) {
  auto view = draw(DrawWhich{1});
  ASSERT_TRUE(view);
  EXPECT_EQ(saved().items[1].after, "a1_3.png");
  EXPECT_FALSE(fs::exists(approve / "a1_2.png"));

  answer = [](std::uint64_t) -> std::expected<DrawnPicture, std::string> {
    return std::unexpected(std::string("nope"));
  };
  ASSERT_TRUE(draw(DrawWhich{1}));
  EXPECT_EQ(saved().items[1].after, "a1_3.png");
  EXPECT_EQ(saved().items[1].error, "nope");

  ASSERT_TRUE(draw(DrawWhich{9}));  // out of range: nothing drawn, seq still raised
  EXPECT_EQ(saved().seq, 5u);
}

TEST_F(ApproveDraw, ChangesDuringTheDrawingWin) {
  // A swap of item 0 while it is drawn: its picture is dropped.
  while_drawing = [this] {
    Set set = saved();
    set.items[0].before = "b0_9.jpg";
    std::ofstream(approve / "b0_9.jpg") << "swapped in";
    write_approve(approve, set);
  };
  ASSERT_TRUE(draw());
  EXPECT_FALSE(saved().items[0].after);
  EXPECT_EQ(saved().items[2].after, "a2_3.png");

  // Another variation kept meanwhile: nothing is stored.
  while_drawing = [this] {
    Set set = saved();
    set.pick = "p9.png";
    write_approve(approve, set);
  };
  EXPECT_EQ(draw().error(), t("chat-look-changed"));
}

TEST_F(ApproveDraw, AMissingOrOutsideBeforePictureDrawsNothing) {
  Set set = saved();
  set.items[2].before = "../chat.json";
  write_approve(approve, set);
  EXPECT_EQ(draw().error(), t("chat-moments-gone"));
  EXPECT_TRUE(sent.empty());
  EXPECT_EQ(saved().seq, 2u);
  EXPECT_EQ(run("approve_draw", {{"look", "L1"}}).body, t("chat-moments-gone"));
  EXPECT_EQ(run("approve_redo", {{"look", "default"}, {"k", 0}}).body, t("chat-default-fixed"));
}

TEST_F(ApproveDraw, FixSendsTheDrawnAndTheBeforePicture) {
  EXPECT_EQ(run("approve_fix", {{"look", "L1"}, {"k", 1}, {"fix", " \u3000\n"}}).body, t("chat-say-whats-wrong"));
  EXPECT_EQ(run("approve_fix", {{"look", "L1"}, {"k", 0}, {"fix", "hair"}}).body, t("chat-not-in-yet"));
  EXPECT_EQ(run("approve_fix", {{"look", "L1"}, {"k", 7}, {"fix", "hair"}}).body, t("chat-not-in-yet"));
  EXPECT_TRUE(sent.empty());

  auto view = approve_drawing(*handle->app->chats, *describer, "L1", DrawWhich{1, "the hair is too red"}, request());
  ASSERT_TRUE(view) << view.error();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].second.dump(),
            Json({{"kind", "fix"}, {"fix", "the hair is too red"}, {"words", std::string(4000, 'w')}}).dump());
  EXPECT_EQ(refs[0], (std::vector<Bytes>{Bytes{'o', 'l', 'd'}, Bytes{'b', 'e', 'f', 'o', 'r', 'e', '1'}}));
  EXPECT_EQ(saved().items[1].after, "a1_3.png");
  EXPECT_FALSE(fs::exists(approve / "a1_2.png"));

  // An item that lost its drawing meanwhile gives no work: only seq moves.
  EXPECT_TRUE(approve_drawing(*handle->app->chats, *describer, "L1", DrawWhich{0, "x"}, request()));
  EXPECT_EQ(sent.size(), 1u);
  EXPECT_EQ(saved().seq, 4u);
}

TEST(ApprovalBody, CutsByCharacters) {
  const std::string words(3999, 'a');
  Json body = approval_body(words + "\xC3\xA9\xC3\xA9", {"jaw", "chin"}, std::string(1001, 'd'));
  EXPECT_EQ(body["words"].get<std::string>(), words + "\xC3\xA9");
  EXPECT_EQ(body["desc"].get<std::string>().size(), 1000u);
  EXPECT_EQ(body.dump(), Json({{"kind", "approve"},
                               {"words", words + "\xC3\xA9"},
                               {"regions", {"jaw", "chin"}},
                               {"desc", std::string(1000, 'd')}})
                             .dump());
  EXPECT_EQ(vz::core::first_chars("", 3), "");
  EXPECT_EQ(fix_body(std::string(600, 'f'), "w")["fix"].get<std::string>().size(), 500u);
}

}  // namespace
}  // namespace vz::app
