#include "vz/app/state/looks.h"

#include <gtest/gtest.h>

#include <latch>

#include "fakes/fakes.h"
#include "vz/app/state/app_state.h"
#include "vz/app/state/shape_loader.h"
#include "vz/test/temp_dir.h"
#include "vz/test/error_text.h"

namespace vz::app {
namespace {

namespace fs = std::filesystem;
using test::FakeBackend;
using vz::test::error_text;

std::string text(const Sliders& s) {
  std::string out;
  for (const auto& [k, v] : s) out += k + "=" + v.dump() + " ";
  return out;
}

TEST(SliderIds, HoldTheCatalogueOnce) {
  EXPECT_EQ(SLIDER_IDS.size(), 78u);
  std::set<std::string_view> unique(SLIDER_IDS.begin(), SLIDER_IDS.end());
  EXPECT_EQ(unique.size(), 78u);
  EXPECT_TRUE(is_slider_id("makeup.lenses.amount"));
  EXPECT_FALSE(is_slider_id("makeup.lenses.amoun"));
  EXPECT_FALSE(is_slider_id("face.shape.model"));
  EXPECT_TRUE(is_engine_key("face.shape.model"));
  EXPECT_FALSE(is_engine_key("debug.masks"));
}

TEST(ApplySliderEdits, Table) {
  struct Row {
    const char* what;
    Sliders start;
    std::vector<SliderEdit> edits;
    bool strict;
    std::optional<std::string> error;
    std::string after;
  };
  const Sliders abc{{"light.brightness", 1}, {"light.warmth", 2}, {"light.saturation", 3}};
  const std::vector<Row> rows = {
      {"zero removes", {{"skin.smooth.even", 5}}, {{"skin.smooth.even", 0}}, true, {}, ""},
      {"-0.0 removes", {{"skin.smooth.even", 5}}, {{"skin.smooth.even", -0.0}}, true, {}, ""},
      {"zero stays for makeup", {}, {{"makeup.lips.amount", 0}}, true, {}, "makeup.lips.amount=0 "},
      {"null removes a makeup shade", {{"makeup.lips.shade", "red"}}, {{"makeup.lips.shade", nullptr}}, true, {}, ""},
      {"removing the first of three swaps the last in",
       abc,
       {{"light.brightness", nullptr}},
       true,
       {},
       "light.saturation=3 light.warmth=2 "},
      {"replace keeps the place",
       abc,
       {{"light.brightness", 1.5}},
       true,
       {},
       "light.brightness=1.5 light.warmth=2 light.saturation=3 "},
      {"unknown id stops a strict batch after earlier edits",
       {},
       {{"light.warmth", 4}, {"debug.masks", 1}, {"light.brightness", 2}},
       true,
       "no slider debug.masks",
       "light.warmth=4 "},
      {"unknown id is skipped otherwise",
       {},
       {{"light.warmth", 4}, {"debug.masks", 1}, {"light.brightness", 2}},
       false,
       {},
       "light.warmth=4 light.brightness=2 "},
      {"other types are stored unchanged",
       {},
       {{"light.warmth", true}, {"skin.tone.glow", "x"}},
       true,
       {},
       "light.warmth=true skin.tone.glow=\"x\" "},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Sliders map = row.start;
    EXPECT_EQ(error_text(apply_slider_edits(map, row.edits, row.strict)), row.error);
    EXPECT_EQ(text(map), row.after);
  }
}

TEST(KnownSliders, KeepsOnlyCatalogueIdsWithZeros) {
  EXPECT_EQ(text(known_sliders({{"face.eyes.size", 0}, {"debug.masks", 1}})), "face.eyes.size=0 ");
}

TEST(EffectiveSliders, EyeContactNeedsAFittedModel) {
  StateFields s;
  s.values = Sliders{{"face.shape.model", "/m"}, {"debug.masks", 1}, {"light.warmth", 2}};
  s.settings.eye_contact = true;
  EXPECT_EQ(text(effective_sliders(s)), "face.shape.model=\"/m\" light.warmth=2 ");
  s.eyes.fitted = true;
  EXPECT_EQ(text(effective_sliders(s)), "face.shape.model=\"/m\" light.warmth=2 face.eyes.contact=100 ");
  s.values.set("face.eyes.contact", 5);  // never passed on from a look
  s.settings.eye_contact = false;
  EXPECT_EQ(text(effective_sliders(s)), "face.shape.model=\"/m\" light.warmth=2 ");
}

TEST(PushUndo, KeepsTheNewest200AndEmptiesRedo) {
  SliderHistory history;
  history.redo_stack.push_back(Sliders{{"light.warmth", 1}});
  for (int i = 0; i < 201; ++i) push_undo(history, Sliders{{"light.warmth", i}});
  ASSERT_EQ(history.undo_stack.size(), 200u);
  EXPECT_EQ(*history.undo_stack.front().find("light.warmth"), 1);
  EXPECT_EQ(*history.undo_stack.back().find("light.warmth"), 200);
  EXPECT_TRUE(history.redo_stack.empty());
}

TEST(EnsureDefaultLook, Table) {
  struct Row {
    const char* what;
    std::vector<Look> looks;
    std::string look_id;
    std::string first_name;
    std::size_t count;
    bool values_emptied;
  };
  Look mine{"default", "Mine", Sliders{{"light.warmth", 3}}, std::nullopt};
  Look japanese{"default", "デフォルト", {}, std::nullopt};
  Look other{"a", "A", {}, std::nullopt};
  const std::vector<Row> rows = {
      {"two default looks, the first renamed", {mine, other, japanese}, "a", "Default", 2, false},
      {"a Japanese default name stays", {other, japanese}, "a", "デフォルト", 2, false},
      {"no default look", {other}, "default", "Default", 2, true},
      {"empty name", {Look{"default", "", {}, std::nullopt}}, "default", "Default", 1, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    std::vector<Look> looks = row.looks;
    Sliders values{{"light.warmth", 9}};
    ensure_default_look(looks, row.look_id, values);
    ASSERT_EQ(looks.size(), row.count);
    EXPECT_EQ(looks[0].id, "default");
    EXPECT_EQ(looks[0].name, row.first_name);
    EXPECT_TRUE(looks[0].values.empty());
    EXPECT_EQ(values.empty(), row.values_emptied);
    EXPECT_EQ(std::count_if(looks.begin(), looks.end(), [](const Look& l) { return l.id == "default"; }), 1);
  }
}

TEST(SelectLook, ResetsTheSlidersAndHistoryEvenForTheCurrentLook) {
  std::vector<Look> looks = {default_look(), Look{"a", "A", Sliders{{"light.warmth", 1}}, {}}};
  std::string look_id = "a";
  Sliders values{{"light.warmth", 7}};
  SliderHistory history;
  push_undo(history, values);
  history.redo_stack.push_back(values);
  EXPECT_EQ(error_text(select_look(looks, look_id, values, history, "a")), std::nullopt);
  EXPECT_EQ(text(values), "light.warmth=1 ");
  EXPECT_TRUE(history.undo_stack.empty());
  EXPECT_TRUE(history.redo_stack.empty());
  EXPECT_EQ(error_text(select_look(looks, look_id, values, history, "zz")), "no such look");
  EXPECT_EQ(look_id, "a");
}

// The backend's model loads block until the test lets them go.
struct GatedLoads {
  std::mutex mutex;
  std::condition_variable changed;
  int started = 0;
  bool open = false;
  std::expected<void, std::string> answer;
  std::expected<void, std::string> load() {
    std::unique_lock lock(mutex);
    ++started;
    changed.notify_all();
    changed.wait(lock, [&] { return open; });
    return answer;
  }
  void await_started(int n) {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return started >= n; });
  }
  void release() {
    {
      std::lock_guard lock(mutex);
      open = true;
    }
    changed.notify_all();
  }
};

struct ShapeLoaderFixture : ::testing::Test {
  vz::test::TempDir data;
  std::shared_ptr<FakeBackend> backend = std::make_shared<FakeBackend>();
  ShapeModelLoader loader{{data.path() / "models", data.path() / "look_models"}};
  GatedLoads gate;
  void SetUp() override {
    fs::create_directories(data.path() / "look_models");
    for (const char* name : {"a.onnx", "b.onnx", "c.onnx"}) {
      vz::test::write_text(data.path() / "look_models" / name, "model");
    }
    backend->face_model_answer = [this](const fs::path&) { return gate.load(); };
  }
  Sliders with(const std::string& path) { return Sliders{{"face.shape.model", path}}; }
  std::string path(const char* name) { return (data.path() / "look_models" / name).string(); }
};

TEST_F(ShapeLoaderFixture, ABurstLoadsTheNewestAndSkipsTheLoadedPath) {
  gate.release();
  loader.request(backend, {}, with(path("a.onnx")));
  loader.wait_idle();
  {
    std::lock_guard lock(gate.mutex);
    gate.open = false;
  }
  loader.request(backend, with(path("a.onnx")), with(path("b.onnx")));
  gate.await_started(2);  // b is loading and blocks
  loader.request(backend, with(path("b.onnx")), with(path("c.onnx")));
  loader.request(backend, with(path("c.onnx")), with(path("a.onnx")));
  loader.request(backend, with(path("a.onnx")), with(path("c.onnx")));
  gate.release();
  loader.wait_idle();
  std::lock_guard lock(backend->mutex);
  EXPECT_EQ(backend->face_models, (std::vector<fs::path>{path("a.onnx"), path("b.onnx"), path("c.onnx")}));
}

TEST_F(ShapeLoaderFixture, AFailureIsLoggedOnceAndTriedAgainOnTheNextChange) {
  gate.answer = std::unexpected(std::string("bad model"));
  gate.release();
  ::testing::internal::CaptureStderr();
  loader.request(backend, {}, with(path("a.onnx")));
  loader.wait_idle();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Vesmor: the face model from before didn't load: bad model\n");
  gate.answer = {};
  loader.request(backend, with(path("b.onnx")), with(path("a.onnx")));
  loader.wait_idle();
  // Loaded now, so going back to it loads nothing.
  // The same file spelled with a "." component is the same path.
  std::string same = (data.path() / "look_models" / "." / "a.onnx").string();
  loader.request(backend, with(path("a.onnx")), with(same));
  loader.wait_idle();
  std::lock_guard lock(backend->mutex);
  EXPECT_EQ(backend->face_models.size(), 2u);
}

TEST_F(ShapeLoaderFixture, PathsOutsideTheModelStoresOrMissingLoadNothing) {
  gate.release();
  vz::test::write_text(data.path() / "elsewhere.onnx", "model");
  for (std::string p :
       {(data.path() / "elsewhere.onnx").string(), (data.path() / "look_models" / ".." / "elsewhere.onnx").string(),
        path("missing.onnx"), std::string("look_models/a.onnx")}) {
    SCOPED_TRACE(p);
    loader.request(backend, {}, with(p));
  }
  loader.request(backend, {}, Sliders{{"face.shape.model", 5}});
  loader.request(backend, with(path("a.onnx")), with(path("a.onnx")));
  loader.wait_idle();
  std::lock_guard lock(backend->mutex);
  EXPECT_TRUE(backend->face_models.empty());
}

TEST_F(ShapeLoaderFixture, ABackendWithoutModelFilesTakesAnyText) {
  gate.release();
  backend->mock = true;
  loader.request(backend, {}, with("mock-model"));
  loader.wait_idle();
  std::lock_guard lock(backend->mutex);
  EXPECT_EQ(backend->face_models, (std::vector<fs::path>{"mock-model"}));
}

}  // namespace
}  // namespace vz::app
