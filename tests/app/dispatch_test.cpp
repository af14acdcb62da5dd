#include "vz/app/commands/command.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <new>
#include <sstream>

#include "fakes/cmd_fakes.h"
#include "vz/app/commands/args.h"

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

// Counts allocations of the thread that asks, to show that selection allocates nothing.
namespace {
thread_local bool g_counting = false;
thread_local std::size_t g_allocations = 0;
}  // namespace

void* operator new(std::size_t size) {
  if (g_counting) ++g_allocations;
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace vz::app {
namespace {

using test::CmdFixture;
using vz::core::Json;

// The catalogue as the page knows it: kind and arguments in reading order. Argument codes:
// s text, b boolean, u unsigned, u32, {} object, [s] texts, look, pal, theme, q quality,
// pane, kind, dot, scr, cues, * any; a final ? marks an optional argument.
struct Row {
  const char* name;
  CommandKind kind;
  const char* args;
};
using enum CommandKind;
const Row kRows[] = {
    {"get_state", kSync, ""},
    {"set_slider", kSync, "id:s value:*? merge:b?"},
    {"apply_sliders_batch", kSync, "look:s sliders:{}"},
    {"apply_preset", kSync, "look:s preset:s"},
    {"reset_sliders", kSync, ""},
    {"undo", kSync, ""},
    {"redo", kSync, ""},
    {"new_look", kSync, "name:s"},
    {"apply_look", kSync, "id:s"},
    {"rename_look", kSync, "id:s name:s"},
    {"move_look", kSync, "id:s to:u"},
    {"delete_look", kSync, "id:s"},
    {"restore_look", kSync, "look:look at:u current:b"},
    {"finish_look_deletes", kSync, ""},
    {"set_theme", kSync, "theme:theme"},
    {"set_palette", kSync, "id:s"},
    {"save_palette", kSync, "palette:pal"},
    {"delete_palette", kSync, "id:s"},
    {"pick_screen_color", kAsync, ""},
    {"open_camera_settings", kSync, ""},
    {"open_mic_settings", kSync, ""},
    {"open_link", kSync, "which:s"},
    {"set_launch_at_login", kSync, "on:b"},
    {"set_early_updates", kSync, "on:b"},
    {"set_compact", kSync, "on:b"},
    {"quit_app", kSync, ""},
    {"refresh_cameras", kSync, ""},
    {"select_camera", kAsync, "id:s"},
    {"retry_camera", kAsync, ""},
    {"turn_on_camera", kSync, ""},
    {"set_enabled", kSync, "enabled:b"},
    {"set_eye_contact", kSync, "on:b"},
    {"set_improve", kSync, "on:b"},
    {"set_call_quality", kSync, "quality:q"},
    {"set_preview_active", kSync, "active:b"},
    {"refresh_microphones", kSync, ""},
    {"select_microphone", kSync, "id:s"},
    {"get_stats", kSync, ""},
    {"analyze_face", kAsync, "profile:s?"},
    {"preview_breakdown", kAsync, "sliders:{}"},
    {"preview_report", kSync, "text:s"},
    {"bench", kSync, ""},
    {"choose_voice", kSync, "id:s"},
    {"edit_voice", kSync, "edits:{} preset:s?"},
    {"nudge_voice", kSync, "id:s up:b"},
    {"voice_monitor", kSync, "on:b"},
    {"voice_analysis_watch", kSync, "on:b"},
    {"analyze_voice", kSync, "profile:s?"},
    {"voice_list", kAsync, "q:s about:s?"},
    {"voice_list_sample", kAsync, "id:s"},
    {"chat_get", kSync, "look:s"},
    {"chat_pick", kSync, "look:s i:u round:u32?"},
    {"chat_keep", kSync, "look:s i:u?"},
    {"chat_reset", kSync, "look:s"},
    {"chat_take", kSync, "look:s at:u"},
    {"chat_make", kSync, "look:s short:[s]?"},
    {"chat_copy", kSync, "look:s round:u32 i:u to:s?"},
    {"chat_voice_sample", kSync, "look:s round:u32 i:u"},
    {"chat_voice_pick", kSync, "look:s round:u32 i:u?"},
    {"chat_voice_create", kSync, "look:s round:u32 name:s"},
    {"chat_voice_cancel", kSync, "look:s round:u32"},
    {"chat_voice_samples", kAsync, "look:s round:u32?"},
    {"chat_voice_ready", kAsync, "look:s round:u32 id:s name:s"},
    {"chat_send", kAsync, "look:s words:s id:s? reference:s? traits:[s]?"},
    {"chat_retry", kAsync, "look:s id:s?"},
    {"chat_photo", kAsync, "look:s angle:s"},
    {"chat_pictures", kAsync, "look:s"},
    {"chat_refill", kAsync, "look:s"},
    {"chat_sides", kAsync, "look:s"},
    {"chat_resides", kAsync, "look:s"},
    {"capture_shots", kSync, "bins:[s]"},
    {"capture_for", kSync, "bins:[s]"},
    {"capture_cells", kSync, "cells:[s] fill:b?"},
    {"adhoc_start", kSync, ""},
    {"adhoc_dismiss", kSync, ""},
    {"onboard_go", kAsync, "pane:pane"},
    {"capture_start", kAsync, ""},
    {"capture_pause", kSync, ""},
    {"capture_cut", kSync, ""},
    {"capture_done", kAsync, ""},
    {"capture_stop", kAsync, ""},
    {"onboard_later", kAsync, ""},
    {"shot_begin", kSync, "name:s cues:cues?"},
    {"get_coach", kSync, ""},
    {"shot_summary", kSync, ""},
    {"shot_end", kSync, "keep:b next:u"},
    {"say", kSync, "text:s cue:b"},
    {"shutter", kSync, ""},
    {"get_gaps", kAsync, ""},
    {"fill_count", kAsync, ""},
    {"send_code", kAsync, "email:s"},
    {"sign_in", kAsync, "email:s code:s"},
    {"set_born", kAsync, "born:s"},
    {"sign_out", kSync, ""},
    {"look_record", kSync, "id:s?"},
    {"look_retry", kSync, "id:s?"},
    {"look_cancel", kAsync, "id:s?"},
    {"needs", kAsync, "kind:s regions:[s]? words:s?"},
    {"hair_redo", kSync, "short:[s]?"},
    {"hair_redo_cancel", kSync, ""},
    {"hair_record", kAsync, "mode:s"},
    {"hair_done", kAsync, ""},
    {"hair_cancel", kAsync, ""},
    {"hair_pick", kAsync, "choice:u?"},
    {"hair_more", kAsync, "i:u direction:s?"},
    {"hair_retry", kAsync, ""},
    {"approve_open", kAsync, "look:s"},
    {"approve_draw", kAsync, "look:s"},
    {"approve_redo", kAsync, "look:s k:u"},
    {"approve_fix", kAsync, "look:s k:u fix:s"},
    {"approve_swap", kAsync, "look:s k:u"},
    {"eyes_open", kSync, "after:b?"},
    {"eye_take_begin", kSync, ""},
    {"eye_take_mark", kSync, "kind:kind dot:dot? screen:scr? rewind:s?"},
    {"eye_take_end", kAsync, ""},
    {"eye_take_keep", kAsync, "keep:b"},
    {"eyes_done", kAsync, ""},
    {"get_places", kAsync, ""},
    {"delete_place", kAsync, "id:s"},
    {"current_place", kAsync, ""},
    {"get_calltime", kAsync, ""},
    {"get_recent_calls", kAsync, ""},
    {"delete_recordings", kAsync, ""},
};

struct ArgSpec {
  std::string key, type;
  bool optional = false;
};

std::vector<ArgSpec> specs(const Row& row) {
  std::vector<ArgSpec> out;
  std::istringstream in(row.args);
  std::string word;
  while (in >> word) {
    ArgSpec s;
    auto colon = word.find(':');
    s.key = word.substr(0, colon);
    s.type = word.substr(colon + 1);
    if (s.type.ends_with('?')) {
      s.optional = true;
      s.type.pop_back();
    }
    out.push_back(s);
  }
  return out;
}

Json sample(const std::string& type) {
  static const std::map<std::string, Json> kSamples = {
      {"s", "x"},
      {"b", true},
      {"u", 1},
      {"u32", 1},
      {"{}", Json::object()},
      {"[s]", Json::array({"a"})},
      {"look", Json::parse(R"({"id":"ab12","name":"A","values":{},"preset":null})")},
      {"pal", Json::parse(R"({"id":"","name":"N","accent":"#000000","from":"#000000","to":"#000000"})")},
      {"theme", "dark"},
      {"q", "low"},
      {"pane", "done"},
      {"kind", "wait"},
      {"dot", Json::parse("[[0,0],[1,1]]")},
      {"scr", Json::parse("[1,1]")},
      {"cues", Json::parse(R"([[1,"a"]])")},
      {"*", 1},
  };
  return kSamples.at(type);
}

TEST(Catalogue, KindsAndLengthsMatchThePageContract) {
  const auto& catalogue = command_catalogue();
  ASSERT_EQ(std::size(kRows), kCommandCount);
  int sync = 0, async = 0;
  std::map<std::size_t, int> per_length;
  for (std::size_t i = 0; i < kCommandCount; ++i) {
    SCOPED_TRACE(kRows[i].name);
    EXPECT_EQ(catalogue[i].name, kRows[i].name);
    EXPECT_EQ(catalogue[i].kind, kRows[i].kind);
    const CommandInfo* found = find_command(kRows[i].name);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found, &catalogue[i]);
    (catalogue[i].kind == CommandKind::kSync ? sync : async) += 1;
    ++per_length[catalogue[i].name.size()];
  }
  EXPECT_EQ(sync, 75);
  EXPECT_EQ(async, 48);
  std::map<std::size_t, int> expected = {{3, 1},   {4, 2},   {5, 2},   {7, 2},   {8, 7},  {9, 19},
                                         {10, 14}, {11, 16}, {12, 17}, {13, 14}, {14, 4}, {15, 3},
                                         {16, 4},  {17, 10}, {18, 2},  {19, 4},  {20, 2}};
  EXPECT_EQ(per_length, expected);
}

TEST(Catalogue, OtherNamesAreNotCommands) {
  for (std::string name :
       {std::string(), std::string("abcdef"), std::string(21, 'a'), std::string("get_statee_and_more_x"),
        std::string("Get_State"), std::string("set_sliderx"), std::string("undo\0", 5),
        // differs only between the first and the last eight bytes
        std::string("finish_lXok_deletes"), std::string("set_launch_at_lXgin")}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(find_command(name), nullptr);
  }
}

TEST(Catalogue, SelectionAllocatesNothing) {
  std::vector<std::string> names;
  for (const Row& row : kRows) names.emplace_back(row.name);
  names.emplace_back("Get_State");
  names.emplace_back("set_sliderx");
  std::size_t found = 0;
  g_allocations = 0;
  g_counting = true;
  for (const std::string& name : names) found += find_command(name) != nullptr;
  g_counting = false;
  EXPECT_EQ(found, kCommandCount);
  EXPECT_EQ(g_allocations, 0u);
}

struct DispatchFixture : CmdFixture {
  // Runs a command, answering any colour sampler it opens with "cancelled".
  Answer run_pumped(std::string_view name, Json args) {
    auto future = call(handle, name, std::move(args));
    while (future.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
      shell->queue.run_all();
      std::vector<std::function<void(std::optional<Rgb>)>> handlers;
      {
        std::lock_guard lock(picker->mutex);
        handlers.swap(picker->handlers);
      }
      for (auto& h : handlers) h(std::nullopt);
    }
    return future.get();
  }
};

TEST_F(DispatchFixture, EveryCommandReadsItsArgumentsByTheCatalogue) {
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.name);
    auto args = specs(row);
    std::string prefix = "invalid args `";
    if (args.empty()) {
      Answer plain = run_pumped(row.name, Json::object());
      Answer odd = run_pumped(row.name, Json::parse(R"({"id":5,"on":"x"})"));
      Answer scalar = run_pumped(row.name, Json(7));
      EXPECT_FALSE(odd.body.starts_with(prefix)) << odd.body;
      EXPECT_EQ(plain.ok, odd.ok);
      EXPECT_EQ(plain.ok, scalar.ok);
      continue;
    }
    Json valid = Json::object();
    for (const ArgSpec& a : args) valid[a.key] = sample(a.type);
    Answer ok = run_pumped(row.name, valid);
    EXPECT_FALSE(ok.body.starts_with(prefix)) << ok.body;
    for (const ArgSpec& a : args) {
      SCOPED_TRACE(a.key);
      Json with_null = valid;
      with_null[a.key] = nullptr;
      Answer nulled = run_pumped(row.name, with_null);
      if (a.optional) {
        Json without = valid;
        without.erase(a.key);
        Answer absent = run_pumped(row.name, without);
        EXPECT_EQ(nulled.ok, absent.ok);
        EXPECT_FALSE(nulled.body.starts_with(prefix)) << nulled.body;
        if (!nulled.ok) {
          EXPECT_EQ(nulled.body, absent.body);
        }
      } else if (a.type != "*") {
        EXPECT_FALSE(nulled.ok);
        // The quality is an untagged choice of a number or a word: null matches neither.
        std::string reason = a.type == "q" ? "data did not match any variant of untagged enum Raw"
                                           : "invalid type: null, expected ";
        EXPECT_TRUE(nulled.body.starts_with(prefix + a.key + "` for command `" + row.name + "`: " + reason))
            << nulled.body;
        Json without = valid;
        without.erase(a.key);
        EXPECT_EQ(run_pumped(row.name, without).body, prefix + a.key + "` for command `" + row.name + "`: command " +
                                                          row.name + " missing required key " + a.key);
      }
    }
  }
}

TEST_F(DispatchFixture, UnknownNamesAreLeftToTheShell) {
  for (std::string name : {std::string(), std::string("abcdef"), std::string(21, 'x'), std::string("Get_State"),
                           std::string("set_sliderx")}) {
    SCOPED_TRACE(name);
    Answer a = run(name);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.body, "Command " + name + " not found");
  }
  EXPECT_EQ(run("").body, "Command  not found");
  EXPECT_TRUE(run("get_state").ok);
}

TEST_F(DispatchFixture, GoldenArgumentErrors) {
  struct Case {
    const char* name;
    const char* args;
    const char* text;
  };
  const Case cases[] = {
      {"set_theme", "{}", "invalid args `theme` for command `set_theme`: command set_theme missing required key theme"},
      {"rename_look", R"({"id":5,"name":"x"})",
       "invalid args `id` for command `rename_look`: invalid type: integer `5`, expected a string"},
      {"set_call_quality", R"({"quality":"Medium"})",
       "invalid args `quality` for command `set_call_quality`: call quality Medium: a step 0-16 or "
       "low / medium / high"},
      {"set_call_quality", R"({"quality":true})",
       "invalid args `quality` for command `set_call_quality`: data did not match any variant of "
       "untagged enum Raw"},
      {"onboard_go", R"({"pane":"Done"})",
       "invalid args `pane` for command `onboard_go`: unknown variant `Done`, expected one of "
       "`capture`, `done`, `framing`, `look`, `narrow`"},
      {"set_theme", R"({"theme":"Dark"})",
       "invalid args `theme` for command `set_theme`: unknown variant `Dark`, expected one of "
       "`light`, `dark`, `system`"},
      {"save_palette", R"({"palette":{"id":"","accent":"#000000","from":"#000000","to":"#000000"}})",
       "invalid args `palette` for command `save_palette`: missing field `name`"},
      {"save_palette", R"({"palette":["a","b","c","d"]})",
       "invalid args `palette` for command `save_palette`: invalid length 4, expected struct "
       "Palette with 5 elements"},
      {"save_palette", R"({"palette":5})",
       "invalid args `palette` for command `save_palette`: invalid type: integer `5`, expected "
       "struct Palette"},
      {"move_look", R"({"id":"a","to":-1})",
       "invalid args `to` for command `move_look`: invalid value: integer `-1`, expected u64"},
      {"move_look", R"({"id":"a","to":1.5})",
       "invalid args `to` for command `move_look`: invalid type: floating point `1.5`, expected u64"},
      {"eye_take_mark", R"({"kind":5})",
       "invalid args `kind` for command `eye_take_mark`: invalid type: integer `5`, expected string "
       "or map"},
      {"chat_voice_cancel", R"({"look":"a","round":4294967296})",
       "invalid args `round` for command `chat_voice_cancel`: invalid value: integer `4294967296`, "
       "expected u32"},
      {"restore_look", R"({"look":{"id":"a"},"at":1,"current":true})",
       "invalid args `look` for command `restore_look`: missing field `name`"},
      {"capture_for", R"({"bins":"a"})",
       "invalid args `bins` for command `capture_for`: invalid type: string \"a\", expected a "
       "sequence"},
      {"apply_sliders_batch", R"({"look":"a","sliders":[]})",
       "invalid args `sliders` for command `apply_sliders_batch`: invalid type: sequence, expected "
       "a map"},
      {"set_compact", R"({"on":null})",
       "invalid args `on` for command `set_compact`: invalid type: null, expected a boolean"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.args);
    Answer a = run(c.name, Json::parse(c.args));
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.body, c.text);
  }
}

