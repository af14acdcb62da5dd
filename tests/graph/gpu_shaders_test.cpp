// The shader texts the renderer compiles: their assembly, the generated eyelid lines and the
// source rule against the built-in smooth step (undefined for falling edges).
#include <gtest/gtest.h>

#include "vz/graph/gpu.h"

namespace vz::graph {
namespace {

const std::string kLidUpLine =
    "const vec2 LID_UP[9] = vec2[9](vec2(4.4459, 2.6640), vec2(4.2531, 2.7723), vec2(4.0184, 2.8574), "
    "vec2(3.6701, 2.9277), vec2(3.1772, 2.9641), vec2(2.7240, 2.9618), vec2(2.2885, 2.8865), "
    "vec2(1.9983, 2.7438), vec2(1.8564, 2.5852));\n";
const std::string kLidLoLine =
    "const vec2 LID_LO[9] = vec2[9](vec2(4.4459, 2.6640), vec2(4.2531, 2.5777), vec2(4.0184, 2.4837), "
    "vec2(3.6701, 2.3602), vec2(3.1772, 2.2943), vec2(2.7240, 2.3158), vec2(2.2885, 2.3989), "
    "vec2(1.9983, 2.4966), vec2(1.8564, 2.5852));\n";

TEST(GpuShaderTexts, LidLinesReproduceTheCanonicalPoints) {
  EXPECT_EQ(lid_glsl("LID_UP", kLidUpPoints), kLidUpLine);
  EXPECT_EQ(lid_glsl("LID_LO", kLidLoPoints), kLidLoLine);
}

TEST(GpuShaderTexts, FinalTextIsPreludeLidsAndBody) {
  const std::string prelude(shader_prelude());
  const std::string body(shader_final_body());
  EXPECT_EQ(final_shader_text(), prelude + kLidUpLine + kLidLoLine + body);
  EXPECT_EQ(prelude.rfind("#version 450\n", 0), 0u);
  ASSERT_FALSE(body.empty());
  EXPECT_EQ(body.front(), '\n');
}

TEST(GpuShaderTexts, PassesTextHasNoGeneratedPart) {
  EXPECT_EQ(passes_shader_text(), std::string(shader_prelude()) + std::string(shader_passes_body()));
  EXPECT_EQ(passes_shader_text().find("LID_"), std::string::npos);
}

TEST(GpuShaderTexts, EveryEntryPointIsSelectable) {
  const std::string passes = passes_shader_text();
  for (const char* entry :
       {"vs_full", "vs_mesh", "fs_attr", "fs_regions", "fs_blur", "fs_blur2", "fs_disp", "fs_down", "fs_bilat"}) {
    EXPECT_NE(passes.find(std::string("#if defined(ENTRY_") + entry + ")"), std::string::npos) << entry;
  }
  EXPECT_NE(final_shader_text().find("#if defined(ENTRY_fs_final)"), std::string::npos);
}

// The built-in smoothstep is undefined when e0 >= e1, which the look stages rely on: only sstep.
// The set-up's error always says why a shader didn't compile, also when the compiler gave no message.
TEST(GpuShaderTexts, ACompileFailureAlwaysSaysWhy) {
  struct Case {
    std::optional<int> status;
    const char* message;
    const char* text;
  };
  for (const Case& c : {Case{2, "passes:12: error: 'x' : undeclared identifier\n",
                             "shader passes (vs_full): passes:12: error: 'x' : undeclared identifier"},
                        Case{3, "", "shader passes (vs_full): the compiler failed inside (out of memory?)"},
                        Case{2, "", "shader passes (vs_full): the compiler gave no reason"},
                        Case{std::nullopt, "", "shader passes (vs_full): out of memory for the compiler's result"},
                        Case{42, "", "shader passes (vs_full): the compiler's status 42"}}) {
    EXPECT_EQ(graph::shader_failure_text("passes", "vs_full", c.status, c.message), c.text);
  }
}

TEST(GpuShaderTexts, NoBuiltInSmoothStep) {
  for (std::string_view text : {shader_prelude(), shader_passes_body(), shader_final_body()}) {
    EXPECT_EQ(text.find("smoothstep"), std::string_view::npos);
  }
}

}  // namespace
}  // namespace vz::graph
