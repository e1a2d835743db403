# What a release takes from a build tree, listed at generate time:
#   ${CMAKE_BINARY_DIR}/shipped.txt          one absolute path a line: each
#       deliverable with its data file, the LV2 bundles' folder (ending in /,
#       taken whole) and zqhost, those that this target builds;
#   ${CMAKE_BINARY_DIR}/shipped-targets.txt  the targets that build them.
# The reproducibility test and the release script read these rather than
# naming files of their own.
include_guard(GLOBAL)
set(ZQ_SHIPPED_LIST ${CMAKE_BINARY_DIR}/shipped.txt)
set(ZQ_SHIPPED_TARGETS ${CMAKE_BINARY_DIR}/shipped-targets.txt)
# The presets whose build trees a release is made from.
set(ZQ_SHIPPING_PRESETS native i386 win32)

function(_zq_write_shipped_list)
  set(content "")
  get_property(deliverables GLOBAL PROPERTY ZQ_DELIVERABLES)
  set(targets ${deliverables})
  foreach(name ${deliverables})
    string(APPEND content "$<TARGET_FILE:${name}>\n")
    get_target_property(module_dir ${name} BINARY_DIR)
    if(EXISTS ${module_dir}/${name}.json)
      string(APPEND content "${module_dir}/${name}.json\n")
    endif()
  endforeach()
  if(TARGET lv2_bundles)
    string(APPEND content "${ZQ_LV2_BUNDLES_DIR}/\n")
    list(APPEND targets lv2_bundles)
  endif()
  if(TARGET zqhost)
    string(APPEND content "$<TARGET_FILE:zqhost>\n")
    list(APPEND targets zqhost)
  endif()
  file(GENERATE OUTPUT ${ZQ_SHIPPED_LIST} CONTENT "${content}")
  list(JOIN targets "\n" targets)
  file(GENERATE OUTPUT ${ZQ_SHIPPED_TARGETS} CONTENT "${targets}\n")
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL _zq_write_shipped_list)
