# Installation, desktop integration, the Debian package and the Windows
# resource script. Every name and the version come from cmake/settings.cmake.
include(GNUInstallDirs)
# The launcher's package takes what is not named for another.
set(CMAKE_INSTALL_DEFAULT_COMPONENT_NAME desktop)

set(MURKHALLS_RELEASE_DATE "2026-12-18" CACHE STRING
    "Date of the ${MURKHALLS_VERSION} release, YYYY-MM-DD, for the AppStream metadata")
murk_require_setting(MURKHALLS_RELEASE_DATE "^[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]$"
  "must be a date in the form YYYY-MM-DD")
# Windows and VERSIONINFO take exactly major.minor.patch(.build) numbers.
if(NOT MURKHALLS_VERSION MATCHES "^([0-9]+)\\.([0-9]+)\\.([0-9]+)$")
  message(FATAL_ERROR "MURKHALLS_VERSION is \"${MURKHALLS_VERSION}\": must be major.minor.patch")
endif()
set(MURKHALLS_VERSION_COMMAS "${CMAKE_MATCH_1},${CMAKE_MATCH_2},${CMAKE_MATCH_3},0")

# The product's own wording: the first line of the package's long description.
set(MURKHALLS_PACKAGE_DESCRIPTION
    "${MURKHALLS_PRODUCT_NAME} — Encrypted Anonymous Multi-Cam Video & Ephemeral Chat Client by ${MURKHALLS_COMPANY}")
# Lines of at most 80 columns; Debian's tools join them again.
string(REPLACE " Client by " " Client\nby " MURKHALLS_PACKAGE_WORDING_LINES "${MURKHALLS_PACKAGE_DESCRIPTION}.")
# Debian's synopsis line: at most 80 characters, a phrase in lower case.
set(MURKHALLS_PACKAGE_SYNOPSIS "encrypted anonymous multi-cam video and ephemeral chat client")
string(SUBSTRING "${MURKHALLS_RELEASE_DATE}" 0 4 MURKHALLS_COPYRIGHT_YEARS)

# The changelog's date in RFC 5322 form, from the release date (Sakamoto's
# day-of-week method), so the package does not depend on when it was built.
string(REGEX MATCH "^([0-9]+)-([0-9]+)-([0-9]+)$" _ "${MURKHALLS_RELEASE_DATE}")
math(EXPR _y "${CMAKE_MATCH_1}")
math(EXPR _m "${CMAKE_MATCH_2}")
math(EXPR _d "${CMAKE_MATCH_3}")
set(_month_offsets 0 3 2 5 0 3 5 1 4 6 2 4)
math(EXPR _mi "${_m} - 1")
list(GET _month_offsets ${_mi} _mo)
if(_m LESS 3)
  math(EXPR _y "${_y} - 1")
endif()
math(EXPR _wd "(${_y} + ${_y} / 4 - ${_y} / 100 + ${_y} / 400 + ${_mo} + ${_d}) % 7")
set(_week_days Sun Mon Tue Wed Thu Fri Sat)
set(_months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
list(GET _week_days ${_wd} _wd_name)
list(GET _months ${_mi} _m_name)
string(SUBSTRING "${MURKHALLS_RELEASE_DATE}" 8 2 _dd)
string(SUBSTRING "${MURKHALLS_RELEASE_DATE}" 0 4 _yyyy)
set(MURKHALLS_CHANGELOG_DATE "${_wd_name}, ${_dd} ${_m_name} ${_yyyy} 00:00:00 +0000")

set(_pkg_src ${CMAKE_CURRENT_LIST_DIR}/../packaging)
cmake_path(ABSOLUTE_PATH _pkg_src NORMALIZE)
set(_pkg_out ${CMAKE_BINARY_DIR}/packaging)
set(_icons ${CMAKE_SOURCE_DIR}/native/icons)

# The desktop entry is named after the app id: Wayland compositors and
# AppStream find it by the app id the program reports.
configure_file(${_pkg_src}/murkhalls.desktop.in ${_pkg_out}/${MURKHALLS_APP_ID}.desktop @ONLY)
# The AppStream screenshot is docs/launcher.png, published at
# MURKHALLS_SCREENSHOT_URL; its size comes from the PNG header.
set(_screenshot ${CMAKE_SOURCE_DIR}/docs/launcher.png)
file(READ ${_screenshot} _ihdr OFFSET 16 LIMIT 8 HEX)
string(SUBSTRING "${_ihdr}" 0 8 _w)
string(SUBSTRING "${_ihdr}" 8 8 _h)
math(EXPR MURKHALLS_SCREENSHOT_WIDTH "0x${_w}")
math(EXPR MURKHALLS_SCREENSHOT_HEIGHT "0x${_h}")
configure_file(${_pkg_src}/com.quorvane.murkhalls.metainfo.xml.in
               ${_pkg_out}/${MURKHALLS_APP_ID}.metainfo.xml @ONLY)
configure_file(${_pkg_src}/windows/murkhalls.rc.in ${_pkg_out}/windows/murkhalls.rc @ONLY)
set(MURKHALLS_WINDOWS_RC ${_pkg_out}/windows/murkhalls.rc)
# Include path the .rc needs: the native project folder (icons/icon.ico) and
# the manifest's folder.
set(MURKHALLS_WINDOWS_RC_INCLUDES ${CMAKE_SOURCE_DIR}/native ${_pkg_src}/windows)

# A stripped install (CPack's, or cmake --install --strip) also drops the
# .comment and .note sections, as Debian's dh_strip does.
function(murk_install_stripped target destination component)
  install(TARGETS ${target} RUNTIME DESTINATION ${destination} COMPONENT ${component})
  install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
      execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-unneeded
                              --remove-section=.comment --remove-section=.note
                              \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${destination}/${target}\"
                      COMMAND_ERROR_IS_FATAL ANY)
    endif()" COMPONENT ${component})
