# Writes catalogues.cpp: the message catalogues of every language as text in the program.
# Run as a script with -DLOCALES=<folder> -DOUT=<file>.
set(_langs en ja ko zh-TW)
set(_files menu.ftl backend.ftl onboard.ftl)
set(_text "// Generated from desktop/web/locales; do not edit.\n#include \"vz/app/state/catalogues.h\"\n\nnamespace vz::app {\n\nconst std::vector<CatalogueFile>& catalogue_files() {\n  static const std::vector<CatalogueFile> files = {\n")
foreach(lang ${_langs})
  foreach(file ${_files})
    file(READ ${LOCALES}/${lang}/${file} _content)
    string(APPEND _text "      {\"${lang}\", \"${file}\", R\"vzftl(${_content})vzftl\"},\n")
  endforeach()
endforeach()
string(APPEND _text "  };\n  return files;\n}\n\n}  // namespace vz::app\n")
file(WRITE ${OUT}.new "${_text}")
execute_process(COMMAND ${CMAKE_COMMAND} -E copy_if_different ${OUT}.new ${OUT})
