# Installation layout and the Debian package (cpack -G DEB).
#
#   <prefix>/lib/kelvane/kelvane       the program, with help.html beside it (the program opens
#   <prefix>/lib/kelvane/help.html     the page from its own folder)
#   <prefix>/bin/kelvane               launcher script that starts the program from its folder
#   <prefix>/share/applications/kelvane.desktop
#   <prefix>/share/icons/hicolor/{scalable,48x48}/apps/kelvane.{svg,png}
#   <prefix>/share/metainfo/example.quorvel.Kelvane.metainfo.xml   the software centres' entry
#   <prefix>/share/man/man1/kelvane.1.gz
#   <prefix>/lib/systemd/user/kelvane-clean.{service,timer}   the weekly clean, not enabled
#   <prefix>/share/bash-completion/completions/kelvane        the shell completions, written at
#   <prefix>/share/zsh/vendor-completions/_kelvane            build time from the option table
#   <prefix>/share/fish/vendor_completions.d/kelvane.fish
#   <prefix>/share/doc/kelvane/{copyright,changelog.Debian.gz,json.md.gz}
#   <prefix>/share/lintian/overrides/kelvane   the lintian tags the layout raises on purpose
#
# The program keeps its state only in the user's prefix folder, so the package has no maintainer
# scripts: removing it leaves nothing behind. The timer is the user's to enable; the package
# enables nothing. Fonts come from Debian's fonts-liberation.

set(KELVANE_PACKAGING_DIR ${PROJECT_SOURCE_DIR}/packaging)
# A plain lib/kelvane, not the multiarch library folder: it is the program's own folder.
set(KELVANE_PROGRAM_DIR lib/kelvane)

# The shipped program is built hardened as Debian builds its own (dpkg-buildflags with
# hardening=+all); not in a sanitizer build, whose checks the fortified calls would bypass.
# Fortification works only where the compiler optimises; -U first, so that a compiler which
# fortifies by default gets no redefinition warning.
if(NOT KELVANE_SANITIZE)
  foreach(target kelvane_core kelvane_cli kelvane_ui kelvane)
    target_compile_options(${target} PRIVATE -fstack-protector-strong -Wformat -Werror=format-security
      -U_FORTIFY_SOURCE $<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-D_FORTIFY_SOURCE=2>)
  endforeach()
  target_link_options(kelvane PRIVATE -Wl,-z,relro -Wl,-z,now)
endif()

install(TARGETS kelvane RUNTIME DESTINATION ${KELVANE_PROGRAM_DIR})
# A stripped install (cpack) also drops the compiler's notes, as Debian's own stripping does.
install(CODE "
  if(CMAKE_INSTALL_DO_STRIP)
    execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note
                            \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${KELVANE_PROGRAM_DIR}/kelvane\"
                    COMMAND_ERROR_IS_FATAL ANY)
  endif()")
install(FILES ${PROJECT_SOURCE_DIR}/src/app/help.html DESTINATION ${KELVANE_PROGRAM_DIR})
install(PROGRAMS ${KELVANE_PACKAGING_DIR}/kelvane DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${KELVANE_PACKAGING_DIR}/kelvane.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${KELVANE_PACKAGING_DIR}/example.quorvel.Kelvane.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
# systemd looks for user units under lib/systemd/user of /usr (and of /usr/local for a hand install).
install(FILES ${KELVANE_PACKAGING_DIR}/kelvane-clean.service ${KELVANE_PACKAGING_DIR}/kelvane-clean.timer
        DESTINATION lib/systemd/user)

# The shell completions are written from the program's option table when it is built, so that
# bash, zsh and fish offer what the program takes (packaging/write_completions.cpp). They go where
# Debian's shells look for the completions of packages.
add_executable(kelvane_write_completions ${KELVANE_PACKAGING_DIR}/write_completions.cpp)
target_link_libraries(kelvane_write_completions PRIVATE kelvane_cli kelvane_warnings)
set_target_properties(kelvane_write_completions PROPERTIES AUTOMOC OFF)
set(KELVANE_COMPLETIONS_DIR ${CMAKE_CURRENT_BINARY_DIR}/completions)
set(KELVANE_COMPLETIONS ${KELVANE_COMPLETIONS_DIR}/kelvane.bash ${KELVANE_COMPLETIONS_DIR}/_kelvane
                        ${KELVANE_COMPLETIONS_DIR}/kelvane.fish)
add_custom_command(OUTPUT ${KELVANE_COMPLETIONS}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${KELVANE_COMPLETIONS_DIR}
  # A sanitizer build would report the libraries' one-time allocations as leaks and fail the build.
  COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0
          $<TARGET_FILE:kelvane_write_completions> ${KELVANE_COMPLETIONS_DIR}
  DEPENDS kelvane_write_completions
  COMMENT "Writing the shell completions from the option table"
  VERBATIM)
add_custom_target(kelvane_completions ALL DEPENDS ${KELVANE_COMPLETIONS})
install(FILES ${KELVANE_COMPLETIONS_DIR}/kelvane.bash DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
        RENAME kelvane)
install(FILES ${KELVANE_COMPLETIONS_DIR}/_kelvane DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions)
install(FILES ${KELVANE_COMPLETIONS_DIR}/kelvane.fish DESTINATION ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d)

# Debian wants the manual page and the changelog compressed with gzip -9n (no name, no time
# stamp, so the same sources give the same package). They are compressed when installed, so a
# package never carries a stale copy.
function(kelvane_install_gzipped source installed_name destination)
  set(gzipped ${CMAKE_CURRENT_BINARY_DIR}/packaging/${installed_name})
  install(CODE "
    file(MAKE_DIRECTORY \"${CMAKE_CURRENT_BINARY_DIR}/packaging\")
    execute_process(COMMAND gzip -9nc \"${source}\" OUTPUT_FILE \"${gzipped}\" COMMAND_ERROR_IS_FATAL ANY)")
  install(FILES ${gzipped} DESTINATION ${destination})
endfunction()
kelvane_install_gzipped(${KELVANE_PACKAGING_DIR}/kelvane.1 kelvane.1.gz ${CMAKE_INSTALL_MANDIR}/man1)
set(KELVANE_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/kelvane)
install(FILES ${KELVANE_PACKAGING_DIR}/copyright DESTINATION ${KELVANE_DOC_DIR})
kelvane_install_gzipped(${KELVANE_PACKAGING_DIR}/changelog changelog.Debian.gz ${KELVANE_DOC_DIR})
# The JSON formats of list and clean, which the manual page points to.
kelvane_install_gzipped(${PROJECT_SOURCE_DIR}/docs/json.md json.md.gz ${KELVANE_DOC_DIR})
install(FILES ${KELVANE_PACKAGING_DIR}/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
        RENAME kelvane)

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
# Lines of at most 80 characters, as Debian's tools show them.
set(CPACK_PACKAGE_DESCRIPTION
  "Kelvane looks on one drive for files of up to eight kinds (*.bak, *.tmp\n\
and the like), lists every match, lets the user mark the files to keep and\n\
deletes the rest. It can also empty the desktop's folder of recently used\n\
documents. The program speaks Russian.")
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
