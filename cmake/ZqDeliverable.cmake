# Building modules: a module is a self-contained shared library with the
# framework of its interface variant compiled in. It exports its entry points
# and nothing else: a version script on ELF, a .def file on PE, chosen here
# and only here. The module's data file (module.json in its source folder,
# see docs/module-data.md) is copied beside it as <name>.json.
#
# zq_add_deliverable(NAME n INTERFACE 1|2 [REVISION 2120|2210] SOURCES ... [LIBS ...]
#                    [LV2_DEFINITIONS ...] [LV2_DROP_PROMISES ...])
#   A module that ships. It is recorded in the deliverables manifest.
#   LV2_DEFINITIONS builds a second copy of it for its LV2 bundle, from the
#   same sources with these compile definitions (target n_lv2, the file
#   lv2/<file name> of the module's build folder); the deliverable itself is
#   built without them. That copy's data file is the module's without the
#   "validate" promises named in LV2_DROP_PROMISES (those the definitions
#   make untrue). The target property ZQ_LV2_MODULE names the module target
#   that the bundle carries.
# zq_add_example(NAME n INTERFACE ... SOURCES ...)
#   A module that teaches (examples/): built, tested and validated like a
#   deliverable, recorded in the examples manifest, never shipped.
# zq_add_module(NAME n INTERFACE ... SOURCES ...)
#   Just the library, recorded nowhere: test fixtures.
#
# The manifests are written into the build tree at generate time, one line
# per module, tab-separated, in the order the modules were added:
#   name  interface version (1 or 2)  revision (2120, 2210; 0 for version 1)  absolute path of the built file
#   ${CMAKE_BINARY_DIR}/deliverables.tsv   the deliverables
#   ${CMAKE_BINARY_DIR}/examples.tsv       the examples
#   ${CMAKE_BINARY_DIR}/lv2_copies.tsv     the deliverables' copies built for
#                                          their LV2 bundles (LV2_DEFINITIONS), by
#                                          the deliverable's name
# Tests, scripts and tools iterate them instead of naming modules. In CMake,
# the global properties ZQ_DELIVERABLES and ZQ_EXAMPLES hold the target names.
include_guard(GLOBAL)
set(ZQ_FRAMEWORK_DIR ${CMAKE_CURRENT_LIST_DIR}/../framework)
get_filename_component(ZQ_FRAMEWORK_DIR ${ZQ_FRAMEWORK_DIR} ABSOLUTE)
set(ZQ_DELIVERABLES_MANIFEST ${CMAKE_BINARY_DIR}/deliverables.tsv)
set(ZQ_EXAMPLES_MANIFEST ${CMAKE_BINARY_DIR}/examples.tsv)
set(ZQ_LV2_COPIES_MANIFEST ${CMAKE_BINARY_DIR}/lv2_copies.tsv)
set_property(GLOBAL PROPERTY ZQ_DELIVERABLES "")
set_property(GLOBAL PROPERTY ZQ_EXAMPLES "")
set_property(GLOBAL PROPERTY ZQ_LV2_COPIES "")

function(zq_add_module)
  cmake_parse_arguments(D "" "NAME;INTERFACE;REVISION;_OUTPUT_NAME;_OUTPUT_DIR"
    "SOURCES;LIBS;_DEFINITIONS;_DROP_PROMISES" ${ARGN})
  set(framework_common
    ${ZQ_FRAMEWORK_DIR}/zq_allocation.cpp
    ${ZQ_FRAMEWORK_DIR}/zq_check.cpp
    ${ZQ_FRAMEWORK_DIR}/zq_module_base.cpp
    ${ZQ_FRAMEWORK_DIR}/zq_pin.cpp)
  if(D_INTERFACE EQUAL 1)
    set(framework_sources ${framework_common}
      ${ZQ_FRAMEWORK_DIR}/zq_module_base_v1.cpp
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
  set_target_properties(${D_NAME} PROPERTIES ZQ_INTERFACE ${D_INTERFACE} ZQ_REVISION ${revision}
    ZQ_LV2_MODULE ${D_NAME})
  set(output_name ${D_NAME})
  set(output_dir ${CMAKE_CURRENT_BINARY_DIR})
  if(D__OUTPUT_NAME)
    set(output_name ${D__OUTPUT_NAME})
    set(output_dir ${D__OUTPUT_DIR})
    set_target_properties(${D_NAME} PROPERTIES OUTPUT_NAME ${output_name} LIBRARY_OUTPUT_DIRECTORY ${output_dir})
  endif()
  if(D__DEFINITIONS)
    target_compile_definitions(${D_NAME} PRIVATE ${D__DEFINITIONS})
  endif()
  set(data ${CMAKE_CURRENT_SOURCE_DIR}/module.json)
  if(EXISTS ${data} AND D__DROP_PROMISES)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${data})
    file(READ ${data} json)
    foreach(promise ${D__DROP_PROMISES})
      string(JSON json ERROR_VARIABLE missing REMOVE "${json}" validate ${promise})
      if(missing)
        message(FATAL_ERROR "${data}: LV2_DROP_PROMISES names ${promise}, which \"validate\" does not hold")
      endif()
    endforeach()
    file(CONFIGURE OUTPUT ${output_dir}/${output_name}.json CONTENT "${json}\n" @ONLY)
  elseif(EXISTS ${data})
    configure_file(${data} ${output_dir}/${output_name}.json COPYONLY)
  endif()
  if(WIN32)
    target_sources(${D_NAME} PRIVATE ${ZQ_FRAMEWORK_DIR}/exports_${exports}.def)
  else()
    target_link_options(${D_NAME} PRIVATE
      -Wl,--version-script=${ZQ_FRAMEWORK_DIR}/exports_${exports}.map -Wl,--no-undefined)
    set_property(TARGET ${D_NAME} APPEND PROPERTY LINK_DEPENDS ${ZQ_FRAMEWORK_DIR}/exports_${exports}.map)
  endif()
