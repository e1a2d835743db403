zq_add_benchmark(NAME pitchshifter_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/pitchshifter_bench.cpp
                 LIBS zq_host MODULES pitchshifter)
