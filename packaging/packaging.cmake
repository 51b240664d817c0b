# Install rules and the Debian package (CPack). Included from the top level
# after the programs are defined.
#
# Layout under the prefix:
#   lib/mirelanta/mirelanta                       the program (its resource folder is its own)
#   lib/mirelanta/host/mirelanta-host             the browser helper it registers
#   lib/mirelanta/webext/libmirelanta-webext.so   the web-process extension
#   bin/mirelanta -> ../lib/mirelanta/mirelanta   on the path
#   share/applications/media.tavimoro.mirelanta.desktop, share/icons/hicolor/*/apps/
#   share/doc/mirelanta/{copyright,changelog.gz}
# The program finds its helper and extension beside its own executable, as it
# does in the build tree.
set(PACKAGING_DIR ${CMAKE_SOURCE_DIR}/packaging)
set(MIRELANTA_ICON_NAME ${MIRELANTA_APP_ID})

install(TARGETS mirelanta RUNTIME DESTINATION ${MIRELANTA_PRIVATE_DIR})
install(TARGETS mirelanta-host RUNTIME DESTINATION ${MIRELANTA_PRIVATE_DIR}/host)
install(TARGETS mirelanta_webext LIBRARY DESTINATION ${MIRELANTA_PRIVATE_DIR}/webext)

# The link on the path, relative so that the tree can be moved as a whole.
file(RELATIVE_PATH launcher_target /p/${CMAKE_INSTALL_BINDIR} /p/${MIRELANTA_PRIVATE_DIR}/mirelanta)
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/packaging/bin)
file(CREATE_LINK ${launcher_target} ${CMAKE_BINARY_DIR}/packaging/bin/mirelanta SYMBOLIC)
install(FILES ${CMAKE_BINARY_DIR}/packaging/bin/mirelanta DESTINATION ${CMAKE_INSTALL_BINDIR})

install(FILES ${PACKAGING_DIR}/${MIRELANTA_APP_ID}.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)

# The icon: the title bar's mark as SVG, and the sizes menus and panels ask for
# rendered from it (librsvg's rsvg-convert).
install(FILES ${PACKAGING_DIR}/${MIRELANTA_ICON_NAME}.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
find_program(RSVG_CONVERT rsvg-convert)
if(RSVG_CONVERT)
  set(icon_pngs)
  foreach(size 16 22 24 32 48 64 128 256)
    set(png ${CMAKE_BINARY_DIR}/packaging/icons/${size}x${size}/${MIRELANTA_ICON_NAME}.png)
    add_custom_command(
      OUTPUT ${png}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/packaging/icons/${size}x${size}
      COMMAND ${RSVG_CONVERT} -w ${size} -h ${size} -o ${png} ${PACKAGING_DIR}/${MIRELANTA_ICON_NAME}.svg
      DEPENDS ${PACKAGING_DIR}/${MIRELANTA_ICON_NAME}.svg
      VERBATIM)
    list(APPEND icon_pngs ${png})
    install(FILES ${png} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
  endforeach()
  add_custom_target(mirelanta_icons ALL DEPENDS ${icon_pngs})
else()
  message(WARNING "rsvg-convert (librsvg2-bin) is missing: only the scalable icon is installed")
endif()

set(MIRELANTA_PACKAGE_MAINTAINER "Mirelanta developers <mirelanta@tavimoro.media>"
    CACHE STRING "The Maintainer field of the Debian package")
string(TIMESTAMP MIRELANTA_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file(${PACKAGING_DIR}/changelog.in ${CMAKE_BINARY_DIR}/packaging/changelog @ONLY)
add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/packaging/changelog.gz
  COMMAND gzip -n -9 -c ${CMAKE_BINARY_DIR}/packaging/changelog > ${CMAKE_BINARY_DIR}/packaging/changelog.gz
  DEPENDS ${CMAKE_BINARY_DIR}/packaging/changelog)
add_custom_target(mirelanta_changelog ALL DEPENDS ${CMAKE_BINARY_DIR}/packaging/changelog.gz)
install(FILES ${PACKAGING_DIR}/copyright ${CMAKE_BINARY_DIR}/packaging/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The Debian package: `cpack -G DEB` in a build folder (scripts/package.sh).
# Its library dependencies come from dpkg-shlibdeps; text recognition needs
# Tesseract, with English; the other languages the program offers are
# recommended.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME mirelanta)
set(CPACK_PACKAGE_VENDOR "Mirelanta developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "screenshot library for the desktop")
set(CPACK_PACKAGE_DESCRIPTION "Mirelanta sits in the tray and keeps every picture that reaches the
clipboard as a PNG in a library folder. It recognises their text with
Tesseract, groups near-identical shots, files them by rules, keeps them for a
limited time, takes shots from a browser extension and pastes them back
through a quick-paste window.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${MIRELANTA_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "tesseract-ocr, tesseract-ocr-eng")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
    "tesseract-ocr-ukr, tesseract-ocr-deu, tesseract-ocr-spa, tesseract-ocr-fra, tesseract-ocr-ita, tesseract-ocr-rus")
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
include(CPack)
