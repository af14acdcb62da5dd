#include "vz/app/language.h"

#include <gtest/gtest.h>

#include <set>

#include "vz/app/catalogues.h"

namespace vz::app {
namespace {

using vz::core::FluentArgs;

TEST(PickLanguage, Table) {
  struct Row {
    std::vector<std::string> preferred;
    const char* tag;
  };
  const std::vector<Row> rows = {
      {{"zh-Hans-CN", "ko-KR"}, "ko"},
      {{"zh-Hant-TW"}, "zh-TW"},
      {{"zh_HK"}, "zh-TW"},
      {{"zh-Hant"}, "zh-TW"},
      {{"zh_MO"}, "zh-TW"},
      {{"de-DE"}, "en"},
      {{}, "en"},
      {{"pt-BR", "ja-JP"}, "ja"},
      {{"ja_JP"}, "ja"},
      {{"EN_gb", "ja"}, "en"},
      {{"jpn", "ko"}, "ko"},
      {{"zh_CN", "zh"}, "en"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.preferred));
    EXPECT_EQ(pick_language(row.preferred), row.tag);
  }
}

TEST(PreferredLanguages, ReadTheLocaleVariablesInOrder) {
  struct Saved {
    const char* name;
    std::optional<std::string> value;
  };
  std::vector<Saved> saved;
  for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    saved.push_back({name, value ? std::optional<std::string>(value) : std::nullopt});
  }
  setenv("LANGUAGE", "C:ko_KR.UTF-8@euro:", 1);
  setenv("LC_ALL", "POSIX", 1);
  unsetenv("LC_MESSAGES");
  setenv("LANG", "ja_JP.UTF-8", 1);
  EXPECT_EQ(preferred_languages(), (std::vector<std::string>{"ko_KR", "ja_JP"}));
  for (const Saved& s : saved) {
    if (s.value) {
      setenv(s.name, s.value->c_str(), 1);
    } else {
      unsetenv(s.name);
    }
  }
}

std::set<std::string> ids_of(std::string_view lang) {
  std::set<std::string> ids;
  auto bundle = build_bundle(lang);
  for (const CatalogueFile& file : catalogue_files()) {
    if (file.lang != lang) continue;
    for (const auto& line : std::vector<std::string_view>{file.text}) {
      std::size_t at = 0;
      while (at < line.size()) {
        std::size_t end = line.find('\n', at);
        std::string_view row = line.substr(at, end == line.npos ? line.npos : end - at);
        std::size_t eq = row.find(" =");
        if (!row.empty() && row[0] != ' ' && row[0] != '#' && eq != row.npos) {
          ids.emplace(row.substr(0, eq));
        }
        if (end == line.npos) break;
        at = end + 1;
      }
    }
  }
  return ids;
}

TEST(Catalogues, EveryLanguageDefinesTheSameIdsAndParsesCleanly) {
  ::testing::internal::CaptureStderr();
  std::set<std::string> english = ids_of("en");
  for (const char* lang : {"ja", "ko", "zh-TW"}) {
    SCOPED_TRACE(lang);
    EXPECT_EQ(ids_of(lang), english);
    auto bundle = build_bundle(lang);
    for (const std::string& id : english) EXPECT_TRUE(bundle->has_message(id)) << id;
  }
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(build_bundle("ja")->format("app-look-default", {}), "デフォルト");
}

TEST(Formatting, ChainsAndArguments) {
  auto english = build_catalog("en");
  auto japanese = build_catalog("ja");
  EXPECT_EQ(english->format("chat-more-minutes", FluentArgs{{"m", 1.0}}),
            "About a minute more will do it.");
  EXPECT_EQ(english->format("chat-more-minutes", FluentArgs{{"m", 3.0}}),
            "About 3 more minutes will do it.");
  EXPECT_EQ(english->format("cloud-job-too-short", FluentArgs{{"seconds", 7.5}}),
            "The recording was too short. Please record at least 7.5 seconds of yourself on camera.");
  EXPECT_EQ(english->format("app-look-new", FluentArgs{{"n", 12.0}}), "Look 12");
  EXPECT_EQ(english->format("no-such-id"), "no-such-id");
  EXPECT_EQ(japanese->format("chat-more-minutes", FluentArgs{{"m", 1.0}}), "あと約 1 分で完了します。");
  EXPECT_EQ(japanese->format("app-look-default"), "デフォルト");
  // A message only English has falls back to it.
  auto partial = std::make_shared<vz::core::FluentBundle>("ja");
  (void)partial->add_resource(vz::core::FluentResource::parse("menu-quit = 終了\n"));
  vz::core::Catalog chain({partial, build_bundle("en")});
  EXPECT_EQ(chain.format("menu-quit"), "終了");
  EXPECT_EQ(chain.format("menu-open"), "Open Vesmor");
}

TEST(DefaultLookNames, OneForEveryLanguage) {
  EXPECT_EQ(default_look_names(),
            (std::vector<std::string>{"Default", "デフォルト", "預設", "기본값"}));
}

TEST(RecogniseCloudSentence, Table) {
  auto english = build_catalog("en");
  vz::core::set_catalog(english);
  struct Row {
    std::string sentence;
    std::string text;
  };
  const std::vector<Row> rows = {
      {"", ""},
      {"Stopped.", "Stopped."},
      {"stopped.", "stopped."},
      {"vesmor is busy right now. Please try again in a little while.",
       "Vesmor is busy right now. Please try again in a little while."},
      {"vesmor is for people 18 and over.", "Vesmor is for people 18 and over."},
      {"The recording was too short. Please record at least 30 seconds of yourself on camera.",
       "The recording was too short. Please record at least 30 seconds of yourself on camera."},
      {"The recording was too short. Please record at least thirty seconds of yourself on camera.",
       "The recording was too short. Please record at least thirty seconds of yourself on camera."},
      {"The recording was too short. Please record at least inf seconds of yourself on camera.",
       "The recording was too short. Please record at least inf seconds of yourself on camera."},
      {"Something else entirely.", "Something else entirely."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.sentence);
    EXPECT_EQ(recognise_cloud_sentence(row.sentence), row.text);
  }
  vz::core::set_catalog(build_catalog("ja"));
  EXPECT_EQ(recognise_cloud_sentence("Stopped."), "停止しました。");
  EXPECT_EQ(
      recognise_cloud_sentence(
          "The recording was too short. Please record at least 7.5 seconds of yourself on camera."),
      "録画が短すぎました。カメラに映った自分を少なくとも 7.5 秒録画してください。");
  EXPECT_EQ(collect_translate_hook("collect-said", {{"text", "Stopped."}}), "停止しました。");
  EXPECT_EQ(collect_translate_hook("collect-said", {}), std::nullopt);
  EXPECT_EQ(collect_translate_hook("no-such-id", {}), std::nullopt);
  EXPECT_EQ(collect_translate_hook("menu-quit", {}), "Vesmor を終了");
  vz::core::set_catalog(nullptr);
}

TEST(BuildBundle, AnUnknownTagGivesEnglish) {
  EXPECT_EQ(build_bundle("de")->locale(), "en");
}

}  // namespace
}  // namespace vz::app
