zq_add_benchmark(NAME reverb_engine_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/reverb_engine_bench.cpp LIBS reverb_engine)
