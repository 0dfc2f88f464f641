# The installed documents, the install rules and the Debian package;
# included last from the top-level CMakeLists.txt.

# Both are read here, at configure time: an edit of either configures
# again, so that the page's version is checked and the copyright file kept.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${PROJECT_SOURCE_DIR}/digitsum.1 ${PROJECT_SOURCE_DIR}/LICENSE)

# The page names the version it documents.
file(STRINGS ${PROJECT_SOURCE_DIR}/digitsum.1 pageos REGEX "^\\.Os ")
if(NOT pageos STREQUAL ".Os digitsum ${PROJECT_VERSION}")
  message(FATAL_ERROR "digitsum.1 says \"${pageos}\"; make it \".Os digitsum ${PROJECT_VERSION}\"")
endif()

# Installed documents as Debian wants them: the page and the changelog
# compressed reproducibly, the licence as a machine-readable copyright file.
set(DIGITSUM_RELEASE_DATE "Thu, 24 Dec 2026 00:00:00 +0000")
set(DIGITSUM_MAINTAINER "The digitsum authors <digitsum@example.org>" CACHE STRING
  "Maintainer of the package, with a contact address")
file(READ ${PROJECT_SOURCE_DIR}/LICENSE license)
string(REGEX MATCH "Copyright \\(c\\) ([^\n]*)" _ "${license}")
set(holder "${CMAKE_MATCH_1}")
string(REGEX REPLACE "^.*Copyright [^\n]*\n\n" "" terms "${license}")
string(STRIP "${terms}" terms)
string(REPLACE "\n\n" "\n.\n" terms "${terms}")
string(REPLACE "\n" "\n " terms "${terms}")
file(WRITE ${PROJECT_BINARY_DIR}/copyright
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: digitsum

Files: *
Copyright: ${holder}
License: Expat
 ${terms}
")
# Its newest entry takes the version, the maintainer and the date from
# here, as the package does; older entries keep their own.
configure_file(${CMAKE_CURRENT_LIST_DIR}/changelog.in ${PROJECT_BINARY_DIR}/changelog @ONLY)
find_program(GZIP gzip REQUIRED)
foreach(from ${PROJECT_SOURCE_DIR}/digitsum.1 ${PROJECT_BINARY_DIR}/changelog)
  cmake_path(GET from FILENAME doc)
  add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/${doc}.gz
    COMMAND ${GZIP} -9n -c ${from} > ${PROJECT_BINARY_DIR}/${doc}.gz
    DEPENDS ${from}
    COMMENT "Compressing ${doc}")
endforeach()
add_custom_target(docs ALL DEPENDS ${PROJECT_BINARY_DIR}/digitsum.1.gz ${PROJECT_BINARY_DIR}/changelog.gz)

include(GNUInstallDirs)
install(TARGETS digitsum RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_BINARY_DIR}/digitsum.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_BINARY_DIR}/copyright ${PROJECT_BINARY_DIR}/changelog.gz
  DESTINATION ${CMAKE_INSTALL_DOCDIR})

# cpack -G DEB: the program, its manual page and its documents, with the
# shared libraries it needs as dependencies.
set(CPACK_PACKAGE_NAME digitsum)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_DESCRIPTION
  "digitsum reads two decimal numbers from standard input, lines them up at
their right ends and writes the sum of each position's digits, with no
carry, most significant position first.")
set(CPACK_PACKAGE_CONTACT "${DIGITSUM_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${DIGITSUM_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
# Stripped as Debian strips: the compilers' notes go too.
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/strip-notes.cmake)
set(CPACK_DIGITSUM_STRIP ${CMAKE_STRIP})
include(CPack)
