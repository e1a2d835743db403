# The fuzz session (fuzz_session.h) and what is built on it:
# - fuzz_replay, an ordinary program that runs inputs through the session
#   once each; the tests replay the committed corpus of every fuzz target
#   with it (tests/fuzz/corpus/<target>), in every 64-bit Linux build;
# - in the fuzzing build (ZQ_FUZZ with clang) the libFuzzer targets, one per
#   interface version (fuzz_v1, fuzz_v2: the module comes from
#   ZQ_FUZZ_MODULE at run time), and the fixtures broken on purpose that
#   prove the session's checks (cmake/fuzz.sh --fixtures).
# Included from this folder's CMakeLists.txt when the tests are built, else
# at the end of the top directory (cmake/ZqFuzz.cmake); the first inclusion
# counts.
include_guard(GLOBAL)
if(WIN32 OR NOT CMAKE_SIZEOF_VOID_P EQUAL 8)
  return()  # the corpora are made on, and for, the 64-bit Linux session
endif()
if(NOT TARGET zq_module_promises)
  message(STATUS "fuzz session not built: needs nlohmann-json (the modules' data files)")
  return()
endif()
set(ZQ_FUZZ_DIR ${CMAKE_CURRENT_LIST_DIR})

# The fuzz targets: every deliverable, and the framework tests' probe module
# (tests/framework) once per interface variant; each is fuzzed by the fuzzer
# of its interface version, with common.dict and its own dictionary
# (dict/<target>.dict; the probes share dict/probe.dict). cmake/fuzz.sh reads
# the list from the build: fuzz_targets.tsv, a line "name fuzzer module
# dictionary" per target (- for no dictionary of its own).
get_property(zq_fuzz_deliverables GLOBAL PROPERTY ZQ_DELIVERABLES)
set(ZQ_FUZZ_TARGETS "")
set(zq_fuzz_target_lines "")
foreach(module ${zq_fuzz_deliverables} probe_v1 probe_2120 probe_2210)
  if(TARGET ${module})
    get_target_property(interface ${module} ZQ_INTERFACE)
    list(APPEND ZQ_FUZZ_TARGETS ${module}:fuzz_v${interface})
    if(EXISTS ${ZQ_FUZZ_DIR}/dict/${module}.dict)
      set(dictionary ${module})
    elseif(module MATCHES "^probe_")
      set(dictionary probe)
    else()
      set(dictionary -)
    endif()
    string(APPEND zq_fuzz_target_lines "${module}\tfuzz_v${interface}\t$<TARGET_FILE:${module}>\t${dictionary}\n")
  endif()
endforeach()
file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/fuzz_targets.tsv CONTENT "${zq_fuzz_target_lines}")

find_package(Threads REQUIRED)
add_library(zq_fuzz_session STATIC
  ${ZQ_FUZZ_DIR}/fuzz_session.cpp
  ${ZQ_FUZZ_DIR}/fuzz_values.cpp
  ${ZQ_FUZZ_DIR}/failed_checks.cpp
  ${ZQ_FUZZ_DIR}/allocations.cpp)
target_link_libraries(zq_fuzz_session PUBLIC zq_host zq_module_promises Threads::Threads)
target_include_directories(zq_fuzz_session PUBLIC ${ZQ_FUZZ_DIR} ${CMAKE_SOURCE_DIR}/tests/framework/probe
  ${CMAKE_SOURCE_DIR}/tests/support)

add_executable(fuzz_replay ${ZQ_FUZZ_DIR}/fuzz_replay.cpp)
set_target_properties(fuzz_replay PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/fuzz)
target_link_libraries(fuzz_replay PRIVATE zq_fuzz_session)

set(zq_fuzz_modules "")
foreach(entry ${ZQ_FUZZ_TARGETS})
  string(REPLACE ":" ";" entry ${entry})
  list(GET entry 0 module)
  if(NOT TARGET ${module})
    continue()
  endif()
  list(APPEND zq_fuzz_modules ${module})
  add_dependencies(fuzz_replay ${module})
  if(ZQ_BUILD_TESTS AND NOT ZQ_FUZZ)
    add_test(NAME ${ZQ_TARGET_NAME}.fuzz_replay.${module}
      COMMAND fuzz_replay $<TARGET_FILE:${module}> ${ZQ_FUZZ_DIR}/corpus/${module})
    set_tests_properties(${ZQ_TARGET_NAME}.fuzz_replay.${module} PROPERTIES
      LABELS "${ZQ_TARGET_NAME};fuzz" TIMEOUT 600)
  endif()
endforeach()

# A module that has no corpus yet (the example has none) is replayed from the
# empty input, so that a new module passes before its first fuzz run.
if(ZQ_BUILD_TESTS AND NOT ZQ_FUZZ AND TARGET gain)
  add_test(NAME ${ZQ_TARGET_NAME}.fuzz_replay_without_corpus
    COMMAND fuzz_replay $<TARGET_FILE:gain> ${ZQ_FUZZ_DIR}/corpus/gain)
  set_tests_properties(${ZQ_TARGET_NAME}.fuzz_replay_without_corpus PROPERTIES
    LABELS "${ZQ_TARGET_NAME};fuzz" TIMEOUT 600 PASS_REGULAR_EXPRESSION "no inputs yet, the empty input")
  add_dependencies(fuzz_replay gain)
