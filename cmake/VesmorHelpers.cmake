include(GoogleTest)

# vz_test(<name> SOURCES ... [LIBS ...] [LABELS unit|gui|slow] [TIMEOUT s] [RESOURCE_LOCK name] [SERIAL])
# One GoogleTest binary; every test case becomes its own ctest entry. Tests that share a
# RESOURCE_LOCK never run at the same time (e.g. the ones that start a private PipeWire); a
# SERIAL test runs alone, for real-time audio checks that a loaded machine would starve.
function(vz_test name)
  cmake_parse_arguments(ARG "SERIAL" "TIMEOUT;RESOURCE_LOCK" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT ARG_LABELS)
    set(ARG_LABELS unit)
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  set(properties LABELS "${ARG_LABELS}" TIMEOUT ${ARG_TIMEOUT})
  if(ARG_RESOURCE_LOCK)
    list(APPEND properties RESOURCE_LOCK ${ARG_RESOURCE_LOCK})
  endif()
  if(ARG_SERIAL)
    list(APPEND properties RUN_SERIAL TRUE)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES ${properties})
endfunction()

# vz_bench(<name> SOURCES ... [LIBS ...])
function(vz_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} benchmark::benchmark benchmark::benchmark_main)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/bench/support/include)
endfunction()

# vz_add_asset_table(<library> FOLDER <dir> FUNCTION <name> [DEPENDS <files>...] [AFTER <targets>...])
# A static library holding the files of <dir> as an asset table, `const vz::shell::AssetTable&
# <name>()`, Brotli-compressed by vz_assetpack. DEPENDS names the files whose change means the
# folder changed (its files, or a stamp that its builder writes); AFTER the targets that build it.
function(vz_add_asset_table library)
  cmake_parse_arguments(ARG "" "FOLDER;FUNCTION" "DEPENDS;AFTER" ${ARGN})
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${ARG_FUNCTION})
  add_custom_command(OUTPUT ${out}.S ${out}.cpp
    COMMAND vz_assetpack ${ARG_FOLDER} ${CMAKE_CURRENT_BINARY_DIR} ${ARG_FUNCTION}
    DEPENDS vz_assetpack ${ARG_DEPENDS}
    COMMENT "Asset table ${ARG_FUNCTION} from ${ARG_FOLDER}")
  add_library(${library} STATIC ${out}.S ${out}.cpp)
  target_include_directories(${library} PRIVATE ${PROJECT_SOURCE_DIR}/desktop/platform/shell/include)
  if(ARG_AFTER)
    add_dependencies(${library} ${ARG_AFTER})
  endif()
endfunction()
