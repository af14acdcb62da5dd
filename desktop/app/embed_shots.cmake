# Writes shots_json.cpp: the shot catalogue desktop/web/shots.json as text in the program, the
# same bytes the page imports. Run as a script with -DSHOTS=<file> -DOUT=<file>.
file(READ ${SHOTS} _content)
set(_text "// Generated from desktop/web/shots.json; do not edit.\n#include \"vz/app/state/shots.h\"\n\nnamespace vz::app {\n\nstd::string_view shots_document() {\n  static constexpr char text[] = R\"vzshots(${_content})vzshots\";\n  return {text, sizeof(text) - 1};\n}\n\n}  // namespace vz::app\n")
file(WRITE ${OUT}.new "${_text}")
execute_process(COMMAND ${CMAKE_COMMAND} -E copy_if_different ${OUT}.new ${OUT})
