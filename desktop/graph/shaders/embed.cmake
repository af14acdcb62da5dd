# Carries the shader texts into the binary: writes a header with the three texts as raw string
# literals, and the two assembled texts that the build compiles with glslc as a check.
# Run with -DSHADER_DIR=<this folder> -DOUT_HEADER=<header> -DOUT_DIR=<folder for the check texts>.
file(READ ${SHADER_DIR}/prelude.glsl prelude)
file(READ ${SHADER_DIR}/passes.glsl passes)
file(READ ${SHADER_DIR}/final.glsl final)
set(header "// Generated from desktop/graph/shaders by embed.cmake; do not edit.\n#pragma once\n#include <string_view>\n\nnamespace vz::graph::shader_texts {\n")
foreach(part prelude passes final)
  string(SUBSTRING ${part} 0 1 first)
  string(TOUPPER ${first} first)
  string(SUBSTRING ${part} 1 -1 rest)
  string(APPEND header "inline constexpr std::string_view k${first}${rest} = R\"vzglsl(${${part}})vzglsl\";\n")
endforeach()
string(APPEND header "}  // namespace vz::graph::shader_texts\n")
file(WRITE ${OUT_HEADER}.tmp "${header}")
file(COPY_FILE ${OUT_HEADER}.tmp ${OUT_HEADER} ONLY_IF_DIFFERENT)

# The eyelid lines come from the canonical face at run time; the check uses the same values.
set(lids "const vec2 LID_UP[9] = vec2[9](vec2(4.4459, 2.6640), vec2(4.2531, 2.7723), vec2(4.0184, 2.8574), vec2(3.6701, 2.9277), vec2(3.1772, 2.9641), vec2(2.7240, 2.9618), vec2(2.2885, 2.8865), vec2(1.9983, 2.7438), vec2(1.8564, 2.5852));\nconst vec2 LID_LO[9] = vec2[9](vec2(4.4459, 2.6640), vec2(4.2531, 2.5777), vec2(4.0184, 2.4837), vec2(3.6701, 2.3602), vec2(3.1772, 2.2943), vec2(2.7240, 2.3158), vec2(2.2885, 2.3989), vec2(1.9983, 2.4966), vec2(1.8564, 2.5852));\n")
file(WRITE ${OUT_DIR}/passes_check.glsl "${prelude}${passes}")
file(WRITE ${OUT_DIR}/final_check.glsl "${prelude}${lids}${final}")
