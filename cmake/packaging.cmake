# A Debian package of the installed tree: `cpack -G DEB` in the build directory. Its
# library dependencies are computed from the executable by dpkg-shlibdeps. The
# stylesheets go into it when the configure step found them (EICK_STYLESHEET_DIR).
set(EICK_PACKAGE_MAINTAINER "the einvoice-check developers <maintainers@users.noreply.c-seed-95f0e55a.example>"
    CACHE STRING "Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME einvoice-check)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_CONTACT "${EICK_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "EN 16931 electronic invoice validator (CII and UBL)")
# Debian's long description: lines of at most 80 characters.
set(_description "einvoice-check validates an electronic invoice in one of the two XML
syntaxes of EN 16931 (UN/CEFACT CII or OASIS UBL 2.1) with the official
compiled Schematron stylesheet of that syntax and lists the failed assertions.")
if(_sheets_found)
  string(APPEND _description "\nThis build includes the EN 16931 validation stylesheets (CEN/TC 434,
EUPL 1.2).")
else()
  string(APPEND _description "\nThe stylesheets are not included: put EN16931-CII-validation.xslt and
EN16931-UBL-validation.xslt from the CEN/TC 434 validation artefacts into
/usr/libexec/einvoice-check.")
endif()
set(CPACK_PACKAGE_DESCRIPTION "${_description}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${EICK_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

include(CPack)
