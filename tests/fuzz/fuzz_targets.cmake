# libFuzzer targets, one per interface version, built only in the fuzzing
# build (ZQ_FUZZ with clang). fuzz_v1 drives softdist; fuzz_v2 drives the
# version 2 deliverable named by ZQ_FUZZ_MODULE at run time, or the first one
# built of lfo, pitchshifter, reverb. Included from this folder's
# CMakeLists.txt when the tests are built, else at the end of the top
# directory (cmake/ZqFuzz.cmake); the first inclusion counts.
include_guard(GLOBAL)
if(NOT ZQ_FUZZ OR NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  return()
endif()
set(ZQ_FUZZ_DIR ${CMAKE_CURRENT_LIST_DIR})

add_library(zq_fuzz_session STATIC ${ZQ_FUZZ_DIR}/fuzz_session.cpp)
target_link_libraries(zq_fuzz_session PUBLIC zq_host)
target_include_directories(zq_fuzz_session PUBLIC ${ZQ_FUZZ_DIR})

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
  add_dependencies(${F_NAME} ${present})
endfunction()

zq_add_fuzzer(NAME fuzz_v1 SOURCE fuzz_v1.cpp MODULES softdist)
zq_add_fuzzer(NAME fuzz_v2 SOURCE fuzz_v2.cpp MODULES lfo pitchshifter reverb)