endfunction()

# Records a module target in one manifest (DELIVERABLES, EXAMPLES or LV2_COPIES); the
# manifests are written once, at the end of the top directory.
function(_zq_record_module kind name)
  set_property(GLOBAL APPEND PROPERTY ZQ_${kind} ${name})
  get_property(deferred GLOBAL PROPERTY _ZQ_MANIFESTS_DEFERRED)
  if(NOT deferred)
    set_property(GLOBAL PROPERTY _ZQ_MANIFESTS_DEFERRED ON)
    cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL _zq_write_manifests)
  endif()
endfunction()

function(_zq_write_manifest kind file)
  get_property(names GLOBAL PROPERTY ZQ_${kind})
  set(content "")
  foreach(name ${names})
    get_target_property(interface ${name} ZQ_INTERFACE)
    get_target_property(revision ${name} ZQ_REVISION)
    get_target_property(module_name ${name} OUTPUT_NAME)
    if(NOT module_name)
      set(module_name ${name})
    endif()
    string(APPEND content "${module_name}\t${interface}\t${revision}\t$<TARGET_FILE:${name}>\n")
  endforeach()
  file(GENERATE OUTPUT ${file} CONTENT "${content}")
endfunction()

function(_zq_write_manifests)
  _zq_write_manifest(DELIVERABLES ${ZQ_DELIVERABLES_MANIFEST})
  _zq_write_manifest(EXAMPLES ${ZQ_EXAMPLES_MANIFEST})
  _zq_write_manifest(LV2_COPIES ${ZQ_LV2_COPIES_MANIFEST})
endfunction()

function(zq_add_deliverable)
  cmake_parse_arguments(D "" "NAME" "LV2_DEFINITIONS;LV2_DROP_PROMISES" ${ARGN})
  zq_add_module(${D_UNPARSED_ARGUMENTS} NAME ${D_NAME})
  _zq_record_module(DELIVERABLES ${D_NAME})
  if(D_LV2_DROP_PROMISES AND NOT D_LV2_DEFINITIONS)
    message(FATAL_ERROR "${D_NAME}: LV2_DROP_PROMISES without LV2_DEFINITIONS")
  endif()
  # LV2 bundles exist on the Linux targets only.
  if(D_LV2_DEFINITIONS AND NOT WIN32)
    zq_add_module(${D_UNPARSED_ARGUMENTS} NAME ${D_NAME}_lv2 _OUTPUT_NAME ${D_NAME}
      _OUTPUT_DIR ${CMAKE_CURRENT_BINARY_DIR}/lv2 _DEFINITIONS ${D_LV2_DEFINITIONS}
      _DROP_PROMISES ${D_LV2_DROP_PROMISES})
    set_target_properties(${D_NAME} PROPERTIES ZQ_LV2_MODULE ${D_NAME}_lv2)
    _zq_record_module(LV2_COPIES ${D_NAME}_lv2)
  endif()
endfunction()

function(zq_add_example)
  zq_add_module(${ARGN})
  cmake_parse_arguments(D "" "NAME" "" ${ARGN})
  _zq_record_module(EXAMPLES ${D_NAME})
endfunction()
