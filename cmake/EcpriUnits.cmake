# Driver units: each unit is a folder of sources compiled into an object library once per
# build flavor (the driver library's and the SDR call library's), so that the two libraries
# are built from the same sources with one switch, ECPRI_FLAVOR_SDRTARVO.
#
#   ecpri_unit(<name> <folder> [DELIVER] [FLAVORS <flavor>...])
#
# A unit folder may hold `unit.cmake` (extra settings for ${UNIT_TARGET}) and any number of
# `*.exports` files (the C names the shared library exports, one per line, '#' starts a
# comment), one per concern of the unit. `<concern>.<flavor>.exports` lists names that only
# that flavor's build defines.
# FLAVORS limits the unit to some flavors (default: all); the SDR call units are built only
# into the SDR call library.
# DELIVER also produces the unit's relocatable object, objects/<name>.o.

# The version header is generated from the project's version.
configure_file(${PROJECT_SOURCE_DIR}/include/ecpri_version.h.in
  ${PROJECT_BINARY_DIR}/include/ecpri_version.h @ONLY)

# The installed headers' folder under the include directory (and the pkg-config Cflags).
set(ECPRI_INCLUDE_SUBDIR ecpri)

# What a caller of the shared libraries includes, as installed there: the public headers, the
# generated version header and the kernel driver's ioctl records.
set(ECPRI_PUBLIC_INCLUDE_DIRS
  ${PROJECT_SOURCE_DIR}/include
  ${PROJECT_BINARY_DIR}/include
  ${PROJECT_SOURCE_DIR}/platform/rrupcie_kmod)

# The driver's own units and tests also see its internal headers and the kits.
add_library(ecpri_headers INTERFACE)
target_include_directories(ecpri_headers INTERFACE
  ${ECPRI_PUBLIC_INCLUDE_DIRS}
  ${PROJECT_SOURCE_DIR}/libecpri
  ${PROJECT_SOURCE_DIR}/platform/zf_log
  ${PROJECT_SOURCE_DIR}/platform/timespec
  ${PROJECT_SOURCE_DIR}/platform/ad9361)
target_compile_definitions(ecpri_headers INTERFACE
  ECPRI_HOST_ADDR="${ECPRI_HOST_ADDR}" ECPRI_BOARD_ADDR="${ECPRI_BOARD_ADDR}")

set(ECPRI_FLAVORS ecpri sdrtarvo)

