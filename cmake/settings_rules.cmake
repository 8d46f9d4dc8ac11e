# The rules every build setting must meet. Also runnable on its own, so the
# rules can be tested without configuring the project:
#   cmake -DMURKHALLS_DEFAULT_SERVER=... (every setting) -P cmake/settings_rules.cmake
function(murk_require_setting name regex explanation)
  if(NOT "${${name}}" MATCHES "${regex}")
    message(FATAL_ERROR "${name} is \"${${name}}\": ${explanation}")
  endif()
endfunction()

function(murk_validate_settings)
  # An origin: scheme, host (letters, digits, dots, hyphens), optional port.
  # Plain http only for a trial service on this machine, as room windows allow.
  murk_require_setting(MURKHALLS_DEFAULT_SERVER
    "^(https://[A-Za-z0-9]([A-Za-z0-9.-]*[A-Za-z0-9])?(:[0-9]+)?|http://127\\.0\\.0\\.1:[0-9]+)$"
    "must be an absolute https:// origin (or http://127.0.0.1:PORT for a local trial) without path or trailing /")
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
  # Debian Policy 5.6.2: a name and an e-mail address in angle brackets.
  murk_require_setting(MURKHALLS_MAINTAINER
    "^[^<>\",\\\\]*[^<>\",\\\\ ] <[^<>@ ]+@[A-Za-z0-9-]+(\\.[A-Za-z0-9-]+)+>$"
    "must be a name and an e-mail address, as in Name <someone@example.com>")
  murk_require_setting(MURKHALLS_HOMEPAGE "^https://[A-Za-z0-9.-]+(:[0-9]+)?(/[^ \"<>]*)?$"
    "must be an https:// address")
  murk_require_setting(MURKHALLS_SCREENSHOT_URL "^https://[A-Za-z0-9.-]+(:[0-9]+)?/[^ \"<>]*\\.png$"
    "must be an https:// address of a PNG image")
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  murk_validate_settings()
  message(STATUS "settings are valid")
endif()
