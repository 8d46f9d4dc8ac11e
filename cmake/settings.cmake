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

function(murk_require_setting name regex explanation)
  if(NOT "${${name}}" MATCHES "${regex}")
    message(FATAL_ERROR "${name} is \"${${name}}\": ${explanation}")
  endif()
endfunction()

# An origin: scheme, host (letters, digits, dots, hyphens), optional port.
murk_require_setting(MURKHALLS_DEFAULT_SERVER
  "^https://[A-Za-z0-9]([A-Za-z0-9.-]*[A-Za-z0-9])?(:[0-9]+)?$"
  "must be an absolute https:// origin without path or trailing /")
string(LENGTH "${MURKHALLS_FINGERPRINT_LABEL}" _label_length)
if(NOT _label_length EQUAL 32 OR NOT MURKHALLS_FINGERPRINT_LABEL MATCHES "^[ -~]*:$")
  message(FATAL_ERROR "MURKHALLS_FINGERPRINT_LABEL is \"${MURKHALLS_FINGERPRINT_LABEL}\": "
                      "must be exactly 32 printable ASCII bytes ending in ':'")
endif()
murk_require_setting(MURKHALLS_MEDIA_NODE "^wss://[A-Za-z0-9.:/-]+$"
  "must be a wss:// address")
murk_require_setting(MURKHALLS_APP_ID "^[a-z][a-z0-9-]*(\\.[a-z0-9-]+)+$"
  "must be a reverse-domain identifier")
murk_require_setting(MURKHALLS_COMPANY "^[^\"\\\\]+$" "must be a plain name")

configure_file(${CMAKE_CURRENT_LIST_DIR}/build_settings.h.in
               ${CMAKE_BINARY_DIR}/generated/build_settings.h @ONLY)
