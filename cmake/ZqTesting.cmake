# GoogleTest is built from Debian's sources for each target, so the same tests
# run natively, as i386 and, through the emulator, as Windows binaries.
set(ZQ_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources")
# A build for rendering alone (cmake/render-demo.sh) has no GoogleTest; the
# tests are left out of this configuration only, not switched off for good.
if(ZQ_BUILD_TESTS AND NOT EXISTS ${ZQ_GTEST_SOURCE_DIR}/CMakeLists.txt)
  message(STATUS "Tests not built: no GoogleTest sources in ${ZQ_GTEST_SOURCE_DIR} (bash cmake/setup.sh installs them)")
  set(ZQ_BUILD_TESTS OFF)
endif()
if(ZQ_BUILD_TESTS)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
  add_subdirectory(${ZQ_GTEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
endif()

# zq_add_gtest(NAME n SOURCES ... [LIBS ...] [LABELS ...] [MODULES target...] [EVERY_MODULE])
# MODULES are modules the test loads at run time: each one's path reaches the
# test as ZQ_MODULE_PATH_<TARGET> and the test depends on it. EVERY_MODULE:
# the test iterates the manifests (tests/support/manifest.h); it learns their
# paths as ZQ_DELIVERABLES_MANIFEST and ZQ_EXAMPLES_MANIFEST and depends on
# every deliverable and example.
function(zq_add_gtest)
  cmake_parse_arguments(T "EVERY_MODULE" "NAME" "SOURCES;LIBS;LABELS;MODULES" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest_main)
  # The header-only helpers every test may use (noise, golden checksums, manifests).
  target_include_directories(${T_NAME} PRIVATE ${CMAKE_SOURCE_DIR}/tests/support)
  if(T_EVERY_MODULE)
    get_property(deliverables GLOBAL PROPERTY ZQ_DELIVERABLES)
    get_property(examples GLOBAL PROPERTY ZQ_EXAMPLES)
    get_property(lv2_copies GLOBAL PROPERTY ZQ_LV2_COPIES)
    target_compile_definitions(${T_NAME} PRIVATE
      ZQ_DELIVERABLES_MANIFEST="${ZQ_DELIVERABLES_MANIFEST}" ZQ_EXAMPLES_MANIFEST="${ZQ_EXAMPLES_MANIFEST}"
      ZQ_LV2_COPIES_MANIFEST="${ZQ_LV2_COPIES_MANIFEST}")
    if(deliverables OR examples OR lv2_copies)
      add_dependencies(${T_NAME} ${deliverables} ${examples} ${lv2_copies})
    endif()
  endif()
  foreach(module ${T_MODULES})
    string(TOUPPER ${module} upper)
    target_compile_definitions(${T_NAME} PRIVATE ZQ_MODULE_PATH_${upper}="$<TARGET_FILE:${module}>")
    add_dependencies(${T_NAME} ${module})
  endforeach()
  add_test(NAME ${ZQ_TARGET_NAME}.${T_NAME} COMMAND ${T_NAME})
  set_tests_properties(${ZQ_TARGET_NAME}.${T_NAME} PROPERTIES
    LABELS "${ZQ_TARGET_NAME};${T_LABELS}" TIMEOUT 600)
endfunction()

# zq_add_benchmark(NAME n SOURCES ... [LIBS ...] [MODULES target...])
function(zq_add_benchmark)
  if(NOT ZQ_BUILD_BENCHMARKS)
    return()
  endif()
  cmake_parse_arguments(B "" "NAME" "SOURCES;LIBS;MODULES" ${ARGN})
  add_executable(${B_NAME} ${B_SOURCES})
  target_link_libraries(${B_NAME} PRIVATE ${B_LIBS} benchmark::benchmark benchmark::benchmark_main)
  # The tests' seeded noise (tests/support/noise.h), header only.
  target_include_directories(${B_NAME} PRIVATE ${CMAKE_SOURCE_DIR}/tests/support)
  foreach(module ${B_MODULES})
    string(TOUPPER ${module} upper)
    target_compile_definitions(${B_NAME} PRIVATE ZQ_MODULE_PATH_${upper}="$<TARGET_FILE:${module}>")
    add_dependencies(${B_NAME} ${module})
  endforeach()
endfunction()