endfunction()
if(TARGET murkhalls)
  murk_install_stripped(murkhalls ${CMAKE_INSTALL_BINDIR} desktop)
endif()

# Debian's documentation files: the machine-readable copyright, the changelog
# and the manual page, the last two compressed as Debian does (gzip -n -9: no
# name or time stamp, so the package builds the same every time).
set(_doc_dir ${CMAKE_INSTALL_DATADIR}/doc/${MURKHALLS_PACKAGE_NAME})
configure_file(${_pkg_src}/debian/copyright.in ${_pkg_out}/debian/copyright @ONLY)
configure_file(${_pkg_src}/debian/changelog.in ${_pkg_out}/debian/changelog @ONLY)
configure_file(${_pkg_src}/debian/murkhalls.1.in ${_pkg_out}/debian/murkhalls.1 @ONLY)
# FILE.gz as Debian compresses its documents; OUT_VAR names it.
function(murk_compress file out_var)
  add_custom_command(OUTPUT ${file}.gz
    COMMAND gzip -n -9 -c ${file} > ${file}.gz
    DEPENDS ${file}
    COMMENT "Compressing ${file}")
  set(${out_var} ${file}.gz PARENT_SCOPE)
endfunction()
murk_compress(${_pkg_out}/debian/changelog _changelog)
murk_compress(${_pkg_out}/debian/murkhalls.1 _manual)
set(_compressed ${_changelog} ${_manual})
add_custom_target(murk_package_docs ALL DEPENDS ${_compressed})
install(FILES ${_pkg_out}/debian/copyright DESTINATION ${_doc_dir})
install(FILES ${_pkg_out}/debian/changelog.gz DESTINATION ${_doc_dir} RENAME changelog.Debian.gz)
install(FILES ${_pkg_out}/debian/murkhalls.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
configure_file(${_pkg_src}/debian/lintian-overrides.in ${_pkg_out}/debian/lintian-overrides @ONLY)
install(FILES ${_pkg_out}/debian/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
        RENAME ${MURKHALLS_PACKAGE_NAME})
install(FILES ${_pkg_out}/${MURKHALLS_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${_pkg_out}/${MURKHALLS_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

set(MURKHALLS_ICON_SIZES 16 32 48 64 128 256)
foreach(size IN LISTS MURKHALLS_ICON_SIZES)
  set(_icon ${_icons}/hicolor/${size}x${size}/apps/${MURKHALLS_APP_ID}.png)
  if(NOT EXISTS ${_icon})
    message(FATAL_ERROR "${_icon} is missing: run scripts/render-icons.sh")
  endif()
  install(FILES ${_icon} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()
install(FILES ${_icons}/hicolor/scalable/apps/${MURKHALLS_APP_ID}.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

if(TARGET murkhalls-gate)
  include(${_pkg_src}/rooms/rooms.cmake)
endif()

set(CPACK_GENERATOR DEB)
# One package per component: murkhalls-desktop, and murkhalls-rooms where the
# gate is built.
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL desktop)
if(TARGET murkhalls-gate)
  list(APPEND CPACK_COMPONENTS_ALL rooms)
endif()
set(CPACK_DEBIAN_DESKTOP_PACKAGE_NAME ${MURKHALLS_PACKAGE_NAME})
set(CPACK_PACKAGE_NAME ${MURKHALLS_PACKAGE_NAME})
set(CPACK_PACKAGE_VENDOR ${MURKHALLS_COMPANY})
set(CPACK_PACKAGE_VERSION ${MURKHALLS_VERSION})
set(CPACK_PACKAGE_CONTACT ${MURKHALLS_MAINTAINER})
set(CPACK_PACKAGE_INSTALL_DIRECTORY ${MURKHALLS_PRODUCT_NAME})
set(CPACK_PACKAGE_HOMEPAGE_URL ${MURKHALLS_HOMEPAGE})
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_NAME ${MURKHALLS_PACKAGE_NAME})
set(CPACK_DEBIAN_PACKAGE_VERSION ${MURKHALLS_VERSION})
set(CPACK_DEBIAN_PACKAGE_RELEASE ${MURKHALLS_DEBIAN_REVISION})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${MURKHALLS_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${MURKHALLS_HOMEPAGE})
# The synopsis, then the extended text, which opens with the product's own
# wording; lines under 80 columns, as Debian tools display them unwrapped.
# (CPack would put one summary line on both packages: each carries its own.)
set(CPACK_DEBIAN_DESKTOP_DESCRIPTION "\
${MURKHALLS_PACKAGE_SYNOPSIS}\n\
${MURKHALLS_PACKAGE_WORDING_LINES}\n\
.\n\
A launcher for end-to-end-encrypted multi-camera video rooms with ephemeral\n\
chat. It creates the name, the key material and the invite address of a new\n\
room on this machine, so the room key never travels to the server, and opens\n\
every room in a window of its own whose web view keeps no browsing data.")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# WebKit runs page processes in bubblewrap, with D-Bus reached through a proxy;
# room windows are Chromium.
set(CPACK_DEBIAN_DESKTOP_PACKAGE_DEPENDS "bubblewrap, xdg-dbus-proxy, chromium")
# <name>_<version>-<revision>_<arch>.deb, the Debian convention.
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
include(CPack)