TEST_F(DispatchFixture, BytesPayloadFailsEveryArgument) {
  auto promise = std::make_shared<std::promise<Answer>>();
  auto future = promise->get_future();
  CommandCall c{"set_theme", Bytes{1, 2, 3}, ReplyHandle([promise](Answer a) { promise->set_value(std::move(a)); }),
                handle};
  ASSERT_TRUE(dispatch_command(std::move(c)));
  EXPECT_EQ(future.get().body,
            "invalid args `theme` for command `set_theme`: command set_theme expected a value for "
            "key theme but the IPC call used a bytes payload");
}

TEST_F(DispatchFixture, StateGoesToTheShellBeforeTheAnswerWithTheSameBytes) {
  Answer a = run_logged("set_theme", Json::parse(R"({"theme":"dark"})"));
  ASSERT_TRUE(a.ok) << a.body;
  std::lock_guard lock(shell->mutex);
  ASSERT_EQ(shell->events.size(), 2u);
  EXPECT_EQ(shell->events[0].first, "state");
  EXPECT_EQ(shell->events[1].first, "answer");
  EXPECT_EQ(shell->events[0].second, shell->events[1].second);
}

TEST_F(DispatchFixture, AMenuFailureAfterTheEmitIsTheAnswerAndTheChangeStays) {
  shell->menu_error = "the tray is gone";
  Answer a = run_logged("set_theme", Json::parse(R"({"theme":"light"})"));
  EXPECT_EQ(a, (Answer{false, "the tray is gone"}));
  EXPECT_EQ(state().settings.theme, Theme::kLight);
  std::lock_guard lock(shell->mutex);
  ASSERT_EQ(shell->events.size(), 2u);
  EXPECT_EQ(shell->events[0].first, "state");
}

