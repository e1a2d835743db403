zq_add_benchmark(NAME reverb_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/reverb_bench.cpp
                 LIBS zq_host reverb_engine MODULES reverb)
