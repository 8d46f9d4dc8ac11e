# Build-time settings: fixed in the binary, validated here so a bad value
# stops the configure step with a clear message instead of shipping.
set(MURKHALLS_DEFAULT_SERVER "https://rooms.quorvane.com" CACHE STRING
    "Default room server origin: absolute https:// origin (http://127.0.0.1:PORT for a local trial), no trailing /")
set(MURKHALLS_FINGERPRINT_LABEL "QUORVANE-MURKHALLS-KEY-FPRINT-1:" CACHE STRING
    "Key fingerprint label: exactly 32 ASCII bytes ending in ':'")
set(MURKHALLS_MEDIA_NODE "wss://miami.sfu.quorvane.com" CACHE STRING
    "Media node address shown by the launcher page: wss://")
set(MURKHALLS_APP_ID "com.quorvane.murkhalls" CACHE STRING "Application identifier (reverse domain)")
set(MURKHALLS_COMPANY "Quorvane" CACHE STRING "Maker's company name")
set(MURKHALLS_MAINTAINER "Quorvane Packaging <packaging@quorvane.com>" CACHE STRING
    "Debian package maintainer: Name <address>")
set(MURKHALLS_HOMEPAGE "https://quorvane.com/murkhalls" CACHE STRING
    "Product home page (Debian Homepage field, AppStream homepage URL): https://")
set(MURKHALLS_SCREENSHOT_URL "https://quorvane.com/murkhalls/launcher.png" CACHE STRING
    "Where docs/launcher.png is published, for the AppStream screenshot: https://")

set(MURKHALLS_PRODUCT_NAME "Murkhalls")
set(MURKHALLS_PACKAGE_NAME "murkhalls-desktop")
set(MURKHALLS_VERSION "${PROJECT_VERSION}")
# The Debian package is revision 1 of this version, so its changelog is
# changelog.Debian.gz, as for any package of upstream software.
set(MURKHALLS_DEBIAN_REVISION 1)
set(MURKHALLS_DEBIAN_VERSION "${MURKHALLS_VERSION}-${MURKHALLS_DEBIAN_REVISION}")

include(${CMAKE_CURRENT_LIST_DIR}/settings_rules.cmake)
murk_validate_settings()

configure_file(${CMAKE_CURRENT_LIST_DIR}/build_settings.h.in
               ${CMAKE_BINARY_DIR}/generated/build_settings.h @ONLY)
