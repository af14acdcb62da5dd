// The face analysis commands through call() on the recording backend, and the product's binding
// of the analysis.
#include <gtest/gtest.h>

#include "fakes/cmd_fakes.h"
#include "vz/backend/face_analysis_binding.h"

namespace vz::app {
namespace {

using test::CmdFixture;
using vz::core::Json;

class AnalysisCommands : public CmdFixture {
 protected:
  std::vector<uint32_t> profiles() {
    std::lock_guard lock(backend->mutex);
    return backend->analysis_profiles;
  }
};

vz::backend::FaceAnalysis scripted_report() {
  vz::backend::FaceAnalysis a;
  a.before = "b";
  a.after = "a";
  a.report.anchor_id = "high_malar";
  a.report.profile = 1;
  a.report.view = "frontal";
  a.report.presets["balanced"]["face.eyes.tilt"] = 12;
  return a;
}

TEST_F(AnalysisCommands, ProfileWordsAreTrimmedAndLowerCased) {
  backend->analysis_answer = scripted_report();
  struct Case {
    Json args;
    uint32_t profile;
  };
  const Case cases[] = {{Json{{"profile", " Female "}}, 1},  {Json{{"profile", "FEMININE"}}, 1},
                        {Json{{"profile", "f"}}, 1},         {Json{{"profile", "\u00a0Male\u2003"}}, 2},
                        {Json{{"profile", "masculine"}}, 2}, {Json{{"profile", "woman"}}, 0},
                        {Json{{"profile", "neutral"}}, 0},   {Json{{"profile", ""}}, 0},
                        {Json{{"profile", nullptr}}, 0},     {Json::object(), 0}};
  std::vector<uint32_t> expected;
  for (const Case& c : cases) {
    Answer a = run("analyze_face", c.args);
    ASSERT_TRUE(a.ok) << c.args.dump() << a.body;
    expected.push_back(c.profile);
  }
  EXPECT_EQ(profiles(), expected);

  Answer wrong = run("analyze_face", Json{{"profile", 5}});
  EXPECT_FALSE(wrong.ok);
  EXPECT_NE(wrong.body.find("profile"), std::string::npos) << wrong.body;
  EXPECT_EQ(profiles().size(), expected.size()) << "a wrong argument runs nothing";
}

TEST_F(AnalysisCommands, TheBackendSeesOnlySliderKeysAndTheAnswerCarriesTheReport) {
  edit([](AppState& s) {
    s.values.set("face.eyes.tilt", 10);
    s.values.set("not.a.slider", 5);
    s.values.set("skin.smooth.even", 20);
  });
  backend->analysis_answer = scripted_report();
  Answer a = run("analyze_face", Json{{"profile", "feminine"}});
  ASSERT_TRUE(a.ok) << a.body;
  {
    std::lock_guard lock(backend->mutex);
    ASSERT_EQ(backend->analysis_looks.size(), 1u);
    EXPECT_FALSE(backend->analysis_looks[0].contains("not.a.slider"));
    EXPECT_TRUE(backend->analysis_looks[0].contains("face.eyes.tilt"));
    EXPECT_TRUE(backend->analysis_looks[0].contains("skin.smooth.even"));
  }
  const Json body = Json::parse(a.body);
  std::vector<std::string> keys;
  for (const auto& [key, value] : body.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"before", "after", "analysis"}));
  EXPECT_EQ(body["before"], "b");
  EXPECT_EQ(body["analysis"]["anchor_id"], "high_malar");
  EXPECT_EQ(body["analysis"]["profile"], "feminine");
  EXPECT_EQ(body["analysis"]["presets"]["balanced"]["face.eyes.tilt"], 12);
}

TEST_F(AnalysisCommands, BackendTextsPassUnchangedAndAPoisonedLockAnswersItsText) {
  for (const char* text : {"Die Kamera ist aus", "Kein Gesicht gefunden", "engine: tracker failed"}) {
    backend->analysis_answer = std::unexpected(std::string(text));
    Answer a = run("analyze_face");
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.body, text);
  }
  backend->still_graph_answer = std::unexpected(std::string("GPU: lost"));
  EXPECT_EQ(run("preview_breakdown", Json{{"sliders", Json::object()}}).body, "GPU: lost");

  poison(handle->app->state);
  for (const char* command : {"analyze_face", "preview_breakdown"}) {
    Answer a = run(command, Json{{"sliders", Json::object()}});
    EXPECT_FALSE(a.ok) << command;
    EXPECT_EQ(a.body, "poisoned lock: another task failed inside") << command;
  }
}

TEST_F(AnalysisCommands, PreviewBreakdownAppliesKnownEditsAndAnswersNullWithoutAStill) {
  edit([](AppState& s) {
    s.values.set("face.nose.tip", 30);
    s.values.set("face.jaw.width", 10);
  });
  backend->still_graph_answer = std::optional<std::string>("data:image/jpeg;base64,AAAA");
  Answer a = run("preview_breakdown",
                 Json{{"sliders", Json{{"face.nose.tip", 45}, {"no.such.slider", 3}, {"face.jaw.width", 0}}}});
  ASSERT_TRUE(a.ok) << a.body;
  EXPECT_EQ(a.body, R"("data:image/jpeg;base64,AAAA")");
  {
    std::lock_guard lock(backend->mutex);
    ASSERT_EQ(backend->still_graph_looks.size(), 1u);
    const auto& look = backend->still_graph_looks[0];
    EXPECT_EQ(*look.find("face.nose.tip"), 45);
    EXPECT_FALSE(look.contains("no.such.slider"));
    EXPECT_FALSE(look.contains("face.jaw.width")) << "0 removes a key";
  }
  EXPECT_EQ(state().values.find("face.nose.tip")->get<int>(), 30) << "the App's look is unchanged";

  backend->still_graph_answer = std::optional<std::string>();
  Answer none = run("preview_breakdown", Json{{"sliders", Json::object()}});
  ASSERT_TRUE(none.ok);
  EXPECT_EQ(none.body, "null");
  EXPECT_FALSE(run("preview_breakdown", Json{{"sliders", Json::array()}}).ok);
}

TEST(AnalysisBinding, TheProductFunctionAnalysesAFullFaceAndRefusesAShortOne) {
  const vz::backend::FaceAnalysisFunction analyse = vz::backend::product_face_analysis();
  std::vector<std::array<float, 2>> points(478);
  for (std::size_t i = 0; i < points.size(); ++i)
    points[i] = {static_cast<float>(i % 40) * 5.0f + 100.0f, static_cast<float>(i / 40) * 9.0f + 50.0f};
  const std::vector<uint8_t> picture(64 * 48 * 4, 128);
  auto report = analyse(picture, 64, 48, points, {}, 2);
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ(report->report.profile, 2);
  EXPECT_FALSE(report->report.metrics.empty());
  EXPECT_EQ(report->report.presets.size(), 4u);
  points.resize(100);
  EXPECT_FALSE(analyse(picture, 64, 48, points, {}, 0));
}

}  // namespace
}  // namespace vz::app
