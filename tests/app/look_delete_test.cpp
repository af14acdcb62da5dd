// Deleting what deleted looks left behind, on a fixture data folder and FakeBackend; the per-look
// locks around it.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "look_jobs_fixture.h"
#include "vz/app/state/call_services.h"
#include "vz/app/state/chat_store.h"

namespace vz::app::test {
namespace {

struct LookDelete : LookJobsFixture {
  fs::path models = dir.path() / "look_models";
  std::string model = (models / "F" / "student.onnx").string();
  fs::path picture = dir.path() / "targets" / "gone.png";

  void SetUp() override {
    LookJobsFixture::SetUp();
    vz::test::write_text(model, "onnx");
    vz::test::write_text(picture, "png");
    handle->app->chats->edit_chat("gone", [&](Chat& c) { c.filters = {Filter{1, 0, model}}; });
    ShapeJob job = record("r", JobStep::kJob, "gone", "jg");
    job.target = Target{};
    job.target->png_path = picture.string();
    add(job);
    add(record("other", JobStep::kJob, "kept", "jk"));
  }
  void pend(Pending p) {
    auto pending = handle->deletes->pending.lock();
    (*pending)->push_back(std::move(p));
  }
  // Runs a deletion and waits for it to end.
  void run_deletion() {
    look_delete_thread(handle);
    for (int i = 0; i < 500 && handle->deletes->busy.load(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_FALSE(handle->deletes->busy.load());
  }
  bool chat_folder() { return fs::exists(dir.path() / "chats" / "gone"); }
  std::vector<std::string> job_ids() {
    std::vector<std::string> ids;
    for (const ShapeJob& j : state().shape.jobs) ids.push_back(j.id);
    return ids;
  }
};

TEST_F(LookDelete, AFinalRecordTakesEverythingTheLookLeftBehind) {
  pend({"gone", model, *clock, true});
  run_deletion();
  EXPECT_EQ(backend->look_calls_now(),
            (std::vector<std::string>{"delete_look jg", "delete_look F", "delete_look_model F"}));
  EXPECT_FALSE(chat_folder());
  EXPECT_FALSE(fs::exists(picture));
  EXPECT_EQ(job_ids(), (std::vector<std::string>{"other"}));
  EXPECT_TRUE(pending().empty());
  handle->app->store->flush();
  EXPECT_EQ(vz::test::read_text(dir.path() / "deleting.json"), "[]");
}

// A second model made for the same picture takes the first one's place in the chat; deleting the
// look removes both, at the service and on disk.
TEST_F(LookDelete, AModelReplacedInTheChatGoesWithTheLook) {
  const std::string newer = (models / "G" / "student.onnx").string();
  vz::test::write_text(newer, "onnx");
  add_look("gone");
  add_look("shown");
  show_look("shown");
  ShapeJob again = record("r2", JobStep::kDownloading, "gone");
  again.making_for = MakingFor{1, 0};
  add(again);
  switch_look_model(app(), "r2", newer);
  const std::vector<std::string> replaced =
      handle->app->chats->read_chat_with("gone", [](const Chat& c) { return c.replaced; });
  EXPECT_EQ(replaced, std::vector<std::string>{model});
  edit([](AppState& s) { std::erase_if(s.looks, [](const Look& l) { return l.id == "gone"; }); });
  const std::size_t before = backend->look_calls_now().size();
  pend({"gone", newer, *clock, true});
  run_deletion();
  const std::vector<std::string> calls = backend->look_calls_now();
  EXPECT_EQ(std::vector<std::string>(calls.begin() + static_cast<std::ptrdiff_t>(before), calls.end()),
            (std::vector<std::string>{"delete_look jg", "delete_look G", "delete_look F", "delete_look_model G",
                                      "delete_look_model F"}));
}

TEST_F(LookDelete, OnlyReadyOrOldRecordsAreTaken) {
  struct Case {
    std::uint64_t at;
    bool ready;
    bool deleted;
  };
  const std::vector<Case> cases = {
      {*clock, false, false}, {*clock - 599, false, false}, {*clock - 600, false, true},
      {0, false, true},       {*clock + 50, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.at);
    handle->app->chats->edit_chat("gone", [&](Chat& chat) { chat.filters = {Filter{1, 0, model}}; });
    {
      auto p = handle->deletes->pending.lock();
      (*p)->clear();
    }
    pend({"gone", std::nullopt, c.at, c.ready});
    run_deletion();
    EXPECT_EQ(pending().empty(), c.deleted);
    EXPECT_EQ(chat_folder(), !c.deleted);
  }
}

TEST_F(LookDelete, ARecordLeftFromAnEarlierRunIsDeletedByTheWatchersFirstPass) {
  vz::test::write_text(dir.path() / "deleting.json", R"([{"look":"gone","model":null,"at":999999,"ready":false}])");
  {
    auto p = handle->deletes->pending.lock();
    **p = load_deletes(dir.path());
  }
  product_call_services().look_deletion_pass(app());
  for (int i = 0; i < 500 && handle->deletes->busy.load(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(pending().empty());
  EXPECT_FALSE(chat_folder());
}

TEST_F(LookDelete, ALookRestoredBeforeTheRunKeepsEverything) {
  pend({"gone", model, *clock, true});
  add_look("gone");
  run_deletion();
  EXPECT_TRUE(backend->look_calls_now().empty());
  EXPECT_TRUE(chat_folder());
  EXPECT_TRUE(fs::exists(picture));
  EXPECT_EQ(job_ids(), (std::vector<std::string>{"r", "other"}));
}

TEST_F(LookDelete, AModelStillInUseKeepsItsFolderAndCloudCopyButNotTheJobs) {
  struct Case {
    const char* what;
    std::function<void()> use;
  };
  const std::vector<Case> cases = {
      {"another look's sliders",
       [&] {
         add_look("B", Sliders{{"face.shape.model", Json(model)}});
       }},
      {"the current sliders", [&] { edit([&](AppState& s) { s.values.set("face.shape.model", Json(model)); }); }},
      {"another look's chat",
       [&] { handle->app->chats->edit_chat("B", [&](Chat& c) {
               c.filters = {Filter{3, 1, model}};
             }); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh app over the same folder; the backend's log starts again.
    LookDelete::TearDown();
    SetUp();
    backend->look_calls.clear();
    c.use();
    pend({"gone", model, *clock, true});
    run_deletion();
    EXPECT_EQ(backend->look_calls_now(), (std::vector<std::string>{"delete_look jg"}));
    EXPECT_TRUE(fs::exists(model));
    EXPECT_FALSE(chat_folder());
  }
}

TEST_F(LookDelete, OnlyAFolderDirectlyInsideThisAppsLookModelsIsAModelFolder) {
  vz::test::TempDir foreign;
  struct Case {
    std::string model;
    std::optional<std::string> folder;
  };
  const std::vector<Case> cases = {
      {(models / "F" / "student.onnx").string(), "F"},
      {(models / "F" / "." / "student.onnx").string(), "F"},
      {(models / "m.onnx").string(), std::nullopt},
      {(models / ".." / "x" / "m.onnx").string(), std::nullopt},
      {(models / "F" / ".." / "m.onnx").string(), std::nullopt},
      {(foreign.path() / "look_models" / "x" / "m.onnx").string(), std::nullopt},
      {"look_models/x/m.onnx", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(look_model_folder(models, c.model), c.folder) << c.model;

  // On a run: nothing is removed for such paths.
  handle->app->chats->edit_chat("gone", [&](Chat& chat) {
    chat.filters = {Filter{1, 0, (models / ".." / "x" / "m.onnx").string()}};
  });
  pend({"gone", (models / "m.onnx").string(), *clock, true});
  run_deletion();
  EXPECT_EQ(backend->look_calls_now(), (std::vector<std::string>{"delete_look jg"}));
  EXPECT_TRUE(fs::exists(dir.path()));
}

TEST_F(LookDelete, AnUnreachableServiceKeepsTheRecordAndLogsEachRun) {
  backend->look_scripts.delete_look = [](const std::string&) {
    return vz::backend::TextResult(std::unexpected(std::string("can't reach the server")));
  };
  pend({"gone", model, *clock, true});
  ::testing::internal::CaptureStderr();
  run_deletion();
  run_deletion();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Vesmor: deleting look gone: can't reach the server (tries again)\n"
            "Vesmor: deleting look gone: can't reach the server (tries again)\n");
  EXPECT_EQ(pending().size(), 1u);
  EXPECT_TRUE(chat_folder());
  EXPECT_TRUE(fs::exists(model));
  EXPECT_EQ(job_ids(), (std::vector<std::string>{"r", "other"}));
}

TEST_F(LookDelete, ALookIdWithoutFileSafeCharactersNeverRemovesTheChatsFolder) {
  vz::test::write_text(dir.path() / "chats" / "B" / "chat.json", "{}");
  pend({"...", std::nullopt, *clock, true});
  ::testing::internal::CaptureStderr();
  run_deletion();
  (void)::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(pending().empty());
  EXPECT_TRUE(fs::exists(dir.path() / "chats" / "B" / "chat.json"));
}

TEST_F(LookDelete, APoisonedPendingLockEndsTheRunWithBusyCleared) {
  pend({"gone", model, *clock, true});
  handle->app->chats->look_lock("gone")->lock();  // the run waits at the chat folder
  look_delete_thread(handle);
  EXPECT_TRUE(handle->deletes->busy.load());
  poison(handle->deletes->pending);
  ::testing::internal::CaptureStderr();
  handle->app->chats->look_lock("gone")->unlock();
  for (int i = 0; i < 500 && handle->deletes->busy.load(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_FALSE(handle->deletes->busy.load());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Vesmor: poisoned lock: another task failed inside\n");
}

TEST_F(LookDelete, TheLockRegistryKeysByExactIdAndHandsOutAFreshLockAfterADeletion) {
  ChatStore& chats = *handle->app->chats;
  EXPECT_NE(chats.look_lock("a.b"), chats.look_lock("ab")) << "one chat folder, two looks";
  EXPECT_EQ(chats.look_lock(""), chats.look_lock(""));
  std::shared_ptr<std::mutex> before = chats.look_lock("gone");
  pend({"gone", model, *clock, true});
  run_deletion();
  std::shared_ptr<std::mutex> after = chats.look_lock("gone");
  EXPECT_NE(before, after);
  EXPECT_TRUE(after->try_lock());
  after->unlock();
  EXPECT_TRUE(before->try_lock()) << "the old lock stays usable for its holders";
  before->unlock();
}

TEST_F(LookDelete, ALockHeldByAThreadThatThrewStillWorks) {
  ChatStore& chats = *handle->app->chats;
  std::thread([&] {
    try {
      std::lock_guard held(*chats.look_lock("x"));
      throw std::runtime_error("boom");
    } catch (const std::runtime_error&) {
    }
  }).join();
  std::shared_ptr<std::mutex> lock = chats.look_lock("x");
  EXPECT_TRUE(lock->try_lock());
  lock->unlock();
}

}  // namespace
}  // namespace vz::app::test
