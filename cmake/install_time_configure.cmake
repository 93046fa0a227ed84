# Runs at install time (from cmake_install.cmake): fills a template with the folders of the
# prefix being installed to. The caller sets ECPRI_INSTALL_<dir>, the configured GNUInstallDirs
# values, relative or absolute.
function(ecpri_configure_for_prefix template out)
  set(INSTALL_PREFIX "${CMAKE_INSTALL_PREFIX}")
  foreach(dir LIBDIR INCLUDEDIR BINDIR SBINDIR SYSCONFDIR)
    set(value "${ECPRI_INSTALL_${dir}}")
    if(IS_ABSOLUTE "${value}")
      set(INSTALL_FULL_${dir} "${value}")
    elseif(dir STREQUAL "SYSCONFDIR" AND CMAKE_INSTALL_PREFIX MATCHES "^/(usr/?)?$")
      # As GNUInstallDirs has it: a /usr install keeps its configuration in /etc.
      set(INSTALL_FULL_${dir} "/${value}")
    else()
      set(INSTALL_FULL_${dir} "${CMAKE_INSTALL_PREFIX}/${value}")
    endif()
  endforeach()
  configure_file("${template}" "${out}" @ONLY)
endfunction()
