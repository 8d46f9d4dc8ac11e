# Installation, desktop integration, the Debian package and the Windows
# resource script. Every name and the version come from cmake/settings.cmake.
include(GNUInstallDirs)

set(MURKHALLS_RELEASE_DATE "2026-12-18" CACHE STRING
    "Date of the ${MURKHALLS_VERSION} release, YYYY-MM-DD, for the AppStream metadata")
murk_require_setting(MURKHALLS_RELEASE_DATE "^[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]$"
  "must be a date in the form YYYY-MM-DD")
# Windows and VERSIONINFO take exactly major.minor.patch(.build) numbers.
if(NOT MURKHALLS_VERSION MATCHES "^([0-9]+)\\.([0-9]+)\\.([0-9]+)$")
  message(FATAL_ERROR "MURKHALLS_VERSION is \"${MURKHALLS_VERSION}\": must be major.minor.patch")
endif()
set(MURKHALLS_VERSION_COMMAS "${CMAKE_MATCH_1},${CMAKE_MATCH_2},${CMAKE_MATCH_3},0")

set(MURKHALLS_PACKAGE_DESCRIPTION
    "${MURKHALLS_PRODUCT_NAME} — Encrypted Anonymous Multi-Cam Video & Ephemeral Chat Client by ${MURKHALLS_COMPANY}")

set(_pkg_src ${CMAKE_CURRENT_LIST_DIR}/../packaging)
cmake_path(ABSOLUTE_PATH _pkg_src NORMALIZE)
set(_pkg_out ${CMAKE_BINARY_DIR}/packaging)
set(_icons ${CMAKE_SOURCE_DIR}/native/icons)

# The desktop entry is named after the app id: Wayland compositors and
# AppStream find it by the app id the program reports.
configure_file(${_pkg_src}/murkhalls.desktop.in ${_pkg_out}/${MURKHALLS_APP_ID}.desktop @ONLY)
configure_file(${_pkg_src}/com.quorvane.murkhalls.metainfo.xml.in
               ${_pkg_out}/${MURKHALLS_APP_ID}.metainfo.xml @ONLY)
configure_file(${_pkg_src}/windows/murkhalls.rc.in ${_pkg_out}/windows/murkhalls.rc @ONLY)
set(MURKHALLS_WINDOWS_RC ${_pkg_out}/windows/murkhalls.rc)
# Include path the .rc needs: the native project folder (icons/icon.ico) and
# the manifest's folder.
set(MURKHALLS_WINDOWS_RC_INCLUDES ${CMAKE_SOURCE_DIR}/native ${_pkg_src}/windows)

if(TARGET murkhalls)
  install(TARGETS murkhalls RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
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

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${MURKHALLS_PACKAGE_NAME})
set(CPACK_PACKAGE_VENDOR ${MURKHALLS_COMPANY})
set(CPACK_PACKAGE_VERSION ${MURKHALLS_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY ${MURKHALLS_PACKAGE_DESCRIPTION})
set(CPACK_PACKAGE_CONTACT ${MURKHALLS_COMPANY})
set(CPACK_PACKAGE_INSTALL_DIRECTORY ${MURKHALLS_PRODUCT_NAME})
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_NAME ${MURKHALLS_PACKAGE_NAME})
set(CPACK_DEBIAN_PACKAGE_VERSION ${MURKHALLS_VERSION})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${MURKHALLS_COMPANY})
# The summary above becomes the synopsis line; this is the extended text.
# Lines under 80 columns, as Debian tools display them unwrapped.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "\
A launcher for end-to-end-encrypted multi-camera video rooms with ephemeral\n\
chat. It creates the name, the key material and the invite address of a new\n\
room on this machine, so the room key never travels to the server, and opens\n\
every room in a window of its own whose web view keeps no browsing data.")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# WebKit runs page processes in bubblewrap, with D-Bus reached through a proxy;
# room windows are Chromium.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "bubblewrap, xdg-dbus-proxy, chromium")
# <name>_<version>_<arch>.deb, the Debian convention.
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
include(CPack)
