#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "fakes/cmd_fakes.h"
#include "vz/app/state/look_names.h"
#include "vz/test/temp_dir.h"
#include "vz/app/state/chat_store.h"
#include "vz/app/looks/looks_commands.h"
#include "vz/test/error_text.h"

namespace vz::app {
namespace {

using test::CmdFixture;
using vz::core::Json;
using vz::test::error_text;

Json j(const char* text) { return Json::parse(text); }

std::vector<std::string> keys(const Sliders& s) {
  std::vector<std::string> out;
  for (const auto& [k, v] : s) out.push_back(k);
  return out;
}

struct LookFixture : CmdFixture {
  // Default, A, B, C with ids a, b, c; `current` selected with its values.
  void three_looks(const std::string& current) {
    edit([&](AppState& s) {
      s.looks.resize(1);
      for (const char* id : {"a", "b", "c"}) {
        s.looks.push_back(Look{id, std::string(1, static_cast<char>(id[0] - 32)),
                               Sliders{{"hair.hairline.amount", Json(100)}}, std::nullopt});
      }
      s.look_id = current;
      for (const Look& l : s.looks) {
        if (l.id == current) s.values = l.values;
      }
      s.history = {};
    });
  }
  void ok(std::string_view name, const char* args = "{}") {
    Answer a = run(name, j(args));
    ASSERT_TRUE(a.ok) << name << " " << args << ": " << a.body;
  }
  std::string fail(std::string_view name, const char* args = "{}") {
    Answer a = run(name, j(args));
    EXPECT_FALSE(a.ok) << name << " " << args;
    return a.body;
  }
  std::string file(const char* name) {
    handle->app->store->flush();
    return vz::test::read_text(dir.path() / name);
  }
};

TEST_F(LookFixture, TheDefaultLooksFirstEditMakesANewLook) {
  ok("set_slider", R"({"id":"light.warmth","value":12})");
  AppState s = state();
  ASSERT_EQ(s.looks.size(), 2u);
  EXPECT_EQ(s.looks[0].id, "default");
  EXPECT_TRUE(s.looks[0].values.empty());
  EXPECT_EQ(s.looks[1].name, "Look 2");
  EXPECT_EQ(s.look_id, s.looks[1].id);
  EXPECT_EQ(keys(s.values), (std::vector<std::string>{"hair.hairline.amount", "light.warmth"}));
  EXPECT_EQ(s.looks[1].values, s.values);
  EXPECT_TRUE(s.history.undo_stack.empty());
  ok("undo");
  EXPECT_EQ(state().values, s.values);

  ok("apply_look", R"({"id":"default"})");
  ok("set_slider", R"({"id":"light.warmth","value":null})");
  s = state();
  ASSERT_EQ(s.looks.size(), 3u);
  EXPECT_EQ(s.looks[1].name, "Look 3");
  EXPECT_EQ(keys(s.values), (std::vector<std::string>{"hair.hairline.amount"}));
}

TEST_F(LookFixture, SliderEditsAndTheirHistory) {
  three_looks("a");
  ok("set_slider", R"({"id":"light.warmth","value":1})");
  for (int v : {2, 3, 4}) {
    ok("set_slider", (R"({"id":"light.warmth","merge":true,"value":)" + std::to_string(v) + "}").c_str());
  }
  EXPECT_EQ(state().history.undo_stack.size(), 1u);
  ok("undo");
  EXPECT_EQ(keys(state().values), (std::vector<std::string>{"hair.hairline.amount"}));
  EXPECT_EQ(state().history.redo_stack.size(), 1u);
  ok("set_slider", R"({"id":"light.brightness","value":0})");
  EXPECT_EQ(*state().values.find("light.brightness"), Json(0));  // a zero is stored
  EXPECT_TRUE(state().history.redo_stack.empty());
  auto before = state().values;
  ok("redo");
  EXPECT_EQ(state().values, before);
  EXPECT_EQ(fail("set_slider", R"({"id":"hair.hairline.amount","value":1})"), "no slider hair.hairline.amount");
}

TEST_F(LookFixture, RemovalMovesTheLastEntryIntoThePlace) {
  struct Case {
    const char* removed;
    std::vector<std::string> left;
  };
  for (const Case& c : {Case{"light.warmth", {"light.brightness", "light.saturation"}},
                        Case{"light.brightness", {"light.saturation", "light.warmth"}}}) {
    SCOPED_TRACE(c.removed);
    three_looks("a");
    edit([](AppState& s) {
      s.values = Sliders{{"light.brightness", Json(1)}, {"light.warmth", Json(2)}, {"light.saturation", Json(3)}};
    });
    ok("set_slider", (std::string(R"({"id":")") + c.removed + "\"}").c_str());
    EXPECT_EQ(keys(state().values), c.left);
  }
}

TEST_F(LookFixture, TwoHundredAndOneEditsKeepTwoHundred) {
  three_looks("a");
  for (int i = 0; i < 201; ++i) {
    ok("set_slider", (R"({"id":"light.warmth","value":)" + std::to_string(i + 1) + "}").c_str());
  }
  AppState s = state();
  ASSERT_EQ(s.history.undo_stack.size(), 200u);
  EXPECT_EQ(*s.history.undo_stack.front().find("light.warmth"), Json(1));  // the empty start is gone
}

TEST_F(LookFixture, Batches) {
  ok("apply_sliders_batch", R"({"look":"default","sliders":{}})");
  ok("apply_sliders_batch", R"({"look":"default","sliders":{"light.warmth":null}})");
  EXPECT_EQ(state().looks.size(), 1u);  // nothing changed: no new look
  EXPECT_EQ(fail("apply_sliders_batch", R"({"look":"default","sliders":{"light.warmth":1,"x":2}})"), "no slider x");
  EXPECT_EQ(fail("apply_sliders_batch", R"({"look":"zz","sliders":{"light.warmth":1}})"), "the look changed");
  EXPECT_EQ(events(), 2u);

  ok("apply_sliders_batch", R"({"look":"default","sliders":{"skin.tone.glow":5,"makeup.lips.amount":0}})");
  AppState s = state();
  ASSERT_EQ(s.looks.size(), 2u);
  EXPECT_EQ(keys(s.values), (std::vector<std::string>{"skin.tone.glow", "makeup.lips.amount", "hair.hairline.amount"}));
  ASSERT_EQ(s.history.undo_stack.size(), 1u);
  EXPECT_EQ(keys(s.history.undo_stack[0]), (std::vector<std::string>{"hair.hairline.amount"}));
  ok("apply_sliders_batch",
     (R"({"look":")" + s.look_id + R"(","sliders":{"skin.tone.glow":0,"makeup.lips.amount":0}})").c_str());
  EXPECT_EQ(keys(state().values), (std::vector<std::string>{"hair.hairline.amount", "makeup.lips.amount"}));
}

TEST_F(LookFixture, Presets) {
  EXPECT_EQ(builtin_presets().size(), 10u);
  EXPECT_EQ(preset_controlled_ids().size(), 29u);
  EXPECT_TRUE(check_presets(builtin_presets()).has_value());
  EXPECT_EQ(error_text(check_presets({Preset{"bad", {{"face.shape.model", "x"}}}})), "invalid preset slider");
  EXPECT_EQ(fail("apply_preset", R"({"look":"default","preset":"nope"})"), "no such preset");

  three_looks("a");
  edit([](AppState& s) { s.values.set("face.shape.model", "m"); });
  ok("apply_preset", R"({"look":"a","preset":"soft-glam"})");
  ok("apply_preset", R"({"look":"a","preset":"statement-lip"})");
  EXPECT_EQ(keys(state().values),
            (std::vector<std::string>{"hair.hairline.amount", "face.shape.model", "makeup.lips.shade",
                                      "makeup.lips.amount", "makeup.lips.shine"}));
  EXPECT_EQ(*state().values.find("makeup.lips.shade"), Json("red"));
  ok("apply_preset", R"({"look":"a","preset":"original"})");
  std::size_t undo = state().history.undo_stack.size();
  ok("apply_preset", R"({"look":"a","preset":"original"})");
  EXPECT_EQ(state().history.undo_stack.size(), undo);
  EXPECT_EQ(keys(state().values), (std::vector<std::string>{"hair.hairline.amount", "face.shape.model"}));
  EXPECT_EQ(fail("apply_preset", R"({"look":"b","preset":"original"})"), "the look changed");
}

TEST_F(LookFixture, ResetKeepsTheModelKeysInOrder) {
  three_looks("a");
  ok("reset_sliders");
  EXPECT_TRUE(state().history.undo_stack.empty());
  edit([](AppState& s) {
    s.values = Sliders{{"light.warmth", Json(1)},
                       {"hair.hairline.amount", Json(100)},
                       {"light.brightness", Json(2)},
                       {"face.shape.model", Json("m")}};
  });
  ok("reset_sliders");
  EXPECT_EQ(keys(state().values), (std::vector<std::string>{"hair.hairline.amount", "face.shape.model"}));
  EXPECT_EQ(state().history.undo_stack.size(), 1u);
}

TEST_F(LookFixture, NewLooksGoAfterTheCurrentOne) {
  three_looks("c");
  ok("new_look", R"({"name":"N"})");
  auto ids = look_ids();
  EXPECT_EQ(ids.size(), 5u);
  EXPECT_EQ(ids[4], state().look_id);
  three_looks("a");
  ok("new_look", R"({"name":"N"})");
  ok("new_look", R"({"name":"N"})");
  AppState s = state();
  ASSERT_EQ(s.looks.size(), 6u);
  EXPECT_EQ(s.looks[3].name, "N");
  EXPECT_EQ(s.looks[2].name, "N");
  EXPECT_EQ(s.look_id, s.looks[3].id);
  EXPECT_EQ(keys(s.values), (std::vector<std::string>{"hair.hairline.amount"}));
  EXPECT_EQ(s.looks[4].id, "b");
}

TEST_F(LookFixture, NewIdsAvoidLooksAndPendingDeletions) {
  std::vector<std::string> ticks = {"abc", "abc", "d1", "d1", "e2"};
  std::size_t next = 0;
  auto saved = id_clock();
  id_clock() = [&] { return ticks[std::min(next++, ticks.size() - 1)]; };
  three_looks("a");
  {
    auto pending = handle->deletes->pending.lock();
    (*pending)->push_back(Pending{"d1", std::nullopt, 1, false});
  }
  ok("new_look", R"({"name":"N"})");
  ok("new_look", R"({"name":"M"})");
  id_clock() = saved;
  auto ids = look_ids();
  EXPECT_EQ(ids, (std::vector<std::string>{"default", "a", "abc", "e2", "b", "c"}));
}

TEST_F(LookFixture, ListEdits) {
  struct Case {
    const char* id;
    std::uint64_t to;
    std::vector<std::string> order;
  };
  for (const Case& c : {Case{"a", 0, {"default", "a", "b", "c"}}, Case{"a", 3, {"default", "b", "c", "a"}},
                        Case{"a", 99, {"default", "b", "c", "a"}}, Case{"a", 2, {"default", "b", "a", "c"}}}) {
    SCOPED_TRACE(c.to);
    three_looks("b");
    ok("move_look", (std::string(R"({"id":")") + c.id + R"(","to":)" + std::to_string(c.to) + "}").c_str());
    EXPECT_EQ(look_ids(), c.order);
    EXPECT_EQ(state().look_id, "b");
  }
  EXPECT_EQ(fail("move_look", R"({"id":"default","to":2})"), "the Default look stays first");
  EXPECT_EQ(fail("move_look", R"({"id":"zz","to":2})"), "no such look");
  EXPECT_EQ(fail("rename_look", R"({"id":"default","name":"X"})"), "the Default look can't be renamed");
  std::size_t before = events();
  EXPECT_EQ(fail("apply_look", R"({"id":"zz"})"), "no such look");
  EXPECT_EQ(events(), before);
  ok("rename_look", R"({"id":"zz","name":"X"})");
  ok("rename_look", R"({"id":"a","name":""})");
  EXPECT_EQ(state().looks[2].id, "a");
  EXPECT_EQ(state().looks[2].name, "");
  edit([](AppState& s) { s.history.undo_stack.push_back({}); });
  ok("apply_look", R"({"id":"b"})");
  EXPECT_TRUE(state().history.undo_stack.empty());
}

TEST_F(LookFixture, DeletingPicksTheNextLook) {
  struct Case {
    const char* current;
    const char* deleted;
    std::vector<std::string> left;
    const char* now_current;
  };
  for (const Case& c : {Case{"b", "b", {"default", "a", "c"}, "c"}, Case{"c", "c", {"default", "a", "b"}, "b"},
                        Case{"b", "a", {"default", "b", "c"}, "b"}}) {
    SCOPED_TRACE(c.deleted);
    three_looks(c.current);
    edit([](AppState& s) { s.history.undo_stack.push_back({}); });
    ok("delete_look", (std::string(R"({"id":")") + c.deleted + "\"}").c_str());
    EXPECT_EQ(look_ids(), c.left);
    EXPECT_EQ(state().look_id, c.now_current);
    EXPECT_EQ(state().history.undo_stack.size(), std::string(c.current) == c.deleted ? 0u : 1u);
  }
  EXPECT_EQ(fail("delete_look", R"({"id":"default"})"), "the Default look can't be deleted");
  EXPECT_EQ(fail("delete_look", R"({"id":"zz"})"), "no such look");
  edit([](AppState& s) {
    s.looks.resize(1);
    s.look_id = "default";
  });
  EXPECT_EQ(fail("delete_look", R"({"id":"zz"})"), "the last look can't be deleted");
}

TEST_F(LookFixture, DeleteAndRestoreRoundTrip) {
  three_looks("b");
  const std::string mine = (dir.path() / "look_models" / "v1" / "student.onnx").string();
  edit([&](AppState& s) { s.values.set("face.shape.model", mine); });
  AppState before = state();
  Json copy = Json::object();
  copy["id"] = before.looks[2].id;
  copy["name"] = before.looks[2].name;
  copy["values"] = Json::object();
  for (const auto& [k, v] : before.looks[2].values) copy["values"][k] = v;
  copy["preset"] = nullptr;
  ok("delete_look", R"({"id":"b"})");
  ok("delete_look", R"({"id":"a"})");
  ASSERT_EQ(pending().size(), 2u);
  EXPECT_EQ(pending()[0].model, mine);
  EXPECT_EQ(pending()[1].model, std::nullopt);
  Json written = *vz::core::parse_json(file("deleting.json"));
  EXPECT_EQ(written[0]["look"], "b");
  EXPECT_EQ(written[0]["model"], mine);
  EXPECT_TRUE(written[1]["model"].is_null());
  EXPECT_EQ(vz::core::to_compact_json(written[1]).rfind(R"({"look":"a","model":null,"at":)", 0), 0u);

  Json args = Json::object();
  args["look"] = copy;
  args["at"] = 2;
  args["current"] = true;
  ASSERT_TRUE(run("restore_look", args).ok);
  ASSERT_TRUE(run("restore_look", args).ok);  // a second restore inserts nothing
  EXPECT_EQ(look_ids(), (std::vector<std::string>{"default", "c", "b"}));
  EXPECT_EQ(state().look_id, "b");
  EXPECT_EQ(state().values, before.looks[2].values);
  ASSERT_EQ(pending().size(), 1u);
  EXPECT_EQ(pending()[0].look, "a");

  ok("delete_look", R"({"id":"b"})");
  args["at"] = 0;
  args["current"] = false;
  ASSERT_TRUE(run("restore_look", args).ok);
  EXPECT_EQ(look_ids()[1], "b");
  ok("delete_look", R"({"id":"b"})");
  args["at"] = 77;
  ASSERT_TRUE(run("restore_look", args).ok);
  EXPECT_EQ(look_ids().back(), "b");
  ok("delete_look", R"({"id":"b"})");
  EXPECT_EQ(pending().size(), 2u);  // one record per look
}

// The undo of a deletion brings back a look of any size the page holds, without freezing the
// commands: its values are read in one pass (one key at a time took about 20 s for these).
TEST_F(LookFixture, RestoringALookOfAHundredThousandKeysTakesSeconds) {
  constexpr int kKeys = 100'000;
  three_looks("a");
  // As the page sends it: the text read by the command layer's JSON reader.
  std::string values;
  for (int i = 0; i < kKeys; ++i) values += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":" + std::to_string(i % 100);
  auto args = vz::core::parse_json(R"({"look":{"id":"big","name":"Big","preset":null,"values":{)" + values +
                                   R"(}},"at":1,"current":true})");
  ASSERT_TRUE(args);
  const auto start = std::chrono::steady_clock::now();
  Answer a = run("restore_look", std::move(*args));
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(a.ok) << a.body;
  EXPECT_LT(took, std::chrono::seconds(5)) << "a look's values are read one key at a time";
  AppState s = state();
  EXPECT_EQ(s.look_id, "big");
  ASSERT_EQ(s.values.size(), std::size_t{kKeys});
  EXPECT_EQ(keys(s.values).back(), "k" + std::to_string(kKeys - 1)) << "the keys keep their order";
  EXPECT_EQ(*s.values.find("k12345"), Json(45));
}

// A look's model path comes from the page: only one inside the look-model store is recorded for
// removal with the look; the look itself is deleted all the same and nothing outside is touched.
TEST_F(LookFixture, DeletingRecordsOnlyModelsInsideTheLookModelStore) {
  const std::filesystem::path outside = dir.path() / "outside" / "passwd";
  std::filesystem::create_directories(outside.parent_path());
  vz::test::write_text(outside, "root:x:0:0");
  const std::string store = (dir.path() / "look_models").string();
  const std::string cases[] = {outside.string(),
                               "/etc/passwd",
                               "student.onnx",
                               store + "/../outside/passwd",
                               store,
                               store + "/",
                               (dir.path() / "look_models_other" / "m.onnx").string()};
  for (const std::string& model : cases) {
    SCOPED_TRACE(model);
    three_looks("a");
    edit([&](AppState& s) {
      for (Look& look : s.looks) {
        if (look.id == "b") look.values.set("face.shape.model", model);
      }
    });
    ok("delete_look", R"({"id":"b"})");
    EXPECT_EQ(look_ids(), (std::vector<std::string>{"default", "a", "c"}));
    ASSERT_FALSE(pending().empty());
    EXPECT_EQ(pending().back().look, "b");
    EXPECT_EQ(pending().back().model, std::nullopt);
    EXPECT_TRUE((*vz::core::parse_json(file("deleting.json"))).back()["model"].is_null());
    EXPECT_EQ(vz::test::read_text(outside), "root:x:0:0");
  }
}

TEST_F(LookFixture, RestoreRefusesIdsThatAreNotPlainNames) {
  for (const char* id : {"", "../x", "a/b", "a b"}) {
    SCOPED_TRACE(id);
    Json args = j(R"({"look":{"name":"A","values":{}},"at":1,"current":false})");
    args["look"]["id"] = id;
    std::size_t before = events();
    Answer a = run("restore_look", args);
    EXPECT_EQ(a.body, "no such look");
    EXPECT_EQ(events(), before);
  }
}

TEST_F(LookFixture, FinishingMakesRecordsReadyOnce) {
  three_looks("a");
  ok("delete_look", R"({"id":"b"})");
  handle->app->store->flush();
  std::filesystem::remove(dir.path() / "deleting.json");
  // The deletion run started by each finish waits at the look's lock until the end.
  std::shared_ptr<std::mutex> look_lock = handle->app->chats->look_lock("b");
  look_lock->lock();
  Answer a = run("finish_look_deletes");
  EXPECT_EQ(a, (Answer{true, "null"}));
  EXPECT_TRUE(pending()[0].ready);
  Json written = *vz::core::parse_json(file("deleting.json"));
  EXPECT_EQ(written[0]["ready"], true);
  std::filesystem::remove(dir.path() / "deleting.json");
  ok("finish_look_deletes");
  handle->app->store->flush();
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "deleting.json"));
  EXPECT_EQ(pending().size(), 1u);
  // Let the run go on: it finishes the record.
  look_lock->unlock();
  for (int i = 0; i < 500 && handle->deletes->busy.load(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(pending().empty());
}

TEST_F(LookFixture, APoisonedDeletesListChangesNothing) {
  three_looks("a");
  poison(handle->deletes->pending);
  const std::string text = "poisoned lock: another task failed inside";
  EXPECT_EQ(fail("delete_look", R"({"id":"b"})"), text);
  EXPECT_EQ(look_ids().size(), 4u);
  EXPECT_EQ(fail("finish_look_deletes"), text);
  Json args = j(R"({"look":{"id":"zz","name":"Z","values":{}},"at":1,"current":false})");
  EXPECT_EQ(run("restore_look", args).body, text);
  EXPECT_EQ(look_ids().size(), 4u);
  EXPECT_EQ(events(), 0u);
}

TEST(LoadDeletes, ReadingRules) {
  struct Case {
    const char* text;
    std::vector<Pending> expected;
    bool rejected;
  };
  const Case cases[] = {
      {R"([{"look":"a","at":5,"extra":1},{"look":"b","model":"m","at":6,"ready":false}])",
       {Pending{"a", std::nullopt, 5, true}, Pending{"b", "m", 6, true}},
       false},
      {"[]", {}, false},
      {R"([{"look":"a"}])", {}, true},
      {R"([{"at":1}])", {}, true},
      {"[{", {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    vz::test::TempDir dir;
    vz::test::write_text(dir.path() / "deleting.json", c.text);
    EXPECT_EQ(load_deletes(dir.path()), c.expected);
    EXPECT_EQ(std::filesystem::exists(dir.path() / "deleting.json.rejected"), c.rejected);
  }
  vz::test::TempDir empty;
  EXPECT_TRUE(load_deletes(empty.path()).empty());
}

}  // namespace
}  // namespace vz::app
