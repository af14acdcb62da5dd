// What the commands save into looks.json is what its reader takes back at the next start: a change
// that would pass the reader's limits (a value nested too deep, a file too large) is refused and
// changes nothing, and what is accepted up to those limits reads back.
#include <gtest/gtest.h>

#include "fakes/cmd_fakes.h"
#include "vz/app/state/app_files.h"
#include "vz/app/state/looks_file.h"

namespace vz::app {
namespace {

using test::CmdFixture;
using vz::core::Json;

// A value nested `depth` levels deep in all: [[[...[]...]]].
Json nested(int depth) {
  Json value = Json::array();
  for (int i = 1; i < depth; ++i) value = Json::array({value});
  return value;
}

struct LooksFileLimits : CmdFixture {
  // The looks as the next start reads them from what was saved.
  LoadedLooks reread() {
    handle->app->store->flush();
    return load_looks(dir.path(), dir.path());
  }
};

TEST_F(LooksFileLimits, AValueTooDeepForTheReaderIsRefusedAndTheDeepestItTakesReadsBack) {
  Answer deepest = run("set_slider", {{"id", "light.brightness"}, {"value", nested(kMaxLookValueDepth)}});
  ASSERT_TRUE(deepest.ok) << deepest.body;
  const AppState kept = state();
  ASSERT_NE(kept.look_id, "default");
  LoadedLooks read = reread();
  ASSERT_TRUE(read.from_file) << "looks.json was read back";
  ASSERT_EQ(read.looks.size(), kept.looks.size());

  for (const char* command : {"set_slider", "apply_sliders_batch"}) {
    SCOPED_TRACE(command);
    const std::size_t before = events();
    Json args = std::string(command) == "set_slider"
                    ? Json{{"id", "light.brightness"}, {"value", nested(kMaxLookValueDepth + 1)}}
                    : Json{{"look", kept.look_id}, {"sliders", {{"light.brightness", nested(kMaxLookValueDepth + 1)}}}};
    Answer refused = run(command, args);
    EXPECT_FALSE(refused.ok);
    EXPECT_NE(refused.body.find("nested deeper than"), std::string::npos) << refused.body;
    EXPECT_EQ(events(), before) << "no state event";
    const AppState after = state();
    EXPECT_EQ(after.values, kept.values);
    EXPECT_EQ(after.looks, kept.looks);
    EXPECT_EQ(after.history.undo_stack, kept.history.undo_stack) << "no undo step for a refused change";
  }
  EXPECT_EQ(reread().looks.size(), kept.looks.size()) << "what was saved still reads back";
}

TEST_F(LooksFileLimits, ANameThatWouldMakeTheFileTooLargeIsRefused) {
  ASSERT_TRUE(run("new_look", {{"name", "Mine"}}).ok);
  const AppState kept = state();
  const std::string id = kept.looks.back().id;

  const std::string huge(kMaxAppFileBytes + 1, 'x');
  struct Row {
    const char* command;
    Json args;
  };
  for (const Row& row : {Row{"rename_look", {{"id", id}, {"name", huge}}}, Row{"new_look", {{"name", huge}}}}) {
    SCOPED_TRACE(row.command);
    Answer refused = run(row.command, row.args);
    EXPECT_FALSE(refused.ok);
    EXPECT_NE(refused.body.find("MiB"), std::string::npos) << refused.body.substr(0, 200);
    EXPECT_EQ(state().looks, kept.looks);
    EXPECT_EQ(state().look_id, kept.look_id);
  }
  LoadedLooks read = reread();
  ASSERT_TRUE(read.from_file);
  EXPECT_EQ(read.looks.back().name, "Mine");

  // A long name that fits is kept and read back.
  const std::string long_name(1 << 20, 'y');
  ASSERT_TRUE(run("rename_look", {{"id", id}, {"name", long_name}}).ok);
  EXPECT_EQ(reread().looks.back().name, long_name);
}

}  // namespace
}  // namespace vz::app
