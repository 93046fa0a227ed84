# What ships and where it goes (GNUInstallDirs):
#   libecpri.so, libsdrtarvo.so       ${libdir}, versioned, with their CMake package
#                                     (${libdir}/cmake/ecpri) and pkg-config files
#   the public headers                ${includedir}/ecpri, self-contained
#   the relocatable driver objects    ${libdir}/ecpri/objects
#   emu_service, emu_service_linked   ${sbindir}, with systemd units and man pages (8)
#   rru_boardsim, sdr_host_standin    ${bindir}, with man pages (1)
#   example site configurations       ${docdir}/examples
# Tests, benchmarks and the radio-application fixture are not installed.
include(CMakePackageConfigHelpers)

set(ECPRI_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/ecpri)
set(ECPRI_OBJECTS_SUBDIR ecpri/objects)
set(ECPRI_OBJECTS_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR}/${ECPRI_OBJECTS_SUBDIR})
set(ECPRI_HEADERS_INSTALL_DIR ${CMAKE_INSTALL_INCLUDEDIR}/${ECPRI_INCLUDE_SUBDIR})

# ---- Libraries, headers and driver objects ----

install(TARGETS ecpri sdrtarvo EXPORT ecpriTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})

# The public headers with what they include: the kernel driver's ioctl records (rrupcie_dma.h
# embeds them) and the generated version header.
file(GLOB ECPRI_PUBLIC_HEADERS CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/include/*.h)
install(FILES ${ECPRI_PUBLIC_HEADERS}
  ${PROJECT_SOURCE_DIR}/platform/rrupcie_kmod/rrupcie_ioctl.h
  ${PROJECT_BINARY_DIR}/include/ecpri_version.h
  DESTINATION ${ECPRI_HEADERS_INSTALL_DIR})

get_property(ECPRI_OBJECT_FILES GLOBAL PROPERTY ECPRI_DELIVERED_OBJECTS)
install(FILES ${ECPRI_OBJECT_FILES} DESTINATION ${ECPRI_OBJECTS_INSTALL_DIR})

# ---- CMake package: find_package(ecpri) gives ecpri::ecpri and ecpri::sdrtarvo ----

install(EXPORT ecpriTargets NAMESPACE ecpri:: DESTINATION ${ECPRI_PACKAGE_DIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/ecpriConfig.cmake.in
  ${PROJECT_BINARY_DIR}/package/ecpriConfig.cmake
  INSTALL_DESTINATION ${ECPRI_PACKAGE_DIR}
  PATH_VARS ECPRI_HEADERS_INSTALL_DIR ECPRI_OBJECTS_INSTALL_DIR)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/package/ecpriConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/package/ecpriConfig.cmake
  ${PROJECT_BINARY_DIR}/package/ecpriConfigVersion.cmake
  DESTINATION ${ECPRI_PACKAGE_DIR})

# ---- Files that name installed paths ----
# The pkg-config files and the systemd units are written at install time, so that they name the
# prefix the tree is installed under (cmake --install --prefix P), not the one it was configured
# with.

# ecpri_install_configured(<template> <file name> <destination> [<variable> <value>]...)
# The template sees the given variables and INSTALL_PREFIX and INSTALL_FULL_<dir> for LIBDIR,
# INCLUDEDIR, BINDIR, SBINDIR and SYSCONFDIR (see install_time_configure.cmake).
function(ecpri_install_configured template name destination)
  set(out ${PROJECT_BINARY_DIR}/installed/${name})
  set(code "")
  foreach(dir LIBDIR INCLUDEDIR BINDIR SBINDIR SYSCONFDIR)
    string(APPEND code "set(ECPRI_INSTALL_${dir} [==[${CMAKE_INSTALL_${dir}}]==])\n")
  endforeach()
  set(args "${ARGN}")  # quoted: an empty value stays in its pair
  while(args)
    list(POP_FRONT args var value)
    string(APPEND code "set(${var} [==[${value}]==])\n")
  endwhile()
  string(APPEND code "include([==[${CMAKE_CURRENT_FUNCTION_LIST_DIR}/install_time_configure.cmake]==])\n"
    "ecpri_configure_for_prefix([==[${template}]==] [==[${out}]==])\n")
  install(CODE "${code}")
  install(FILES ${out} DESTINATION ${destination})
endfunction()

# ---- pkg-config files ----

# ecpri_pkgconfig(<library> <description> <extra cflags, each after a blank>)
function(ecpri_pkgconfig library description cflags)
  ecpri_install_configured(${CMAKE_CURRENT_FUNCTION_LIST_DIR}/library.pc.in ${library}.pc
    ${CMAKE_INSTALL_LIBDIR}/pkgconfig
    PC_NAME ${library} PC_DESCRIPTION "${description}" PC_CFLAGS "${cflags}"
    PC_VERSION ${PROJECT_VERSION} PC_HEADERS_SUBDIR ${ECPRI_INCLUDE_SUBDIR}
    PC_OBJECTS_SUBDIR ${ECPRI_OBJECTS_SUBDIR})
endfunction()

ecpri_pkgconfig(ecpri "Radio driver library of the RRU site host" "")
ecpri_pkgconfig(sdrtarvo
  "msdr_* SDR call library of the RRU site host: radio driver, UART tunnel, flash over Etherbone"
  " -DECPRI_FLAVOR_SDRTARVO=1")

# ---- Programs ----

# A program that finds our shared library through the loader (linked, or opened with dlopen)
# carries a run path relative to its own folder, unless the library folder is one the loader
# searches anyway.
set(ECPRI_SYSTEM_LIBDIRS ${CMAKE_PLATFORM_IMPLICIT_LINK_DIRECTORIES}
  ${CMAKE_C_IMPLICIT_LINK_DIRECTORIES} ${CMAKE_CXX_IMPLICIT_LINK_DIRECTORIES})
# ecpri_install_program(<target> <destination folder variable> [FINDS_LIBRARY])
function(ecpri_install_program target dir_var)
  cmake_parse_arguments(P "FINDS_LIBRARY" "" "" ${ARGN})
  if(P_FINDS_LIBRARY AND NOT CMAKE_INSTALL_FULL_LIBDIR IN_LIST ECPRI_SYSTEM_LIBDIRS)
    file(RELATIVE_PATH rel ${CMAKE_INSTALL_FULL_${dir_var}} ${CMAKE_INSTALL_FULL_LIBDIR})
    set_target_properties(${target} PROPERTIES INSTALL_RPATH "$ORIGIN/${rel}")
  endif()
  install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_${dir_var}})
endfunction()

ecpri_install_program(emu_service SBINDIR)
ecpri_install_program(emu_service_linked SBINDIR FINDS_LIBRARY)
ecpri_install_program(rru_boardsim BINDIR)
ecpri_install_program(sdr_host_standin BINDIR FINDS_LIBRARY)

# ---- The site daemon as a service: units, man pages, example configurations ----

# One unit per channel profile, reading ${sysconfdir}/rru_site/conf3.json; the two daemons take
# the same ports, so each unit excludes the other.
# ecpri_daemon_unit(<program> <profile> <other program>)
function(ecpri_daemon_unit program profile other)
  ecpri_install_configured(${PROJECT_SOURCE_DIR}/emu_service/systemd/site_daemon.service.in
    ${program}.service lib/systemd/system
    DAEMON_NAME ${program} DAEMON_PROFILE ${profile} DAEMON_OTHER ${other})
endfunction()

ecpri_daemon_unit(emu_service 1 emu_service_linked)
ecpri_daemon_unit(emu_service_linked 2 emu_service)

file(GLOB ECPRI_EXAMPLES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/emu_service/examples/*)
install(FILES ${ECPRI_EXAMPLES} DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)

foreach(section 1 8)
  file(GLOB pages CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/man/*.${section})
  install(FILES ${pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section})
endforeach()
