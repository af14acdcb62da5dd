#include "vz/app/state/language.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <set>
#include <string>
#include <utility>

#include "vz/app/state/catalogues.h"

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

// The ids of one catalogue file, or of all three files of a language when `name` is empty.
std::set<std::string> ids_of(std::string_view lang, std::string_view name = {}) {
  std::set<std::string> ids;
  for (const CatalogueFile& file : catalogue_files()) {
    if (file.lang != lang || (!name.empty() && file.name != name)) continue;
    std::string_view text = file.text;
    std::size_t at = 0;
    while (at < text.size()) {
      std::size_t end = text.find('\n', at);
      std::string_view row = text.substr(at, end == text.npos ? text.npos : end - at);
      std::size_t eq = row.find(" =");
      if (!row.empty() && row[0] != ' ' && row[0] != '#' && eq != row.npos) {
        ids.emplace(row.substr(0, eq));
      }
      if (end == text.npos) break;
      at = end + 1;
    }
  }
  return ids;
}

// Every id the program formats, by the file that carries it.
const std::vector<std::string> kMenuIds = {
    "menu-pause", "menu-resume", "menu-open", "menu-settings", "menu-restart", "menu-quit",
};
const std::vector<std::string> kBackendIds = {
    "app-look-new",
    "app-look-default",
    "app-link-refused",
    "engine-no-frames",
    "engine-no-output",
    "engine-driver-stopped",
    "clips-rec-busy",
    "clips-rec-nothing",
    "place-delete-busy",
    "place-delete-failed",
    "mic-install-prompt",
    "mic-update-prompt",
    "chat-too-many-words",
    "chat-keep-first",
    "chat-discarded",
    "chat-didnt-come-again",
    "chat-those-didnt-come",
    "chat-one-didnt-come",
    "chat-couldnt-keep-pictures",
    "chat-couldnt-keep-picture",
    "chat-picture-gone",
    "chat-words-gone",
    "chat-picture-gone-again",
    "chat-nothing-to-keep",
    "chat-gone-on",
    "chat-nothing-to-make",
    "chat-done",
    "chat-default-fixed",
    "chat-no-face",
    "chat-no-angle",
    "chat-off",
    "chat-cap",
    "chat-slow",
    "chat-not-right",
    "chat-key-refused",
    "chat-key-no-credit",
    "chat-openrouter-busy",
    "chat-openrouter-busy-status",
    "chat-openrouter-no",
    "chat-no-reason",
    "chat-didnt-come",
    "chat-no-picture",
    "chat-picture-decode",
    "chat-picture-download",
    "chat-wouldnt-make",
    "chat-couldnt-make",
    "chat-look-changed",
    "chat-moments-gone",
    "chat-that-one-gone",
    "chat-no-other-moments",
    "chat-couldnt-keep-moment",
    "chat-not-in-yet",
    "chat-say-whats-wrong",
    "chat-more-minutes",
    "chat-few-clear-moments",
    "chat-not-enough-on-camera",
    "chat-sending-failed",
    "chat-ready-no-download",
    "chat-no-download",
    "chat-making-failed",
    "chat-live-title",
    "chat-live-body",
    "chat-no-load",
    "chat-load-again",
    "chat-job-lost",
    "chat-busy",
    "chat-couldnt-stop",
    "chat-recording-running",
    "chat-picture-only",
    "chat-reference-bad",
    "chat-voice-reply",
    "hair-didnt-load",
    "hair-unusable",
    "hair-unusable-again",
    "hair-call-short",
    "hair-live-title",
    "hair-live-body",
    "hair-load-failed",
    "hair-not-downloaded",
    "hair-download-failed",
    "hair-failed",
    "hair-not-sent",
    "hair-retry-failed",
    "collect-offline",
    "collect-local-service-down",
    "collect-answer-odd",
    "collect-service-failed",
    "collect-send-retrying",
    "collect-signed-out",
    "collect-full",
    "collect-month-used",
    "collect-too-long",
    "collect-not-taken",
    "collect-email-wrong",
    "collect-code-tries",
    "collect-code-expired",
    "collect-code-wrong",
    "collect-offline-check",
    "collect-too-many",
    "collect-sign-in-failed",
    "collect-check-failed",
    "collect-unusable-untracked",
    "collect-unusable-short",
    "collect-unusable-unclear",
    "cloud-job-too-short",
    "cloud-job-no-face",
    "cloud-job-no-uploads",
    "cloud-job-incomplete",
    "cloud-job-no-gpu",
    "cloud-job-deleted",
    "cloud-job-cancelled",
    "cloud-job-budget",
    "cloud-job-internal",
    "cloud-job-off-target",
    "cloud-job-few-windows",
    "cloud-job-off",
    "cloud-under-18",
    "cloud-not-a-date",
    "cloud-signed-out",
    "cloud-offline-minute",
    "cloud-save-failed",
    "cloud-no-new-hair",
    "cloud-picture-used",
    "cloud-picture-gone",
    "cloud-no-picture",
    "cloud-looks-month",
    "cloud-look-busy",
    "cloud-more-clips",
    "cloud-hair-busy",
    "cloud-no-looks-month",
    "cloud-mac-unknown",
    "cloud-too-slow",
    "cloud-unreachable",
    "cloud-no-camera",
    "cloud-camera-off",
    "cloud-stopped-disk",
    "cloud-stopped-backlog",
    "cloud-stopped-encoder",
    "cloud-stopped-time",
    "voice-still-making",
    "voice-gone",
    "voice-not-yet",
    "voice-sample-gone",
    "voice-already-made",
    "voice-pick-first",
    "voice-samples-didnt-come",
    "voice-busy",
    "voice-cloud-failed",
    "cloud-job-voice",
    "voice-cant-download-here",
};
const std::vector<std::string> kOnboardIds = {
    "onboard-label",
    "onboard-saved-local",
    "onboard-waiting-face",
    "onboard-coach-chin",
    "onboard-resume",
    "onboard-intro-gaps",
    "onboard-intro",
    "onboard-volume",
    "onboard-start",
    "onboard-proceed",
    "onboard-not-now",
    "onboard-stop",
    "onboard-go-on",
    "onboard-once-more",
    "onboard-again-face",
    "onboard-again-frontal",
    "onboard-again-yaw",
    "onboard-again-turn",
    "onboard-again-down",
    "onboard-again-lean",
    "onboard-again-way",
    "onboard-again-far",
    "onboard-coach-lost",
    "onboard-say-lost",
    "onboard-coach-closer",
    "onboard-say-closer",
    "onboard-coach-back",
    "onboard-say-back",
    "onboard-say-further",
    "onboard-say-too-far",
    "onboard-say-other-way",
    "onboard-say-hold",
    "onboard-say-good",
    "onboard-say-screen",
    "onboard-coach-light",
    "onboard-held-camera",
    "onboard-held-noface",
    "onboard-held-chin",
    "onboard-held-paused",
    "onboard-thanks",
    "onboard-next-face",
    "onboard-next-look",
    "onboard-err-running",
    "onboard-err-saving-off",
    "onboard-err-mic-off",
    "onboard-err-nothing",
    "onboard-err-stopped",
    "onboard-err-stopped-rest",
    "onboard-err-start",
    "onboard-err-check",
    "onboard-err-redo",
    "onboard-fill-intro",
    "onboard-fill-wait",
    "onboard-fill-done",
    "onboard-fill-short",
    "onboard-fill-hands",
    "onboard-fill-finish",
    "onboard-again-eyes-open",
    "onboard-again-eyes-camera",
    "onboard-again-eyes-turn-camera",
    "onboard-again-eyes-dot",
    "onboard-again-eyes-still",
    "onboard-again-eyes-way",
    "onboard-again-eyes-more",
    "onboard-again-eyes-far",
    "onboard-say-eyes-face",
    "onboard-say-eyes-still",
    "onboard-eyes-intro",
    "onboard-eyes-volume",
    "onboard-eyes-later",
    "onboard-eyes-next",
};

