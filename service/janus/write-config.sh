#!/usr/bin/env bash
# Writes the room service's Janus configuration into a private folder.
#   write-config.sh CONFIG_DIR ICE_ADDRESS ADMIN_KEY_FILE WS_LISTEN [RTP_PORTS]
#                   [--public-address A] [--api-secret-file F]
# WS_LISTEN is unix:PATH (the default way), tcp:PORT (127.0.0.1) or
# tcp:ADDR:PORT (an IPv4 address, for a balancer on another host; only with
# an API secret). --public-address is the address browsers reach this host
# on, when ICE_ADDRESS is a private one behind a 1:1 NAT.
# Only the plugins, transport and nothing else named here are loaded: every
# other library Debian ships is listed as disabled.
set -euo pipefail
usage="usage: $0 CONFIG_DIR ICE_ADDRESS ADMIN_KEY_FILE unix:PATH|tcp:PORT|tcp:ADDR:PORT [RTP_PORTS] [--public-address A] [--api-secret-file F]"
[ $# -ge 4 ] || { echo "$usage" >&2; exit 2; }
config_dir=$1 ice_address=$2 key_file=$3 listen=$4
shift 4
rtp_ports=20000-40000
if [ $# -gt 0 ] && [[ $1 != --* ]]; then rtp_ports=$1; shift; fi
public_address= secret_file=
while [ $# -gt 0 ]; do
  case $1 in
    --public-address) [ $# -ge 2 ] || { echo "$usage" >&2; exit 2; }; public_address=$2; shift 2 ;;
    --api-secret-file) [ $# -ge 2 ] || { echo "$usage" >&2; exit 2; }; secret_file=$2; shift 2 ;;
    *) echo "$usage" >&2; exit 2 ;;
  esac
done
here=$(cd "$(dirname "$0")" && pwd)
lib_dir=${MURKHALLS_JANUS_LIB:-/usr/lib/x86_64-linux-gnu/janus}

fail() { echo "write-config.sh: $*" >&2; exit 2; }
ipv4='^(25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9]?[0-9])(\.(25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9]?[0-9])){3}$'
[[ $ice_address =~ $ipv4 ]] || fail "the ICE address must be one IPv4 address"
[ -z "$public_address" ] || [[ $public_address =~ $ipv4 ]] || fail "the public address must be one IPv4 address"
[[ $rtp_ports =~ ^[0-9]{4,5}-[0-9]{4,5}$ ]] || fail "the RTP ports must read FIRST-LAST"
[ -d "$config_dir" ] && [ "$(stat -c %a "$config_dir")" = 700 ] || fail "the config folder must exist with mode 0700"
# A secret file: 0600, not a link, 32 to 128 of [A-Za-z0-9_-] (as the gate reads it).
read_secret() {
  local file=$1 what=$2 value
  [ -f "$file" ] && [ ! -L "$file" ] && [ "$(stat -c %a "$file")" = 600 ] ||
    fail "the $what file must exist with mode 0600"
  value=$(cat "$file")
  [[ $value =~ ^[A-Za-z0-9_-]{32,128}$ ]] || fail "the $what must be 32 to 128 characters of [A-Za-z0-9_-]"
  printf '%s' "$value"
}
admin_key=$(read_secret "$key_file" "admin key")
api_secret=
[ -z "$secret_file" ] || api_secret=$(read_secret "$secret_file" "API secret")
port_pattern='^[1-9][0-9]{0,4}$'
case $listen in
  unix:/*) path=${listen#unix:}
    [[ $path =~ ^[A-Za-z0-9/._-]+$ ]] || fail "the socket path has characters outside [A-Za-z0-9/._-]"
    ws_listen="ws_unix = \"$path\"" ;;
  tcp:*:*) address=${listen#tcp:} port=${listen##*:}
    address=${address%:*}
    [[ $address =~ $ipv4 ]] || fail "tcp:ADDR:PORT needs an IPv4 address"
    [[ $port =~ $port_pattern ]] && [ "$port" -le 65535 ] || fail "the port must be a number"
    [ -n "$api_secret" ] || fail "listening on tcp:ADDR:PORT needs --api-secret-file"
    ws_listen="ws_port = $port
	ws_ip = \"$address\"" ;;
  tcp:*) port=${listen#tcp:}
    [[ $port =~ $port_pattern ]] && [ "$port" -le 65535 ] || fail "the port must be a number"
    ws_listen="ws_port = $port
	ws_ip = \"127.0.0.1\"" ;;
  *) fail "listen must be unix:PATH, tcp:PORT or tcp:ADDR:PORT" ;;
esac
api_secret_line="# No API secret: only the gate reaches the transport."
[ -z "$api_secret" ] || api_secret_line="api_secret = \"$api_secret\""
# Browsers get the public address as the host candidate, and not the private
# one, which they cannot reach and which would tell them the host's network.
nat_mapping="# The ICE address is the one browsers reach."
[ -z "$public_address" ] || nat_mapping="nat_1_1_mapping = \"$public_address\"
	keep_private_host = false"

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
  text=${text//@API_SECRET@/$api_secret_line}
  text=${text//@NAT_MAPPING@/$nat_mapping}
  printf '%s\n' "$text" >"$config_dir/$target"
}
render janus.jcfg.in janus.jcfg
render janus.transport.websockets.jcfg.in janus.transport.websockets.jcfg
render janus.plugin.videoroom.jcfg.in janus.plugin.videoroom.jcfg
render janus.plugin.textroom.jcfg.in janus.plugin.textroom.jcfg
