// The call log: reading calls.json strictly, closing the open call, the 500 cap, the file's exact
// bytes, and the first use in a run closing what the previous run left open.
#include "vz/app/calls/calls.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>

#include "vz/app/state/store.h"
#include "vz/test/temp_dir.h"

namespace vz::app {
namespace {
namespace fs = std::filesystem;

void write(const fs::path& file, const std::string& text) { std::ofstream(file, std::ios::binary) << text; }
std::string read(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}
std::string call_text(const std::string& id, double seconds) {
  return R"({"id":")" + id + R"(","started_at":1.5,"seconds":)" + std::to_string(seconds) +
         R"(,"look_seconds":0,"hair_seconds":0})";
}

class CallLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    StoreOptions options;
    options.quiet_period = std::chrono::hours(1);  // only flush() writes
    store = Store::create(dir.path(), options);
    call_log().store.reset();
  }
  void TearDown() override { call_log().store.reset(); }

  // The first use in a run; the written file, if any, after a flush.
  CallStore first_use() {
    CallStore copy;
    {
      auto log = use_call_log(store.get());
      copy = *log;
    }
    store->flush();
    return copy;
  }

  vz::test::TempDir dir;
  std::shared_ptr<Store> store;
};

TEST_F(CallLogTest, FirstUseReadsTheFileAndClosesTheCallLeftOpen) {
  struct Case {
    const char* name;
    std::optional<std::string> file;  // none: no calls.json
    std::size_t done;
    bool saved;       // the first use wrote the file
    std::string log;  // expected stderr
  };
  const std::string ignoring = "Vesmor: ignoring calls.json, it doesn't parse: ";
  const Case cases[] = {
      {"no file", std::nullopt, 0, false, ""},
      {"empty object", "{}", 0, false, ""},
      {"open 19.9 s", R"({"open":)" + call_text("c1", 19.9) + "}", 0, true, ""},
      {"open 20.0 s", R"({"open":)" + call_text("c1", 20.0) + "}", 1, true, ""},
      {"integers read as numbers",
       R"({"open":null,"done":[{"id":"c1","started_at":1,"seconds":30,"look_seconds":0,"hair_seconds":0}],"x":1})", 1,
       false, ""},
      {"no hair_seconds", R"({"done":[{"id":"c1","started_at":1,"seconds":30,"look_seconds":0}]})", 0, false,
       ignoring + "missing field `hair_seconds`\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    fs::remove(dir.path() / "calls.json");
    fs::remove(dir.path() / "calls.json.rejected");
    if (c.file) write(dir.path() / "calls.json", *c.file);
    testing::internal::CaptureStderr();
    const CallStore got = first_use();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.log);
    EXPECT_FALSE(got.open);
    EXPECT_EQ(got.done.size(), c.done);
    if (c.saved) {
      const auto saved = parse_calls(read(dir.path() / "calls.json"));
      ASSERT_TRUE(saved) << saved.error();
      EXPECT_FALSE(saved->open) << "saved with \"open\": null";
      EXPECT_EQ(saved->done.size(), c.done);
    }
  }
  // The refused file was put aside, not left for the next save to overwrite.
  EXPECT_FALSE(fs::exists(dir.path() / "calls.json"));
  EXPECT_TRUE(fs::exists(dir.path() / "calls.json.rejected"));
}

TEST_F(CallLogTest, StrictReadingRefusesWholeFiles) {
  const std::string good = call_text("c1", 30);
  const std::vector<std::string> refused = {
      R"({"done":[)" + good + "]} x",  // trailing text
      R"({"open":null,"open":null})",  // repeated key
      R"({"done":[{"id":"c1","id":"c2","started_at":1,"seconds":30,"look_seconds":0,"hair_seconds":0}]})",
      R"({"done":[{"id":1,"started_at":1,"seconds":30,"look_seconds":0,"hair_seconds":0}]})",
      R"({"done":[{"id":"c","started_at":"1","seconds":30,"look_seconds":0,"hair_seconds":0}]})",
      R"({"done":{}})",
      R"([])",
  };
  for (const auto& text : refused) EXPECT_FALSE(parse_calls(text)) << text;
  EXPECT_TRUE(parse_calls(R"({"done":[)" + good + "]} \n"));
}

TEST_F(CallLogTest, ClosingKeepsTwentySecondsAndTheNewest500) {
  CallStore store;
  EXPECT_FALSE(store.end_open_call()) << "no open call";
  for (int i = 0; i < 500; ++i) store.done.push_back(Call{"c" + std::to_string(i), 1.0, 30.0, 0, 0});
  store.open = Call{"new", 2.0, 25.0, 0, 0};
  EXPECT_TRUE(store.end_open_call());
  ASSERT_EQ(store.done.size(), 500u);
  EXPECT_EQ(store.done.front().id, "c1");
  EXPECT_EQ(store.done.back().id, "new");
  store.open = Call{"nan", 2.0, std::nan(""), 0, 0};
  EXPECT_TRUE(store.end_open_call());
  EXPECT_EQ(store.done.back().id, "new") << "a NaN duration is not 20 s";
}

TEST_F(CallLogTest, FileBytesListOpenThenDoneWithKeysInOrder) {
  CallStore store;
  store.open = Call{"c3", 1700000100.25, 12.5, 0, 3};
  store.done = {Call{"c1", 1700000000, 20, 20, 0}, Call{"c2", 1.5, std::numeric_limits<double>::infinity(), 0.1, 0}};
  EXPECT_EQ(calls_json(store), R"({
  "open": {
    "id": "c3",
    "started_at": 1700000100.25,
    "seconds": 12.5,
    "look_seconds": 0.0,
    "hair_seconds": 3.0
  },
  "done": [
    {
      "id": "c1",
      "started_at": 1700000000.0,
      "seconds": 20.0,
      "look_seconds": 20.0,
      "hair_seconds": 0.0
    },
    {
      "id": "c2",
      "started_at": 1.5,
      "seconds": null,
      "look_seconds": 0.1,
      "hair_seconds": 0.0
    }
  ]
})");
  EXPECT_EQ(calls_json(CallStore{}), "{\n  \"open\": null,\n  \"done\": []\n}");
}

}  // namespace
}  // namespace vz::app
