# What `make install` puts where, and the Debian package built from the same
# rules by CPack. The Windows build is shipped as a zip instead
# (tools/windows-dist.sh), so none of this applies there.
include(GNUInstallDirs)

set(RONDEL_DOC_DIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/rondelcmd)

# Manual pages are installed compressed, as Debian and man-db expect; -n keeps
# the name and time stamp out of the archive so that the package is the same
# on every build.
set(RONDEL_MAN_PAGE ${CMAKE_SOURCE_DIR}/doc/RondelCmd.1)
set(RONDEL_MAN_PAGE_GZ ${CMAKE_BINARY_DIR}/RondelCmd.1.gz)
add_custom_command(
  OUTPUT ${RONDEL_MAN_PAGE_GZ}
  COMMAND sh -c "gzip -9nc '${RONDEL_MAN_PAGE}' > '${RONDEL_MAN_PAGE_GZ}'"
  DEPENDS ${RONDEL_MAN_PAGE}
  VERBATIM)
add_custom_target(man_page ALL DEPENDS ${RONDEL_MAN_PAGE_GZ})

install(TARGETS RondelCmd RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${RONDEL_MAN_PAGE_GZ} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/packaging/debian/copyright
        DESTINATION ${RONDEL_DOC_DIR})

# A Debian package carries its change log in its documentation folder.
# This one is native (no separate upstream release), so the file is
# changelog.gz; the package is the only place it is installed.
set(RONDEL_CHANGELOG_GZ ${CMAKE_BINARY_DIR}/changelog.gz)
add_custom_command(
  OUTPUT ${RONDEL_CHANGELOG_GZ}
  COMMAND sh -c "gzip -9nc '${CMAKE_SOURCE_DIR}/packaging/debian/changelog' > '${RONDEL_CHANGELOG_GZ}'"
  DEPENDS ${CMAKE_SOURCE_DIR}/packaging/debian/changelog
  VERBATIM)
add_custom_target(debian_changelog ALL DEPENDS ${RONDEL_CHANGELOG_GZ})
install(FILES ${RONDEL_CHANGELOG_GZ} DESTINATION ${RONDEL_DOC_DIR} COMPONENT debian EXCLUDE_FROM_ALL)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME rondelcmd)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "RondelCmd maintainers <maintainers@users.noreply.c-seed-62a240ce.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "converts a WAV file into an MP3 file with an ID3v1 tag")
set(CPACK_PACKAGE_DESCRIPTION
    "RondelCmd converts one WAV file into one MP3 file and writes title, artist,\n"
    "album and year into an ID3v1 tag at its end. It reads PCM, IEEE float,\n"
    "extensible, IMA and Microsoft ADPCM and MPEG Layer III WAV files, encodes\n"
    "with LAME on every processor core, and reports each step as a line on\n"
    "standard output with an exit code that scripts can test.")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The shared libraries the program links (libmpg123-0 among them) come from
# dpkg-shlibdeps with their versions; the encoder is loaded at run time with
# dlopen, which no tool can see, so it is named here.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libmp3lame0")
set(CPACK_DEB_COMPONENT_INSTALL OFF)
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};${PROJECT_NAME};ALL;/"
                                 "${CMAKE_BINARY_DIR};${PROJECT_NAME};debian;/")
include(CPack)
