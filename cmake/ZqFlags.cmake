# Flags shared by every target. Float results must be identical on all three
# targets, so no contraction into FMA and no fast-math anywhere; 32-bit
# targets use SSE2 arithmetic (set in their toolchain files).
option(ZQ_BUILD_TESTS "Build the tests" ON)
option(ZQ_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)

if(WIN32)
  set(ZQ_TARGET_NAME win32)
elseif(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(ZQ_TARGET_NAME i386)
else()
  set(ZQ_TARGET_NAME native)
endif()

if(NOT CMAKE_BUILD_TYPE AND NOT CMAKE_CONFIGURATION_TYPES)
  set(CMAKE_BUILD_TYPE RelWithDebInfo CACHE STRING "" FORCE)
endif()

# The deliverables ship from RelWithDebInfo builds (the native, i386 and win32
# presets): optimised for speed as Release is, with the debug info kept.
# -O3 changes no result under these flags: without contraction or fast-math
# the compiler may not reorder a float operation.
foreach(lang C CXX)
  string(REPLACE "-O2" "-O3" CMAKE_${lang}_FLAGS_RELWITHDEBINFO "${CMAKE_${lang}_FLAGS_RELWITHDEBINFO}")
endforeach()

# Benchmarks need Google Benchmark, which Debian ships for both Linux targets.
if(NOT WIN32)
  find_package(benchmark QUIET)
endif()
if(benchmark_FOUND)
  option(ZQ_BUILD_BENCHMARKS "Build the benchmarks" ON)
else()
  set(ZQ_BUILD_BENCHMARKS OFF)
endif()

add_compile_options(-ffp-contract=off -fno-fast-math -Wall -Wextra)

# Reproducible binaries: two builds of one commit, in any folders and at any
# time, give the same bytes. No build path reaches the debug info or __FILE__
# (the source tree reads as ".", a build tree as "build"; the later map wins
# where one tree holds the other), and a PE file gets no link time stamp.
add_compile_options(-ffile-prefix-map=${CMAKE_SOURCE_DIR}=. -ffile-prefix-map=${CMAKE_BINARY_DIR}=build)
if(WIN32)
  add_link_options(-Wl,--no-insert-timestamp)
endif()
set(CMAKE_CXX_VISIBILITY_PRESET hidden)
set(CMAKE_C_VISIBILITY_PRESET hidden)
set(CMAKE_VISIBILITY_INLINES_HIDDEN ON)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)

# Source-based line coverage (clang), for the fuzz corpora's reach (cmake/fuzz.sh --coverage).
option(ZQ_COVERAGE "Build with clang's source-based coverage instrumentation" OFF)
if(ZQ_COVERAGE)
  add_compile_options(-fprofile-instr-generate -fcoverage-mapping)
  add_link_options(-fprofile-instr-generate)
endif()

if(ZQ_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
include(${CMAKE_CURRENT_LIST_DIR}/ZqFuzz.cmake)
