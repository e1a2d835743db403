zq_add_benchmark(NAME lfo_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/lfo_bench.cpp
                 LIBS zq_host MODULES lfo)
