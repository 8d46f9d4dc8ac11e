# Build-time settings: fixed in the binary, validated here so a bad value
# stops the configure step with a clear message instead of shipping.
set(MURKHALLS_DEFAULT_SERVER "https://rooms.quorvane.com" CACHE STRING
    "Default room server origin: absolute https:// origin, no trailing /")
set(MURKHALLS_FINGERPRINT_LABEL "QUORVANE-MURKHALLS-KEY-FPRINT-1:" CACHE STRING
    "Key fingerprint label: exactly 32 ASCII bytes ending in ':'")
set(MURKHALLS_MEDIA_NODE "wss://miami.sfu.quorvane.com" CACHE STRING
    "Media node address shown by the launcher page: wss://")
set(MURKHALLS_APP_ID "com.quorvane.murkhalls" CACHE STRING "Application identifier (reverse domain)")
set(MURKHALLS_COMPANY "Quorvane" CACHE STRING "Maker's company name")

set(MURKHALLS_PRODUCT_NAME "Murkhalls")
set(MURKHALLS_PACKAGE_NAME "murkhalls-desktop")
set(MURKHALLS_VERSION "${PROJECT_VERSION}")

include(${CMAKE_CURRENT_LIST_DIR}/settings_rules.cmake)
murk_validate_settings()

configure_file(${CMAKE_CURRENT_LIST_DIR}/build_settings.h.in
               ${CMAKE_BINARY_DIR}/generated/build_settings.h @ONLY)