TEST_F(DispatchFixture, GetStateEmitsAndSavesNothing) {
  Answer a = run("get_state");
  ASSERT_TRUE(a.ok);
  EXPECT_EQ(events(), 0u);
  handle->app->store->flush();
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "settings.json"));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "looks.json"));
  auto parsed = vz::core::parse_json(a.body);
  ASSERT_TRUE(parsed);
  EXPECT_EQ((*parsed)["lookId"], "default");
}

TEST_F(DispatchFixture, APoisonedAppStopsStateCommandsOnly) {
  poison(handle->app->state);
  const std::string text = "poisoned lock: another task failed inside";
  EXPECT_EQ(run("get_state").body, text);
  EXPECT_EQ(run("set_theme", Json::parse(R"({"theme":"dark"})")).body, text);
  EXPECT_EQ(run("set_slider", Json::parse(R"({"id":"light.warmth","value":3})")).body, text);
  EXPECT_EQ(run("undo").body, text);
  EXPECT_EQ(events(), 0u);
  Answer link = run("open_link", Json::parse(R"({"which":"calls"})"));
  EXPECT_TRUE(link.ok) << link.body;
  Answer finish = run("finish_look_deletes");
  EXPECT_TRUE(finish.ok) << finish.body;
  EXPECT_EQ(finish.body, "null");
}

