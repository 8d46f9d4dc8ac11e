#!/usr/bin/env bash
# Writes the room service's Janus configuration into a private folder.
#   write-config.sh CONFIG_DIR ICE_ADDRESS ADMIN_KEY_FILE WS_LISTEN [RTP_PORTS]
# WS_LISTEN is unix:PATH (the default way) or tcp:PORT (127.0.0.1 only).
# Only the plugins, transport and nothing else named here are loaded: every
# other library Debian ships is listed as disabled.
set -euo pipefail
if [ $# -lt 4 ] || [ $# -gt 5 ]; then
  echo "usage: $0 CONFIG_DIR ICE_ADDRESS ADMIN_KEY_FILE unix:PATH|tcp:PORT [RTP_PORTS]" >&2
  exit 2
fi
config_dir=$1 ice_address=$2 key_file=$3 listen=$4 rtp_ports=${5:-20000-40000}
here=$(cd "$(dirname "$0")" && pwd)
lib_dir=${MURKHALLS_JANUS_LIB:-/usr/lib/x86_64-linux-gnu/janus}

fail() { echo "write-config.sh: $*" >&2; exit 2; }
[[ $ice_address =~ ^[0-9]{1,3}(\.[0-9]{1,3}){3}$ ]] || fail "the ICE address must be one IPv4 address"
[[ $rtp_ports =~ ^[0-9]{4,5}-[0-9]{4,5}$ ]] || fail "the RTP ports must read FIRST-LAST"
[ -d "$config_dir" ] && [ "$(stat -c %a "$config_dir")" = 700 ] || fail "the config folder must exist with mode 0700"
[ -f "$key_file" ] && [ "$(stat -c %a "$key_file")" = 600 ] || fail "the admin key file must exist with mode 0600"
admin_key=$(cat "$key_file")
[[ $admin_key =~ ^[A-Za-z0-9_-]{32,128}$ ]] || fail "the admin key must be 32 to 128 characters of [A-Za-z0-9_-]"
case $listen in
  unix:/*) path=${listen#unix:}
    [[ $path =~ ^[A-Za-z0-9/._-]+$ ]] || fail "the socket path has characters outside [A-Za-z0-9/._-]"
    ws_listen="ws_unix = \"$path\"" ;;
  tcp:*) port=${listen#tcp:}
    [[ $port =~ ^[0-9]{4,5}$ ]] || fail "the port must be a number"
    ws_listen="ws_port = $port
	ws_ip = \"127.0.0.1\"" ;;
  *) fail "listen must be unix:PATH or tcp:PORT" ;;
esac

# Every library in FOLDER except those named after it, comma-separated.
disabled() {
  local folder=$1; shift
  local name keep out=()
  for name in "$lib_dir/$folder"/*.so; do
    [ -e "$name" ] || continue
    name=$(basename "$name")
    for keep in "$@"; do [ "$name" = "$keep" ] && continue 2; done
    out+=("$name")
  done
  local IFS=,
  echo "${out[*]}"
}

empty_dir=$config_dir/none
mkdir -m 0700 -p "$empty_dir"
umask 077
render() {
  local template=$1 target=$2
  local text
  text=$(<"$here/$template")
  text=${text//@CONFIG_DIR@/$config_dir}
  text=${text//@LIB_DIR@/$lib_dir}
  text=${text//@EMPTY_DIR@/$empty_dir}
  text=${text//@ICE_ADDRESS@/$ice_address}
  text=${text//@RTP_PORTS@/$rtp_ports}
  text=${text//@DISABLED_PLUGINS@/$(disabled plugins libjanus_videoroom.so libjanus_textroom.so)}
  text=${text//@DISABLED_TRANSPORTS@/$(disabled transports libjanus_websockets.so)}
  text=${text//@DISABLED_LOGGERS@/$(disabled loggers)}
  text=${text//@DISABLED_EVENTS@/$(disabled events)}
  text=${text//@WS_LISTEN@/$ws_listen}
  text=${text//@ADMIN_KEY@/$admin_key}
  printf '%s\n' "$text" >"$config_dir/$target"
}
render janus.jcfg.in janus.jcfg
render janus.transport.websockets.jcfg.in janus.transport.websockets.jcfg
render janus.plugin.videoroom.jcfg.in janus.plugin.videoroom.jcfg
render janus.plugin.textroom.jcfg.in janus.plugin.textroom.jcfg
