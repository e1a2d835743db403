# Soft Dist through its binary interface beside a bare loop of its formula.
zq_add_benchmark(NAME softdist_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/softdist_bench.cpp
  LIBS zq_host MODULES softdist)
if(TARGET softdist_bench)
  target_include_directories(softdist_bench PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../modules/softdist)
endif()
