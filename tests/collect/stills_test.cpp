// The still store's list and skipped names: what loading keeps, and the file saving writes.
#include <gtest/gtest.h>

#include "vz/collect/stills.h"
#include "vz/test/temp_dir.h"

using namespace vz::collect;
using vz::test::write_text;
namespace fs = std::filesystem;

namespace {

class StillsTest : public ::testing::Test {
 protected:
  fs::path root() const { return dir_.path(); }
  void picture(const std::string& name) { write_text(root() / "stills" / (name + ".jpg"), "jpeg"); }
  std::vector<std::string> loaded_names() const {
    std::vector<std::string> names;
    for (const Still& still : Stills::load(root())) names.push_back(still.name);
    return names;
  }
  vz::test::TempDir dir_;
};

TEST_F(StillsTest, LoadKeepsFileOrderAndOnlyStillsWithAPictureThatArentSkipped) {
  for (const char* name : {"z", "a", "skipped"}) picture(name);
  fs::create_directories(root() / "stills" / "folder.jpg");
  fs::create_symlink(root() / "stills" / "a.jpg", root() / "stills" / "linked.jpg");
  write_text(root() / "stills" / "stills.json",
             R"([{"name":"z","light":"even","at":1,"unknown":true},{"name":"nopicture","light":"even","at":2},)"
             R"({"name":"a","cells":["front","up"],"light":"behind","place":"den","at":3,"framed":true},)"
             R"({"name":"skipped","light":"even","at":4},{"name":"folder","light":"even","at":5},)"
             R"({"name":"linked","light":"even","place":null,"at":6},{"name":"../stills/a","light":"even","at":7}])");
  write_text(root() / "stills" / "skipped.json", R"(["skipped","other"])");
  const auto stills = Stills::load(root());
  ASSERT_EQ(stills.size(), 3u);
  EXPECT_EQ(stills[0], (Still{"z", {}, "even", std::nullopt, 1, false}));
  EXPECT_EQ(stills[1], (Still{"a", {"front", "up"}, "behind", "den", 3, true}));
  EXPECT_EQ(stills[2], (Still{"linked", {}, "even", std::nullopt, 6, false}));
}

TEST_F(StillsTest, AnyFaultInTheListGivesAnEmptyList) {
  picture("a");
  const std::string rows[] = {
      "",
      "{}",
      R"([{"name":"a","light":"even","at":1}] x)",
      R"([{"name":"a","light":"even"}])",                 // at is required
      R"([{"light":"even","at":1}])",                     // so is name
      R"([{"name":"a","at":1}])",                         // and light
      R"([{"name":"a","light":"even","at":-1}])",
      R"([{"name":"a","light":"even","at":1.5}])",
      R"([{"name":"a","light":"even","at":1,"at":2}])",
      R"([{"name":"a","light":"even","at":1,"cells":null}])",
      R"([{"name":"a","light":"even","at":1}, 5])",
  };
  EXPECT_TRUE(Stills::load(root()).empty());   // no file
  for (const std::string& text : rows) {
    SCOPED_TRACE(text);
    write_text(root() / "stills" / "stills.json", text);
    EXPECT_TRUE(loaded_names().empty());
  }
}

TEST_F(StillsTest, SaveWritesThePrettyListThatLoadReadsBack) {
  const std::vector<Still> stills = {{"s1", {"front"}, "even", "den", 17, true}, {"s2", {}, "dark_room", std::nullopt, 0, false}};
  const auto text = Stills::save(stills);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text,
            "[\n  {\n    \"name\": \"s1\",\n    \"cells\": [\n      \"front\"\n    ],\n    \"light\": \"even\",\n"
            "    \"place\": \"den\",\n    \"at\": 17,\n    \"framed\": true\n  },\n  {\n    \"name\": \"s2\",\n"
            "    \"cells\": [],\n    \"light\": \"dark_room\",\n    \"at\": 0,\n    \"framed\": false\n  }\n]");
  EXPECT_EQ(Stills::save({}).value(), "[]");
  EXPECT_FALSE(Stills::save(std::vector<Still>{{"bad\xff", {}, "even", std::nullopt, 0, false}}));

  write_text(root() / "stills" / "stills.json", *text);
  picture("s1");
  picture("s2");
  EXPECT_EQ(Stills::load(root()), stills);
}

TEST_F(StillsTest, SkippedNamesOrNothing) {
  EXPECT_TRUE(load_skipped(root()).empty());
  const std::pair<std::string, std::vector<std::string>> rows[] = {
      {R"(["b","a"])", {"b", "a"}}, {"[]", {}}, {R"(["a",1])", {}}, {R"({"a":1})", {}}, {"[", {}},
  };
  for (const auto& [text, names] : rows) {
    SCOPED_TRACE(text);
    write_text(root() / "stills" / "skipped.json", text);
    EXPECT_EQ(load_skipped(root()), names);
  }
}

}  // namespace
