#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "vz/app/state/chat_catalogue.h"
#include "vz/app/state/chat_store.h"
#include "vz/collect/recorder/delete_recordings.h"
#include "vz/core/json.h"
#include "vz/test/temp_dir.h"
#include "vz/test/error_text.h"

namespace vz::app {
namespace {

namespace fs = std::filesystem;

using vz::test::error_text;
using vz::test::read_text;
using vz::test::TempDir;

struct ChatStoreTest : ::testing::Test {
  TempDir dir;
  ChatStore store{dir.path()};
  fs::path chats = dir.path() / "chats";

  std::string file(const std::string& folder) { return read_text(chats / folder / "chat.json"); }
  void add_message(const std::string& look, const std::string& text) {
    store.edit_chat(look, [&](Chat& c) { c.messages.push_back(Msg{Msg::Who::kHer, text, {}, false}); });
  }
};

TEST_F(ChatStoreTest, PicturePathsAreTheChatFilesAndOutliveForgetting) {
  const auto path = store.picture_path("look", "a.png");
  ASSERT_TRUE(path);
  EXPECT_EQ(*path, *chat_file(store.chat_dir("look"), "a.png"));
  EXPECT_EQ(store.picture_path("look", "a.png"), path);  // built once
  EXPECT_FALSE(store.picture_path("look", "../a.png"));
  EXPECT_FALSE(store.picture_path("look", ""));
  store.forget_chat("look");
  EXPECT_EQ(*path, *chat_file(store.chat_dir("look"), "a.png"));  // a holder keeps its path
  EXPECT_EQ(*store.picture_path("look", "a.png"), *path);
}

TEST_F(ChatStoreTest, FirstUseReadsAnEmptyChatAndCreatesNothing) {
  EXPECT_EQ(store.copy_chat("look1"), Chat{});
  store.edit_chat("look1", [](Chat&) {});
  EXPECT_FALSE(fs::exists(chats));
  add_message("look1", "hi");
  EXPECT_EQ(file("look1"), write_chat_json(store.copy_chat("look1")));
  EXPECT_FALSE(fs::exists(chats / "look1" / "chat.json.tmp"));
}

TEST_F(ChatStoreTest, AnUnreadableFileIsSetAsideAndReplacedByTheFirstChange) {
  vz::test::write_text(chats / "bad" / "chat.json", R"({"messages":[{"who":"them","text":"x"}]})");
  EXPECT_EQ(store.copy_chat("bad"), Chat{});
  EXPECT_FALSE(fs::exists(chats / "bad" / "chat.json.rejected"));  // reading changes nothing
  add_message("bad", "again");
  EXPECT_EQ(read_text(chats / "bad" / "chat.json.rejected"), R"({"messages":[{"who":"them","text":"x"}]})");
  auto read = read_chat(file("bad"));
  ASSERT_TRUE(read);
  ASSERT_EQ(read->messages.size(), 1u);
  EXPECT_EQ(read->messages[0].text, "again");
}

TEST_F(ChatStoreTest, LoadingUpgradesAnUnnumberedRound) {
  vz::test::write_text(chats / "old" / "chat.json",
                       R"({"messages":[{"who":"her","text":"a"},{"who":"us","text":"b"},{"who":"her","text":"c"}],)"
                       R"("transforms":[{"id":"face.jaw","amount":2,"text":"jaw","region":"x"}],"picture":"P",)"
                       R"("other":"O","crop":"c.png","round":0,"seq":5,"stale":false,"chosen":2})");
  Chat c = store.copy_chat("old");
  EXPECT_EQ(c.current.round, 5u);
  EXPECT_EQ(c.current.after, 3u);
  ASSERT_EQ(c.current.list.size(), 1u);
  EXPECT_EQ(c.current.list[0].id, "face.jaw");
  EXPECT_EQ(c.current.list[0].region, "x");  // copied before the catalogue sets regions
  EXPECT_EQ(c.current.desc, (std::array<std::string, 2>{"P", "O"}));
  EXPECT_FALSE(c.current.kept);  // no message since, no filter being made
  EXPECT_EQ(c.transforms[0].region, "jaw");
}

TEST_F(ChatStoreTest, UpgradeRules) {
  struct Case {
    const char* name;
    const char* json;
    std::uint32_t round;
    std::optional<std::uint64_t> kept;
    bool stale;
    std::size_t transforms;
  };
  const Case cases[] = {
      {"seq 0 numbers the round 1", R"({"crop":"c","seq":0})", 1, std::nullopt, false, 0},
      {"a numbered round keeps its number", R"({"crop":"c","round":3,"seq":9})", 3, std::nullopt, false, 0},
      {"words since the round: kept from chosen",
       R"({"crop":"c","round":2,"after":0,"chosen":4,"messages":[{"who":"her","text":"x"}]})", 2, 4, false, 0},
      {"a filter being made: kept from chosen", R"({"crop":"c","round":2,"making":true,"chosen":1})", 2, 1, false, 0},
      {"no crop: nothing", R"({"round":0,"chosen":1,"making":true})", 0, std::nullopt, false, 0},
      {"an unknown edit goes and the rest is stale",
       R"({"transforms":[{"id":"face.jaw","amount":1,"text":"a"},{"id":"face.smile","amount":1,"text":"b"}]})", 0,
       std::nullopt, true, 1},
      {"all unknown: stale stays", R"({"transforms":[{"id":"face.smile","amount":1,"text":"b"}]})", 0, std::nullopt,
       false, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    auto c = read_chat(k.json);
    ASSERT_TRUE(c) << c.error();
    upgrade_chat(*c);
    EXPECT_EQ(c->current.round, k.round);
    EXPECT_EQ(c->current.kept, k.kept);
    EXPECT_EQ(c->stale, k.stale);
    EXPECT_EQ(c->transforms.size(), k.transforms);
  }
}

TEST_F(ChatStoreTest, OnlyChangedBytesAreWritten) {
  add_message("a", "one");
  const auto first = fs::last_write_time(chats / "a" / "chat.json");
  fs::remove(chats / "a" / "chat.json");
  store.edit_chat("a", [](Chat& c) { c.stale = false; });  // no change: nothing written
  EXPECT_FALSE(fs::exists(chats / "a" / "chat.json"));
  store.edit_chat("a", [](Chat& c) { c.stale = true; });
  EXPECT_NE(file("a").find(R"("stale":true)"), std::string::npos);
  store.edit_chat("a", [](Chat& c) { c.stale = false; });  // set back: written again
  EXPECT_NE(file("a").find(R"("stale":false)"), std::string::npos);
  (void)first;
  // The file on disk is not read again while the chat is cached.
  vz::test::write_text(chats / "a" / "chat.json", "{}");
  EXPECT_EQ(store.copy_chat("a").messages.size(), 1u);
}

TEST_F(ChatStoreTest, AFailedSaveKeepsTheChangeInMemory) {
  fs::create_directories(chats / "a" / "chat.json.tmp");  // a folder where the file goes
  testing::internal::CaptureStderr();
  add_message("a", "kept");
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(log, "Vesmor: couldn't keep the chat\n");
  EXPECT_FALSE(fs::exists(chats / "a" / "chat.json"));
  EXPECT_EQ(store.copy_chat("a").messages.size(), 1u);
  fs::remove(chats / "a" / "chat.json.tmp");
  add_message("a", "next");
  EXPECT_EQ(read_chat(file("a"))->messages.size(), 2u);
}

TEST_F(ChatStoreTest, FileSafeIdsAndChatFolders) {
  const std::pair<const char*, const char*> ids[] = {
      {"a/b c.dé-_9Z", "abcd-_9Z"}, {"", ""}, {"../..", ""}, {"l-123_x", "l-123_x"}};
  for (const auto& [id, safe] : ids) EXPECT_EQ(file_safe_id(id), safe) << id;
  EXPECT_EQ(chat_dir("/d", "a/b"), fs::path("/d/chats/ab"));

  // An id with no safe character would make chats/ itself the folder: it is never saved.
  testing::internal::CaptureStderr();
  add_message("../", "x");
  EXPECT_NE(testing::internal::GetCapturedStderr(), "");
  EXPECT_FALSE(fs::exists(chats));
  EXPECT_EQ(store.copy_chat("../").messages.size(), 1u);
}

TEST_F(ChatStoreTest, ChatFilesAreOnlyPlainLeafNames) {
  // Joined as `dir / name` would, whatever the folder's spelling.
  const std::pair<const char*, const char*> joins[] = {
      {"/c", "/c/p.png"}, {"/c/", "/c/p.png"}, {"rel/c", "rel/c/p.png"}, {"", "p.png"}};
  for (const auto& [dir, joined] : joins) {
    const auto file = chat_file(dir, "p.png");
    ASSERT_TRUE(file) << dir;
    EXPECT_EQ(file->native(), joined);
    EXPECT_EQ(*file, fs::path(dir) / "p.png");
  }
  for (std::string_view bad :
       {std::string_view(""), std::string_view("."), std::string_view(".."), std::string_view("../x"),
        std::string_view("a/b"), std::string_view("/etc"), std::string_view("a\0b", 3)}) {
    EXPECT_FALSE(chat_file("/c", bad)) << bad;
  }
}

TEST(LookLocks, OneMutexPerIdUntilItsEntryIsRemoved) {
  LookLocks locks;
  auto a = locks.look_lock("a");
  EXPECT_EQ(locks.look_lock("a"), a);
  EXPECT_NE(locks.look_lock("a/"), a);  // same folder, different id
  EXPECT_NE(locks.look_lock(""), a);

  std::unique_lock held(*a);
  std::atomic<bool> entered = false;
  std::thread other([&] {
    std::lock_guard g(*locks.look_lock("a"));
    entered = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_FALSE(entered);
  held.unlock();
  other.join();
  EXPECT_TRUE(entered);

  locks.remove("a");
  auto fresh = locks.look_lock("a");
  EXPECT_NE(fresh, a);
  EXPECT_TRUE(fresh->try_lock());
  fresh->unlock();
  EXPECT_TRUE(a->try_lock());  // the old one stays usable for its holders
  a->unlock();
}

TEST(ChatCatalogue, TheBuiltInEntries) {
  const auto& list = catalogue();
  ASSERT_EQ(list.size(), 24u);
  EXPECT_EQ(list.front().id, "hair.density");
  EXPECT_EQ(list.back().id, "light.face");
  EXPECT_EQ(&catalogue(), &list);
  ASSERT_TRUE(find_catalogue_entry("hair.density"));
  EXPECT_EQ(find_catalogue_entry("hair.density")->region, "hair");
  EXPECT_FALSE(find_catalogue_entry("HAIR.DENSITY"));
  EXPECT_FALSE(find_catalogue_entry("hair.density "));
  EXPECT_EQ(find_catalogue_entry("face.doublechin")->minus, "(none)");
  EXPECT_EQ(find_catalogue_entry("skin.undereye")->minus, "(none)");
  EXPECT_EQ(find_catalogue_entry("skin.undereye")->region, "undereye");
  const std::vector<Transform> edits{{"face.jaw", -3, "softer", "jaw"}, {"x", 2, "y", "z"}};
  EXPECT_EQ(clone_transforms(edits), edits);
}

// Deleting all recordings, through the collection library's body and the real store.
struct NoBackend final : vz::collect::RecordingsBackend {
  std::expected<vz::collect::CloudCopies, vz::core::Error> delete_recordings() override {
    return vz::collect::CloudCopies::kNone;
  }
};
struct NoApp final : vz::collect::AppPort {
  explicit NoApp(fs::path d) : data(std::move(d)) {}
  fs::path data_dir() const override { return data; }
  std::expected<void, vz::core::Error> push_state(
      const std::function<void(vz::collect::AppRecordingFields&)>& change) override {
    vz::collect::AppRecordingFields f;
    change(f);
    return {};
  }
  fs::path data;
};

TEST_F(ChatStoreTest, DeletingRecordingsDropsEveryChatsPictureRounds) {
  vz::test::write_text(
      chats / "alpha" / "chat.json",
      R"({"messages":[{"who":"her","text":"hi"}],"transforms":[{"id":"face.jaw","amount":1,"text":"j"}],)"
      R"("round":3,"after":1,"crop":"c.png","pics":["a.png"],"kept":1,"chosen":1,"mystery":1,)"
      R"("past":[{"round":1,"crop":"d.png"}],"filters":[{"round":3,"i":1,"model":"m"}]})");
  for (const char* name : {"c.png", "x.y.png", "photo.PNG", ".png", "notes.txt"}) {
    vz::test::write_text(chats / "alpha" / name, "");
  }
  vz::test::write_text(chats / "alpha" / "approve" / "1.png", "");
  fs::create_directories(chats / "beta");  // no chat.json
  vz::test::write_text(chats / "gamma" / "chat.json", "not json");
  add_message("beta", "cached");  // in the map: dropped, the file is what counts
  auto held = store.look_lock("alpha");

  NoApp app(dir.path());
  NoBackend backend;
  EXPECT_EQ(error_text(vz::collect::delete_recordings(app, backend, store)), std::nullopt);

  for (const char* gone : {"c.png", "x.y.png", "approve"}) EXPECT_FALSE(fs::exists(chats / "alpha" / gone)) << gone;
  for (const char* kept : {"photo.PNG", ".png", "notes.txt"}) EXPECT_TRUE(fs::exists(chats / "alpha" / kept)) << kept;
  auto alpha = read_chat(file("alpha"));
  ASSERT_TRUE(alpha) << file("alpha");
  EXPECT_EQ(alpha->messages.size(), 1u);
  EXPECT_EQ(alpha->current, Round{});
  EXPECT_TRUE(alpha->past.empty());
  EXPECT_TRUE(alpha->stale);
  EXPECT_EQ(alpha->filters.size(), 1u);
  EXPECT_EQ(file("alpha"), write_chat_json(*alpha));  // compact, unknown keys gone
  EXPECT_EQ(read_chat(file("beta"))->messages.size(), 1u);
  EXPECT_EQ(read_text(chats / "gamma" / "chat.json.rejected"), "not json");
  EXPECT_EQ(file("gamma"), write_chat_json(Chat{}));
  // The next use reads the file again.
  EXPECT_EQ(store.copy_chat("alpha").current, Round{});
}

TEST_F(ChatStoreTest, AnEditAfterDeletingRecordingsComparesWithTheChatAsReadAgain) {
  // The store remembers the text of each cached chat between edits; deleting recordings rewrites
  // the file behind it, so an edit that puts the old round back must still be written.
  store.edit_chat("alpha", [](Chat& c) {
    c.current.round = 1;
    c.current.crop = "c.png";
  });
  NoApp app(dir.path());
  NoBackend backend;
  ASSERT_EQ(error_text(vz::collect::delete_recordings(app, backend, store)), std::nullopt);
  ASSERT_EQ(read_chat(file("alpha"))->current, Round{});
  store.edit_chat("alpha", [](Chat& c) {
    c.current.round = 1;
    c.current.crop = "c.png";
    c.stale = false;
  });
  EXPECT_EQ(read_chat(file("alpha"))->current.crop, std::optional<std::string>("c.png"));
}

}  // namespace
}  // namespace vz::app
