include(GoogleTest)

# The unit tests of threaded code: the engine's stages, camera thread and feeder, the recorder,
# uploader and collection, the voice side, the product backend, the core's channels, runtime,
# threads and timers, the app's jobs and the CPU renderer's worker pool. The ThreadSanitizer lane
# (scripts/test --sanitize thread) builds them (target vz_threads_tests); in its tree their label is
# `threads` instead of `unit` (a test takes a single label through discovery). Left out: the
# engine's model and image tests, which run ONNX Runtime's, oneTBB's or Mesa's threads, none of
# ours; and the camera runs on whole frames (engine run, feeder and face track, the backend's
# camera, eye-take and real-backend tests), whose stall and poll waits of tens of milliseconds the
# sanitizer's slowdown of the pixel loops overruns.
set(VZ_THREADED_TESTS "^(engine_(capture|engine|slot|stages|timings|video_source)_test|collect_.*|voice_tests|backend_(current_place|face_observer|frame_listener|recording_ops|still)_test|mic_ring_threads_test|core_(channel|runtime|thread|main_queue|timers|oneshot|poison_lock|inference_gate)_test|app_(.*jobs.*|setup|update_thread|account)_test|graph_cpu_pool_test)$")
add_custom_target(vz_threads_tests)
if(VZ_SANITIZE STREQUAL "thread")
  set(VZ_THREADED_LABEL threads)
else()
  set(VZ_THREADED_LABEL unit)
endif()

# ctest starts the tests of the highest COST first. A test given a longer time limit than the
# default starts early, so that no long test starts late and runs on while the cores idle. The tests
# that run alone rank highest: each waits until no other test runs, and then they go one after
# another, at the start when no fixture's set-up runs before them, else once the rest have ended.
set(VZ_COST_ALONE 100000)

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
  set(threaded FALSE)
  if(ARG_LABELS STREQUAL "unit" AND name MATCHES "${VZ_THREADED_TESTS}")
    set(threaded TRUE)
    set(ARG_LABELS ${VZ_THREADED_LABEL})
  endif()
  set(properties LABELS "${ARG_LABELS}" TIMEOUT ${ARG_TIMEOUT})
  if(ARG_RESOURCE_LOCK)
    list(APPEND properties RESOURCE_LOCK ${ARG_RESOURCE_LOCK})
  endif()
  if(ARG_SERIAL)
    list(APPEND properties RUN_SERIAL TRUE COST ${VZ_COST_ALONE})
  elseif(ARG_TIMEOUT GREATER 120)
    list(APPEND properties COST ${ARG_TIMEOUT})
  endif()
  add_executable(${name} ${ARG_SOURCES})
  # A sanitizer tree runs the `unit` or `threads` label only (scripts/test --sanitize): a test of
  # another label is built there when named (or when a test that runs it needs it), not by default.
  if(VZ_SANITIZE AND NOT "unit" IN_LIST ARG_LABELS AND NOT "threads" IN_LIST ARG_LABELS)
    set_target_properties(${name} PROPERTIES EXCLUDE_FROM_ALL TRUE)
  endif()
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  if(threaded)
    add_dependencies(vz_threads_tests ${name})
  endif()
  # Listing a binary's tests starts it with its libraries: on a machine busy with builds that took
  # longer than the default 5 s, and ctest then stopped with an error instead of running the tests.
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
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

# A copy of the connect helper beside `target`'s program, for a test program that keeps itself
# private as the app does: it connects to the camera and the broker through the helper beside its
# own executable (core/server_connect.h).
function(vz_connect_helper_beside target)
  # The target's folder is this one (no output folder of its own); the copy follows every new helper.
  set(copy ${CMAKE_CURRENT_BINARY_DIR}/vesmor-connect)
  add_custom_command(OUTPUT ${copy}
    COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:vesmor-connect> ${copy}
    DEPENDS vesmor-connect
    VERBATIM)
  add_custom_target(${target}_connect_helper DEPENDS ${copy})
  add_dependencies(${target} ${target}_connect_helper)
endfunction()