TEST_F(DispatchFixture, TwoPickersAnswerInEitherOrder) {
  // Each call runs as its own task, so the second is made only once the first one's sampler is
  // up: then handlers[0] belongs to the first call and handlers[1] to the second.
  auto wait_for_samplers = [&](std::size_t count) {
    for (;;) {
      shell->queue.run_all();
      std::lock_guard lock(picker->mutex);
      if (picker->handlers.size() == count) return;
    }
  };
  auto first = call(handle, "pick_screen_color");
  wait_for_samplers(1);
  auto second = call(handle, "pick_screen_color");
  wait_for_samplers(2);
  picker->handlers[1](Rgb{1.0, 0.5, 0.0});
  EXPECT_EQ(second.get(), (Answer{true, "\"#ff8000\""}));
  EXPECT_NE(first.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  picker->handlers[0](std::nullopt);
  picker->handlers[0](Rgb{0, 0, 0});  // later calls of the handler are ignored
  EXPECT_EQ(first.get(), (Answer{true, "null"}));
}

TEST_F(DispatchFixture, ADroppedSamplerAnswersNull) {
  auto answer = call(handle, "pick_screen_color");
  for (;;) {
    shell->queue.run_all();
    std::lock_guard lock(picker->mutex);
    if (picker->handlers.size() == 1) break;
  }
  {
    std::lock_guard lock(picker->mutex);
    picker->handlers.clear();
  }
  EXPECT_EQ(answer.get(), (Answer{true, "null"}));
}

TEST(ReplyHandle, AnUnansweredHandleAnswersAnInternalError) {
  std::optional<Answer> got;
  {
    ReplyHandle reply([&](Answer a) { got = std::move(a); });
  }
  ASSERT_TRUE(got);
  EXPECT_FALSE(got->ok);
  EXPECT_EQ(got->body, "internal error: the command ended without an answer");
  std::optional<Answer> released;
  {
    ReplyHandle reply([&](Answer a) { released = std::move(a); });
    reply.release();
  }
  EXPECT_FALSE(released);
}

}  // namespace
}  // namespace vz::app