// The guided recording's shots and how many cues each has: every shot has an instruction and
// its cues counted from 0 in onboard.ftl.
const std::vector<std::pair<std::string, int>> kShotCues = {
    {"still", 1},         {"neutral_talk", 4}, {"expressions", 7}, {"head_turns_slow", 10}, {"head_fast", 8},
    {"hands_head", 8},    {"look_down", 3},    {"distance", 5},    {"objects", 3},          {"free_talk", 2},
    {"light_backlit", 3}, {"fill_front", 2},   {"fill_turns", 8},  {"fill_eyes", 11},
};

TEST(Catalogues, EachFileHoldsExactlyTheIdsTheProgramFormats) {
  std::set<std::string> onboard(kOnboardIds.begin(), kOnboardIds.end());
  for (const auto& [shot, cues] : kShotCues) {
    onboard.insert("shot-" + shot + "-instruction");
    for (int n = 0; n < cues; ++n) onboard.insert("shot-" + shot + "-cue-" + std::to_string(n));
  }
  const std::vector<std::pair<std::string, std::set<std::string>>> files = {
      {"menu.ftl", {kMenuIds.begin(), kMenuIds.end()}},
      {"backend.ftl", {kBackendIds.begin(), kBackendIds.end()}},
      {"onboard.ftl", onboard},
  };
  std::size_t total = 0;
  for (const auto& [name, ids] : files) total += ids.size();
  EXPECT_EQ(total, 316u);
  for (const char* lang : {"en", "ja", "ko", "zh-TW"}) {
    for (const auto& [name, ids] : files) {
      SCOPED_TRACE(std::string(lang) + "/" + name);
      std::set<std::string> have = ids_of(lang, name);
      std::vector<std::string> missing, extra;
      std::ranges::set_difference(ids, have, std::back_inserter(missing));
      std::ranges::set_difference(have, ids, std::back_inserter(extra));
      EXPECT_EQ(missing, std::vector<std::string>{});
      EXPECT_EQ(extra, std::vector<std::string>{});
    }
  }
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
  EXPECT_EQ(english->format("chat-more-minutes", FluentArgs{{"m", 1.0}}), "About a minute more will do it.");
  EXPECT_EQ(english->format("chat-more-minutes", FluentArgs{{"m", 3.0}}), "About 3 more minutes will do it.");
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
  EXPECT_EQ(default_look_names(), (std::vector<std::string>{"Default", "デフォルト", "預設", "기본값"}));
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
  EXPECT_EQ(recognise_cloud_sentence(
                "The recording was too short. Please record at least 7.5 seconds of yourself on camera."),
            "録画が短すぎました。カメラに映った自分を少なくとも 7.5 秒録画してください。");
  EXPECT_EQ(collect_translate_hook("collect-said", {{"text", "Stopped."}}), "停止しました。");
  EXPECT_EQ(collect_translate_hook("collect-said", {}), std::nullopt);
  EXPECT_EQ(collect_translate_hook("no-such-id", {}), std::nullopt);
  EXPECT_EQ(collect_translate_hook("menu-quit", {}), "Vesmor を終了");
  vz::core::set_catalog(nullptr);
}

TEST(BuildBundle, AnUnknownTagGivesEnglish) { EXPECT_EQ(build_bundle("de")->locale(), "en"); }

}  // namespace
}  // namespace vz::app
