# Installation layout and the Debian package (cpack -G DEB).
#
#   <prefix>/lib/kelvane/kelvane       the program, with help.html beside it (the program opens
#   <prefix>/lib/kelvane/help.html     the page from its own folder)
#   <prefix>/bin/kelvane               launcher script that starts the program from its folder
#   <prefix>/share/applications/kelvane.desktop
#   <prefix>/share/icons/hicolor/{scalable,48x48}/apps/kelvane.{svg,png}
#
# The program keeps its state only in the user's prefix folder, so the package has no maintainer
# scripts: removing it leaves nothing behind. Fonts come from Debian's fonts-liberation.

set(KELVANE_PACKAGING_DIR ${PROJECT_SOURCE_DIR}/packaging)
# A plain lib/kelvane, not the multiarch library folder: it is the program's own folder.
set(KELVANE_PROGRAM_DIR lib/kelvane)

install(TARGETS kelvane RUNTIME DESTINATION ${KELVANE_PROGRAM_DIR})
install(FILES ${PROJECT_SOURCE_DIR}/src/app/help.html DESTINATION ${KELVANE_PROGRAM_DIR})
install(PROGRAMS ${KELVANE_PACKAGING_DIR}/kelvane DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${KELVANE_PACKAGING_DIR}/kelvane.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)

# The icon is drawn as SVG; the icon theme also gets a 48 x 48 bitmap rendered from it at build
# time. Re-run the configuration when a file appears in packaging/, so a freshly added icon is
# picked up without a manual reconfigure.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${KELVANE_PACKAGING_DIR})
set(KELVANE_ICON_SVG ${KELVANE_PACKAGING_DIR}/kelvane.svg)
if(EXISTS ${KELVANE_ICON_SVG})
  install(FILES ${KELVANE_ICON_SVG} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

  add_executable(kelvane_render_icon ${KELVANE_PACKAGING_DIR}/render_icon.cpp)
  target_link_libraries(kelvane_render_icon PRIVATE Qt6::Gui Qt6::Svg kelvane_warnings)
  set_target_properties(kelvane_render_icon PROPERTIES AUTOMOC OFF)
  set(KELVANE_ICON_PNG ${CMAKE_CURRENT_BINARY_DIR}/icons/48x48/kelvane.png)
  add_custom_command(OUTPUT ${KELVANE_ICON_PNG}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/icons/48x48
    # A sanitizer build would report the toolkit's one-time allocations as leaks and fail the build.
    COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0 QT_QPA_PLATFORM=offscreen
            $<TARGET_FILE:kelvane_render_icon> ${KELVANE_ICON_SVG} ${KELVANE_ICON_PNG} 48
    DEPENDS kelvane_render_icon ${KELVANE_ICON_SVG}
    COMMENT "Rendering the 48x48 application icon"
    VERBATIM)
  add_custom_target(kelvane_icon_png ALL DEPENDS ${KELVANE_ICON_PNG})
  install(FILES ${KELVANE_ICON_PNG} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/48x48/apps)
else()
  message(STATUS "packaging/kelvane.svg is not there yet: the package will have no icon")
endif()

# cpack installs from the build tree as it is; it must not rebuild the whole project (tests
# included) first. Build the program, then package it.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY TRUE)

# Debian package.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kelvane)
set(CPACK_PACKAGE_VENDOR "Quorvel")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Kelvane developers <dev@quorvel.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "finds and removes temporary and backup files on a drive")
set(CPACK_PACKAGE_DESCRIPTION
  "Kelvane looks on one drive for files of up to eight kinds (*.bak, *.tmp and the like),\n\
lists every match, lets the user mark the files to keep and deletes the rest.\n\
It can also empty the desktop's folder of recently used documents.\n\
The program speaks Russian.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES TRUE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Kelvane developers <dev@quorvel.example>")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://quorvel.example/")
# Library dependencies (libc6, libstdc++6, the Qt libraries, with versions) come from
# dpkg-shlibdeps; what the program needs but does not link is named here: the X platform plugin,
# the fonts its layout is measured for, and the opener for the help page and addresses.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, fonts-liberation, xdg-utils")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
# Only the binary package; a source tarball is what git gives.
set(CPACK_SOURCE_GENERATOR "")
include(CPack)
