# zq_add_deliverable(NAME n INTERFACE 1|2 [REVISION 2120|2210] SOURCES ... [LIBS ...])
# A deliverable is a self-contained shared library with the framework of its
# interface variant compiled in. It exports its entry points and nothing else:
# a version script on ELF, a .def file on PE, chosen here and only here.
# The module's data file (module.json in its source folder, see
# host/module_data.h) is copied beside it as <name>.json.
set(ZQ_FRAMEWORK_DIR ${CMAKE_CURRENT_LIST_DIR}/../framework)
get_filename_component(ZQ_FRAMEWORK_DIR ${ZQ_FRAMEWORK_DIR} ABSOLUTE)

function(zq_add_deliverable)
  cmake_parse_arguments(D "" "NAME;INTERFACE;REVISION" "SOURCES;LIBS" ${ARGN})
  set(framework_common
    ${ZQ_FRAMEWORK_DIR}/zq_allocation.cpp
    ${ZQ_FRAMEWORK_DIR}/zq_module_base.cpp
    ${ZQ_FRAMEWORK_DIR}/zq_pin.cpp)
  if(D_INTERFACE EQUAL 1)
    set(framework_sources ${framework_common}
      ${ZQ_FRAMEWORK_DIR}/zq_module_base_v1.cpp
      ${ZQ_FRAMEWORK_DIR}/zq_check.cpp
      ${ZQ_FRAMEWORK_DIR}/zq_entry_v1.cpp)
    # Last on the link line: the library's signature text ends its code.
    set(signature ${ZQ_FRAMEWORK_DIR}/zq_signature_v1.cpp)
    set(revision 0)
    set(exports v1)
  elseif(D_INTERFACE EQUAL 2)
    if(NOT (D_REVISION EQUAL 2120 OR D_REVISION EQUAL 2210))
      message(FATAL_ERROR "${D_NAME}: interface version 2 needs REVISION 2120 or 2210")
    endif()
    set(framework_sources ${framework_common}
      ${ZQ_FRAMEWORK_DIR}/zq_module_base_v2.cpp
      ${ZQ_FRAMEWORK_DIR}/zq_entry_v2.cpp)
    set(signature "")
    set(revision ${D_REVISION})
    set(exports v2)
  else()
    message(FATAL_ERROR "${D_NAME}: INTERFACE must be 1 or 2")
  endif()

  add_library(${D_NAME} SHARED ${D_SOURCES} ${framework_sources} ${signature})
  target_link_libraries(${D_NAME} PRIVATE ${D_LIBS})
  target_include_directories(${D_NAME} PRIVATE ${ZQ_FRAMEWORK_DIR})
  target_compile_definitions(${D_NAME} PRIVATE
    ZQ_INTERFACE_VERSION=${D_INTERFACE} ZQ_REVISION=${revision})
  target_compile_options(${D_NAME} PRIVATE -fno-exceptions -fno-rtti)
  set_target_properties(${D_NAME} PROPERTIES PREFIX "")
  if(D_INTERFACE EQUAL 2)
    set_target_properties(${D_NAME} PROPERTIES SUFFIX ".zqm")
  endif()
  if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/module.json)
    configure_file(${CMAKE_CURRENT_SOURCE_DIR}/module.json ${CMAKE_CURRENT_BINARY_DIR}/${D_NAME}.json COPYONLY)
  endif()
  if(WIN32)
    target_sources(${D_NAME} PRIVATE ${ZQ_FRAMEWORK_DIR}/exports_${exports}.def)
  else()
    target_link_options(${D_NAME} PRIVATE
      -Wl,--version-script=${ZQ_FRAMEWORK_DIR}/exports_${exports}.map -Wl,--no-undefined)
    set_property(TARGET ${D_NAME} APPEND PROPERTY LINK_DEPENDS ${ZQ_FRAMEWORK_DIR}/exports_${exports}.map)
  endif()
endfunction()
