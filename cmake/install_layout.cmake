# Where an installed copy puts its files. The program finds its stylesheets beside the
# real executable, so both live in one private directory, and bin/ holds only a
# relative symlink to the executable: the tree can move to any prefix as a whole.
include(GNUInstallDirs)

set(EICK_PRIVATE_DIR "${CMAKE_INSTALL_LIBEXECDIR}/einvoice-check")
install(TARGETS einvoice-check RUNTIME DESTINATION "${EICK_PRIVATE_DIR}")
if(_sheets_found)
  install(FILES ${_sheets_found} DESTINATION "${EICK_PRIVATE_DIR}")
endif()

# The link's target, relative to bin/; absolute directories given at configure time
# keep their absolute form.
if(IS_ABSOLUTE "${CMAKE_INSTALL_BINDIR}" OR IS_ABSOLUTE "${CMAKE_INSTALL_LIBEXECDIR}")
  file(RELATIVE_PATH _link_target "${CMAKE_INSTALL_FULL_BINDIR}"
       "${CMAKE_INSTALL_FULL_LIBEXECDIR}/einvoice-check/einvoice-check")
else()
  file(RELATIVE_PATH _link_target "/${CMAKE_INSTALL_BINDIR}" "/${EICK_PRIVATE_DIR}/einvoice-check")
endif()
# Made in the build tree (dangling there) and installed as the link it is.
file(MAKE_DIRECTORY "${CMAKE_BINARY_DIR}/install-links")
file(CREATE_LINK "${_link_target}" "${CMAKE_BINARY_DIR}/install-links/einvoice-check" SYMBOLIC)
install(FILES "${CMAKE_BINARY_DIR}/install-links/einvoice-check" DESTINATION "${CMAKE_INSTALL_BINDIR}")

# The manual page, with the project's version filled in, compressed as Debian ships
# manual pages (-n: no name or time stamp, so the same page gives the same bytes).
configure_file("${CMAKE_SOURCE_DIR}/man/einvoice-check.1.in" "${CMAKE_BINARY_DIR}/man/einvoice-check.1" @ONLY)
find_program(GZIP_PROGRAM gzip REQUIRED)
add_custom_command(OUTPUT "${CMAKE_BINARY_DIR}/man/einvoice-check.1.gz"
  COMMAND "${GZIP_PROGRAM}" -9 -n -f -k "${CMAKE_BINARY_DIR}/man/einvoice-check.1"
  DEPENDS "${CMAKE_BINARY_DIR}/man/einvoice-check.1")
add_custom_target(eick_man_page ALL DEPENDS "${CMAKE_BINARY_DIR}/man/einvoice-check.1.gz")
install(FILES "${CMAKE_BINARY_DIR}/man/einvoice-check.1.gz" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")

install(FILES "${CMAKE_SOURCE_DIR}/README.md" DESTINATION "${CMAKE_INSTALL_DOCDIR}")
file(GLOB _project_licence "${CMAKE_SOURCE_DIR}/LICENSE*" "${CMAKE_SOURCE_DIR}/COPYING*")
if(_project_licence)
  install(FILES ${_project_licence} DESTINATION "${CMAKE_INSTALL_DOCDIR}")
endif()
if(_sheets_found AND EICK_STYLESHEET_LICENSE)
  if(EXISTS "${EICK_STYLESHEET_LICENSE}")
    install(FILES "${EICK_STYLESHEET_LICENSE}" DESTINATION "${CMAKE_INSTALL_DOCDIR}"
            RENAME stylesheets-LICENSE.txt)
  else()
    message(WARNING "EICK_STYLESHEET_LICENSE=${EICK_STYLESHEET_LICENSE} not found: the stylesheets go without it")
  endif()
endif()
