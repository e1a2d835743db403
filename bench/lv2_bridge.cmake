# The LV2 bridge's cost: each deliverable's bundle run through its descriptor
# beside the same module driven directly through the host library, at the
# same block sizes. Needs the bundles (host/lv2).
if(TARGET lv2_bundles)
  zq_add_benchmark(NAME lv2_bridge_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/lv2_bridge_bench.cpp ${CMAKE_SOURCE_DIR}/tests/lv2/direct_host.cpp
      ${CMAKE_SOURCE_DIR}/tests/lv2/bundle_ports.cpp
    LIBS zq_lv2_ports ${CMAKE_DL_LIBS})
  target_include_directories(lv2_bridge_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests/lv2)
  target_compile_definitions(lv2_bridge_bench PRIVATE
    ZQ_LV2_BUNDLES_DIR="${ZQ_LV2_BUNDLES_DIR}"
    ZQ_LV2_BRIDGE_NAME="$<TARGET_FILE_NAME:zq_lv2_bridge>"
    ZQ_DELIVERABLES_MANIFEST="${ZQ_DELIVERABLES_MANIFEST}")
  add_dependencies(lv2_bridge_bench lv2_bundles)
endif()
