// upload.json: its exact text, what the reader refuses, and the test of a begun upload.
#include "vz/collect/upload/upload_progress.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "vz/test/temp_dir.h"

namespace {

using vz::collect::Progress;
namespace fs = std::filesystem;

void write(const fs::path& file, const std::string& text) { std::ofstream(file) << text; }

Progress slot_record() {
  Progress p =
      Progress::from_slot(vz::collect::UploadSlot{"up-7",
                                                  "https://s/main?X-Amz-Date=1",
                                                  {{"windows.json", "https://s/w"}, {"clips/01.mp4", "https://s/c"}},
                                                  {{"clips/01.mp4", {"https://s/p0", "https://s/p1"}}},
                                                  1000});
  return p;
}

TEST(ProgressFile, FreshAndSlotRecordsAreWrittenInTheirExactForm) {
  EXPECT_EQ(Progress{}.text(),
            "{\n  \"upload_id\": null,\n  \"put_url\": null,\n  \"put_done\": false,\n  \"put_urls\": {},\n"
            "  \"files_done\": [],\n  \"put_parts\": {},\n  \"part_bytes\": 0,\n  \"parts_done\": {},\n"
            "  \"v\": 0,\n  \"done\": false,\n  \"job_id\": null\n}");
  Progress p = slot_record();
  p.parts_done["clips/01.mp4"] = 1;
  p.files_done = {"windows.json"};
  EXPECT_EQ(
      p.text(),
      "{\n  \"upload_id\": \"up-7\",\n  \"put_url\": \"https://s/main?X-Amz-Date=1\",\n  \"put_done\": false,\n"
      "  \"put_urls\": {\n    \"clips/01.mp4\": \"https://s/c\",\n    \"windows.json\": \"https://s/w\"\n  },\n"
      "  \"files_done\": [\n    \"windows.json\"\n  ],\n"
      "  \"put_parts\": {\n    \"clips/01.mp4\": [\n      \"https://s/p0\",\n      \"https://s/p1\"\n    ]\n  },\n"
      "  \"part_bytes\": 1000,\n  \"parts_done\": {\n    \"clips/01.mp4\": 1\n  },\n  \"v\": 1,\n"
      "  \"done\": false,\n  \"job_id\": null\n}");
  p.rejected = "too dark";
  const std::string text = p.text();
  EXPECT_NE(text.find("\"v\": 1,\n  \"rejected\": \"too dark\",\n  \"done\": false"), std::string::npos) << text;
  ASSERT_TRUE(Progress::parse(text));
  EXPECT_EQ(*Progress::parse(text), p);
}

TEST(ProgressFile, ReaderRefusesWhatIsNotAProgressRecord) {
  struct Case {
    const char* what;
    const char* text;
    bool ok;
  };
  const Case cases[] = {
      {"the two required keys", R"({"put_done": true, "done": false})", true},
      {"unknown keys skipped", R"({"put_done": true, "done": false, "later": [1]})", true},
      {"no put_done", R"({"done": false})", false},
      {"no done", R"({"put_done": false})", false},
      {"a key twice", R"({"put_done": true, "done": false, "done": true})", false},
      {"a wrong type", R"({"put_done": true, "done": false, "v": "1"})", false},
      {"a negative count", R"({"put_done": true, "done": false, "parts_done": {"a": -1}})", false},
      {"a piece link not text", R"({"put_done": true, "done": false, "put_parts": {"a": [1]}})", false},
      {"not an object", R"([true, false])", false},
      {"not JSON", "{", false},
  };
  for (const Case& c : cases) EXPECT_EQ(Progress::parse(c.text).has_value(), c.ok) << c.what;
}

TEST(ProgressFile, HasUploadOnlyWithASlotAndABrokenFileIsKeptAsideOnSave) {
  vz::test::TempDir dir;
  EXPECT_FALSE(Progress::has_upload(dir.path()));
  ASSERT_TRUE(Progress{}.save(dir.path()));
  EXPECT_FALSE(Progress::has_upload(dir.path()));
  ASSERT_TRUE(slot_record().save(dir.path()));
  EXPECT_TRUE(Progress::has_upload(dir.path()));
  EXPECT_EQ(fs::status(dir.path() / "upload.json").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);

  write(dir.path() / "upload.json", R"({"upload_id": "up-1", "done": false})");
  EXPECT_FALSE(Progress::has_upload(dir.path())) << "without put_done the file is no progress";
  EXPECT_FALSE(Progress::load(dir.path()));
  ASSERT_TRUE(Progress{}.save(dir.path()));
  EXPECT_EQ(vz::test::read_text(dir.path() / "upload.json.rejected"), R"({"upload_id": "up-1", "done": false})");
  EXPECT_EQ(Progress::load(dir.path()), Progress{});
}

}  // namespace