function(ecpri_unit name folder)
  cmake_parse_arguments(U "DELIVER" "" "FLAVORS" ${ARGN})
  if(NOT U_FLAVORS)
    set(U_FLAVORS ${ECPRI_FLAVORS})
  endif()
  get_filename_component(dir ${folder} ABSOLUTE)
  file(GLOB srcs CONFIGURE_DEPENDS ${dir}/*.cpp ${dir}/*.c)
  if(NOT srcs)
    return()  # a unit that has no sources yet is not built
  endif()
  foreach(flavor ${U_FLAVORS})
    set(UNIT_TARGET unit_${flavor}_${name})
    add_library(${UNIT_TARGET} OBJECT ${srcs})
    target_link_libraries(${UNIT_TARGET} PUBLIC ecpri_headers Threads::Threads)
    target_include_directories(${UNIT_TARGET} PRIVATE ${dir})
    set_target_properties(${UNIT_TARGET} PROPERTIES
      POSITION_INDEPENDENT_CODE ON
      C_VISIBILITY_PRESET hidden
      CXX_VISIBILITY_PRESET hidden
      VISIBILITY_INLINES_HIDDEN ON)
    if(flavor STREQUAL "sdrtarvo")
      target_compile_definitions(${UNIT_TARGET} PUBLIC ECPRI_FLAVOR_SDRTARVO=1)
    endif()
    if(EXISTS ${dir}/unit.cmake)
      include(${dir}/unit.cmake)
    endif()
    set_property(GLOBAL APPEND PROPERTY ECPRI_UNITS_${flavor} ${UNIT_TARGET})
  endforeach()
  file(GLOB export_lists CONFIGURE_DEPENDS ${dir}/*.exports)
  foreach(list_file ${export_lists})
    get_filename_component(list_name ${list_file} NAME)
    foreach(flavor ${U_FLAVORS})
      set(other_flavors ${ECPRI_FLAVORS})
      list(REMOVE_ITEM other_flavors ${flavor})
      set(for_flavor TRUE)
      foreach(other ${other_flavors})
        if(list_name MATCHES "\\.${other}\\.exports$")
          set(for_flavor FALSE)
        endif()
      endforeach()
      if(for_flavor)
        set_property(GLOBAL APPEND PROPERTY ECPRI_EXPORT_LISTS_${flavor} ${list_file})
      endif()
    endforeach()
    set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
      ${list_file})
  endforeach()
  if(U_DELIVER)
    set(obj ${PROJECT_BINARY_DIR}/objects/${name}.o)
    add_custom_command(OUTPUT ${obj}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/objects
      COMMAND ${CMAKE_LINKER} -r -o ${obj} $<TARGET_OBJECTS:unit_ecpri_${name}>
      DEPENDS $<TARGET_OBJECTS:unit_ecpri_${name}>
      COMMAND_EXPAND_LISTS
      COMMENT "Relocatable object ${name}.o")
    add_custom_target(object_${name} ALL DEPENDS ${obj})
    add_dependencies(object_${name} unit_ecpri_${name})
    set_property(GLOBAL APPEND PROPERTY ECPRI_DELIVERED_OBJECTS ${obj})
  endif()
endfunction()

# Read every export list of one flavor into one list of names.
function(ecpri_exported_names flavor out)
  get_property(lists GLOBAL PROPERTY ECPRI_EXPORT_LISTS_${flavor})
  set(names)
  foreach(f ${lists})
    file(STRINGS ${f} lines)
    foreach(line ${lines})
      string(REGEX REPLACE "#.*" "" line "${line}")
      string(STRIP "${line}" line)
      if(line)
        list(APPEND names ${line})
      endif()
    endforeach()
  endforeach()
  set(${out} ${names} PARENT_SCOPE)
endfunction()

# One flavor's shared library: its units, a static C++ runtime, and exactly the C names of
# the flavor's export lists (version script <lib>.map; the names also in <lib>.exports).
# The runtime's unwinding calls go to the system unwinder that glibc's thread cancellation
# uses (libecpri/shared_runtime), so that the library carries no unwinder of its own.
function(ecpri_shared_library flavor target)
  ecpri_exported_names(${flavor} names)
  set(lib lib${target})
  set(map "{\n  global:\n")
  foreach(n ${names})
    string(APPEND map "    ${n};\n")
  endforeach()
  string(APPEND map "  local:\n    *;\n};\n")
  file(WRITE ${PROJECT_BINARY_DIR}/${lib}.map "${map}")
  string(REPLACE ";" "\n" names_text "${names}")
  file(WRITE ${PROJECT_BINARY_DIR}/${lib}.exports "${names_text}\n")

  get_property(units GLOBAL PROPERTY ECPRI_UNITS_${flavor})
  set(objs)
  foreach(u ${units})
    list(APPEND objs $<TARGET_OBJECTS:${u}>)
  endforeach()
  add_library(${target} SHARED ${objs}
    ${PROJECT_SOURCE_DIR}/libecpri/shared_runtime/unwind_forwarding.c)
  # Its callers see the public headers only, in the build as when installed.
  target_link_libraries(${target} PRIVATE ecpri_headers Threads::Threads ${CMAKE_DL_LIBS})
  target_include_directories(${target} INTERFACE
    "$<BUILD_INTERFACE:${ECPRI_PUBLIC_INCLUDE_DIRS}>"
    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}/${ECPRI_INCLUDE_SUBDIR}>)
  if(flavor STREQUAL "sdrtarvo")
    target_compile_definitions(${target} INTERFACE ECPRI_FLAVOR_SDRTARVO=1)
  endif()
  # Versioned: lib<target>.so.<version>, SONAME lib<target>.so.<major>.
  set_target_properties(${target} PROPERTIES
    VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})
  add_library(ecpri::${target} ALIAS ${target})
  target_link_options(${target} PRIVATE
    -static-libstdc++ -static-libgcc
    -Wl,--version-script=${PROJECT_BINARY_DIR}/${lib}.map
    -Wl,--exclude-libs,ALL)
  set_target_properties(${target} PROPERTIES LINK_DEPENDS ${PROJECT_BINARY_DIR}/${lib}.map)
endfunction()

# Called once every unit is declared: the static cores (for tests and programs that link
# the driver directly) and the shared libraries libecpri.so and libsdrtarvo.so.
function(ecpri_finish_libraries)
  foreach(flavor ${ECPRI_FLAVORS})
    get_property(units GLOBAL PROPERTY ECPRI_UNITS_${flavor})
    set(objs)
    foreach(u ${units})
      list(APPEND objs $<TARGET_OBJECTS:${u}>)
    endforeach()
    add_library(${flavor}_core STATIC ${objs})
    target_link_libraries(${flavor}_core PUBLIC ecpri_headers Threads::Threads)
    if(flavor STREQUAL "sdrtarvo")
      target_compile_definitions(${flavor}_core INTERFACE ECPRI_FLAVOR_SDRTARVO=1)
    endif()
  endforeach()
  ecpri_shared_library(ecpri ecpri)
  ecpri_shared_library(sdrtarvo sdrtarvo)
endfunction()
