# What a release takes from a build tree, listed at generate time:
#   ${CMAKE_BINARY_DIR}/shipped.txt          one file a line, "KIND<tab>PATH"
#       (absolute), those that this target builds:
#         module  a deliverable, as the host application loads it
#         data    a deliverable's data file (<name>.json, beside it)
#         lv2     the LV2 bundles' folder (ending in /, taken whole)
#         tool    zqhost
#   ${CMAKE_BINARY_DIR}/shipped-targets.txt  the targets that build them.
#   ${CMAKE_BINARY_DIR}/version.txt          the project's version, for the
#       archives' and the package's names.
#   ${CMAKE_BINARY_DIR}/multiarch.txt        the target's multiarch folder
#       name (x86_64-linux-gnu), where the compiler names one.
# The reproducibility test and the release script read these rather than
# naming files of their own.
include_guard(GLOBAL)
set(ZQ_SHIPPED_LIST ${CMAKE_BINARY_DIR}/shipped.txt)
set(ZQ_SHIPPED_TARGETS ${CMAKE_BINARY_DIR}/shipped-targets.txt)
# The presets whose build trees a release is made from.
set(ZQ_SHIPPING_PRESETS native i386 win32)
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/version.txt CONTENT "${PROJECT_VERSION}\n")
if(CMAKE_LIBRARY_ARCHITECTURE)
  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/multiarch.txt CONTENT "${CMAKE_LIBRARY_ARCHITECTURE}\n")
endif()

function(_zq_write_shipped_list)
  set(content "")
  get_property(deliverables GLOBAL PROPERTY ZQ_DELIVERABLES)
  set(targets ${deliverables})
  foreach(name ${deliverables})
    string(APPEND content "module\t$<TARGET_FILE:${name}>\n")
    get_target_property(module_dir ${name} BINARY_DIR)
    if(EXISTS ${module_dir}/${name}.json)
      string(APPEND content "data\t${module_dir}/${name}.json\n")
    endif()
  endforeach()
  if(TARGET lv2_bundles)
    string(APPEND content "lv2\t${ZQ_LV2_BUNDLES_DIR}/\n")
    list(APPEND targets lv2_bundles)
  endif()
  if(TARGET zqhost)
    string(APPEND content "tool\t$<TARGET_FILE:zqhost>\n")
    list(APPEND targets zqhost)
  endif()
  file(GENERATE OUTPUT ${ZQ_SHIPPED_LIST} CONTENT "${content}")
  list(JOIN targets "\n" targets)
  file(GENERATE OUTPUT ${ZQ_SHIPPED_TARGETS} CONTENT "${targets}\n")
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL _zq_write_shipped_list)
