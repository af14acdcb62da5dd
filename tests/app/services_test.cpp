#include "vz/app/state/collect_settings.h"

#include <gtest/gtest.h>

#include "vz/app/state/voice_analysis.h"

#include "fakes/config_backend.h"
#include "fakes/fakes.h"
#include "vz/app/devices/camera_ext.h"
#include "vz/app/state/look_names.h"
#include "vz/app/state/chat_store.h"
#include "vz/app/state/push.h"

namespace vz::app {
namespace {

TEST(CameraExtSetStatus, StoresTheWordAndPushes) {
  auto app = std::make_shared<App>();
  auto shell = std::make_shared<test::FakeShell>();
  app->shell = shell;
  {
    auto state = app->state.lock();
    (*state)->looks.push_back(default_look());
  }
  camera_ext_set_status(app, CamExtStatus::kNeedsApproval);
  ASSERT_EQ(shell->events.size(), 1u);
  auto json = vz::core::parse_json(shell->events[0].second);
  EXPECT_EQ((*json)["output"]["ext"], "approve");
}

TEST(VoiceAnalysisWatch, SwitchingOffStopsTheMeterAndKeepsTheSeries) {
  set_voice_analysis_watch(true);
  auto& slot = voice_analysis_slot();
  {
    std::lock_guard lock(slot.mutex);
    slot.analysis.feed(std::vector<float>(960 * 3, 0.5f), 48000);
    ASSERT_TRUE(slot.analysis.speaking);
  }
  EXPECT_TRUE(voice_analysis_watch.load());
  set_voice_analysis_watch(false);
  std::lock_guard lock(slot.mutex);
  EXPECT_FALSE(slot.analysis.level.empty());  // a later analysis goes on from them
  EXPECT_EQ(slot.analysis.level_meter, 0.0f);
  EXPECT_FALSE(slot.analysis.speaking);
  EXPECT_FALSE(voice_analysis_watch.load());
}

TEST(CollectSlots, TheFirstSetWins) {
  EXPECT_EQ(collect_lang(), "en");
  set_collect_lang("ja");
  set_collect_lang("ko");
  EXPECT_EQ(collect_lang(), "ja");
}

TEST(ConfigBackend, KeepsTheConfigurationWithoutAnEngine) {
  ConfigBackend backend(std::make_shared<Cloud>("token", "a@b.c"));
  EXPECT_TRUE(backend.signed_in());
  backend.set_enabled(false);
  backend.set_look_params(Sliders{{"light.warmth", 1}});
  EXPECT_FALSE(backend.enabled());
  EXPECT_EQ(backend.look_params(), (Sliders{{"light.warmth", 1}}));
  EXPECT_FALSE(backend.set_face_model(std::filesystem::path("/m")).has_value());
  EXPECT_FALSE(ConfigBackend(std::make_shared<Cloud>("token", "")).signed_in());
}

TEST(CommandHelpers, IdsAndNames) {
  std::string id = clock_hex_id();
  EXPECT_FALSE(id.empty());
  EXPECT_LE(id.size(), 6u);
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_TRUE(id == "0" || id[0] != '0');
  std::vector<Look> looks = {default_look(), Look{"a", "Look 3", {}, std::nullopt}};
  EXPECT_EQ(new_look_name(looks), "Look 4");
  EXPECT_EQ(file_safe_id("a/b..c_d-é"), "abc_d-");
}

}  // namespace
}  // namespace vz::app
