# The fuzzing build: clang's libFuzzer with AddressSanitizer and
# UndefinedBehaviorSanitizer. Every target gets coverage instrumentation, so
# the fuzzers see the paths they reach inside the deliverables they load.
# The fuzz targets themselves (tests/fuzz) are added whether or not the
# other tests are built.
include_guard(GLOBAL)
option(ZQ_FUZZ "Build the libFuzzer targets (clang only) with every target instrumented" OFF)

if(ZQ_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(WARNING "ZQ_FUZZ needs clang (CMAKE_CXX_COMPILER=clang++); no fuzz targets are built")
  else()
    # Undefined behaviour aborts, so the fuzzer counts it as a crash.
    add_compile_options(-fsanitize=fuzzer-no-link,address,undefined
      -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined)
    # A deliverable's sanitizer and coverage entries are resolved at load
    # time against the fuzzer executable, which carries the runtimes; the
    # deliverables' own --no-undefined would refuse them, so the last word
    # on the shared-library link line allows them again.
    string(APPEND CMAKE_CXX_CREATE_SHARED_LIBRARY " -Wl,-z,undefs")
    string(APPEND CMAKE_C_CREATE_SHARED_LIBRARY " -Wl,-z,undefs")

    # The fuzz targets join at the end of the top directory, once every
    # deliverable exists (subdirectories cannot be added then, so their file
    # is included; it adds nothing twice when the tests folder has already).
    cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR}
      CALL include ${CMAKE_SOURCE_DIR}/tests/fuzz/fuzz_targets.cmake OPTIONAL)
  endif()
endif()