endif()

if(NOT ZQ_FUZZ OR NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  return()
endif()

# Coverage feedback from the modules and the framework alone: the session's
# and the host library's own branches would make every new host behaviour
# look like new code to the fuzzer, and cost time in every sample loop.
foreach(target zq_fuzz_session zq_host)
  target_compile_options(${target} PRIVATE -fno-sanitize=fuzzer-no-link)
endforeach()

# The modules' own code without comparison tracing: their per-sample loops
# would pay for a traced comparison in every iteration, a third of a session
# for the reverb and the pitch shifter. The framework's code keeps it (its
# opcodes, event types and pin numbers), and the dictionaries give the
# modules' values.
function(zq_fuzz_untrace_comparisons target)
  get_target_property(sources ${target} SOURCES)
  get_target_property(dir ${target} SOURCE_DIR)
  foreach(source ${sources})
    get_filename_component(path ${source} ABSOLUTE BASE_DIR ${dir})
    if(path MATCHES "\\.(c|cc|cpp)$" AND NOT path MATCHES "^${ZQ_FRAMEWORK_DIR}/")
      set_property(SOURCE ${path} TARGET_DIRECTORY ${target}
        APPEND PROPERTY COMPILE_OPTIONS -fno-sanitize-coverage=trace-cmp)
    endif()
  endforeach()
  get_target_property(libraries ${target} LINK_LIBRARIES)
  foreach(library ${libraries})
    if(TARGET ${library})
      get_target_property(type ${library} TYPE)
      if(type STREQUAL "STATIC_LIBRARY" AND NOT library MATCHES "^zq_")
        zq_fuzz_untrace_comparisons(${library})
      endif()
    endif()
  endforeach()
endfunction()
foreach(module ${zq_fuzz_modules})
  zq_fuzz_untrace_comparisons(${module})
endforeach()

# zq_add_fuzzer(NAME n SOURCE s MODULES deliverable...): the first module is
# the compiled-in default.
function(zq_add_fuzzer)
  cmake_parse_arguments(F "" "NAME;SOURCE" "MODULES" ${ARGN})
  set(present "")
  foreach(module ${F_MODULES})
    if(TARGET ${module})
      list(APPEND present ${module})
    endif()
  endforeach()
  if(NOT present)
    message(STATUS "fuzz: ${F_NAME} skipped, none of ${F_MODULES} is built")
    return()
  endif()
  list(GET present 0 default)
  add_executable(${F_NAME} ${ZQ_FUZZ_DIR}/${F_SOURCE})
  # One place whichever directory defined them: build/.../tests/fuzz.
  set_target_properties(${F_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/fuzz)
  target_link_libraries(${F_NAME} PRIVATE zq_fuzz_session)
  target_link_options(${F_NAME} PRIVATE -fsanitize=fuzzer)
  target_compile_definitions(${F_NAME} PRIVATE ZQ_FUZZ_DEFAULT_MODULE="$<TARGET_FILE:${default}>")
endfunction()

foreach(interface 1 2)
  set(modules "")
  foreach(entry ${ZQ_FUZZ_TARGETS})
    string(REPLACE ":" ";" entry ${entry})
    list(GET entry 0 module)
    list(GET entry 1 fuzzer)
    if(fuzzer STREQUAL "fuzz_v${interface}")
      list(APPEND modules ${module})
    endif()
  endforeach()
  zq_add_fuzzer(NAME fuzz_v${interface} SOURCE fuzz_v${interface}.cpp MODULES ${modules})
endforeach()

# Fixtures broken on purpose, one fault each, that the fuzzers must find
# (cmake/fuzz.sh --fixtures). The version 2 ones share the validator
# fixtures' module.
set(zq_fuzz_fixtures "")
foreach(fixture sign:2 history:2 meter:2 late_event:1)
  string(REPLACE ":" ";" fixture ${fixture})
  list(GET fixture 0 fault)
  list(GET fixture 1 interface)
  if(interface EQUAL 2)
    zq_add_module(NAME fuzz_broken_${fault} INTERFACE 2 REVISION 2120
      SOURCES ${ZQ_FUZZ_DIR}/fixtures/broken_${fault}.cpp)
    target_include_directories(fuzz_broken_${fault} PRIVATE ${CMAKE_SOURCE_DIR}/tests/validate/fixtures)
  else()
    zq_add_module(NAME fuzz_broken_${fault} INTERFACE 1
      SOURCES ${ZQ_FUZZ_DIR}/fixtures/broken_${fault}.cpp)
  endif()
  set_target_properties(fuzz_broken_${fault} PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/fuzz)
  list(APPEND zq_fuzz_fixtures fuzz_broken_${fault})
endforeach()

# Everything cmake/fuzz.sh runs.
add_custom_target(fuzz_all)
foreach(target fuzz_v1 fuzz_v2 fuzz_replay ${zq_fuzz_modules} ${zq_fuzz_fixtures})
  if(TARGET ${target})
    add_dependencies(fuzz_all ${target})
  endif()
endforeach()
