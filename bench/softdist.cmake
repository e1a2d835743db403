# Soft Dist through its binary interface beside a bare loop of its formula,
# and each form of its shaping directly.
zq_add_benchmark(NAME softdist_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/softdist_bench.cpp
  LIBS zq_host softdist_shaper MODULES softdist)
