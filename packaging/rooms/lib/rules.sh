# shellcheck shell=bash disable=SC2034
# The room service's value rules, shared by murkhalls-rooms-setup (which
# checks what it is given) and the units' start programs (which check what
# they read back from /etc/murkhalls-rooms/rooms.conf). Sourced, not run.

# A DNS name of two labels or more, lower case, as browsers send it in Origin.
is_host_name() {
  local name=$1 label
  [ ${#name} -le 253 ] || return 1
  [[ $name =~ ^[a-z0-9.-]+$ && $name == *.* && $name != *..* ]] || return 1
  local IFS=.
  for label in $name; do
    [[ $label =~ ^[a-z0-9]([a-z0-9-]{0,61}[a-z0-9])?$ ]] || return 1
  done
  # The last label of a name is never all digits: that is an address.
  [[ ! ${name##*.} =~ ^[0-9]+$ ]]
}

is_ipv4() {
  local address=$1 octet
  [[ $address =~ ^[0-9]{1,3}\.[0-9]{1,3}\.[0-9]{1,3}\.[0-9]{1,3}$ ]] || return 1
  local IFS=.
  for octet in $address; do
    [[ $octet =~ ^(0|[1-9][0-9]*)$ ]] && [ "$octet" -le 255 ] || return 1
  done
}

is_port() {
  [[ $1 =~ ^[1-9][0-9]{0,4}$ ]] && [ "$1" -le 65535 ]
}

is_address_port() {
  local address=${1%:*} port=${1##*:}
  [[ $1 == *:* ]] && is_ipv4 "$address" && is_port "$port"
}

# ADDR:PORT,... with no address twice.
is_address_port_list() {
  local entry seen=,
  [ -n "$1" ] || return 1
  local IFS=,
  for entry in $1; do
    is_address_port "$entry" && [[ $seen != *",$entry,"* ]] || return 1
    seen+="$entry,"
  done
}

# FIRST-LAST, both unprivileged, FIRST below LAST: Janus's RTP range.
is_port_range() {
  [[ $1 =~ ^([0-9]+)-([0-9]+)$ ]] || return 1
  local first=${BASH_REMATCH[1]} last=${BASH_REMATCH[2]}
  is_port "$first" && is_port "$last" && [ "$first" -ge 1024 ] && [ "$first" -lt "$last" ]
}

# What the setup command makes with make_secret: 43 characters of base64url.
is_secret() {
  [[ $1 =~ ^[A-Za-z0-9_-]{32,128}$ ]]
}

is_role() {
  [[ $1 =~ ^(single|front|media)$ ]]
}

# Fixed places the units share.
JANUS_SOCKET=/run/murkhalls-janus/janus.sock
GATE_LISTEN=127.0.0.1:8480
BALANCER_LISTEN=127.0.0.1:8189
TURN_PORT=3478
TURN_RELAY_PORTS=49152-65535

# The settings murkhalls-rooms-setup wrote, as systemd hands them to a unit
# (EnvironmentFile=), checked again before any program is given them.
check_settings() {
  settings_fail() { echo "$(basename "$0"): /etc/murkhalls-rooms/rooms.conf: $*; run murkhalls-rooms-setup again" >&2; exit 2; }
  is_role "${MURKHALLS_ROLE:-}" || settings_fail "MURKHALLS_ROLE must be single, front or media"
  if [ "$MURKHALLS_ROLE" != media ]; then
    is_host_name "${MURKHALLS_HOST:-}" || settings_fail "MURKHALLS_HOST is not a DNS name"
  fi
  is_ipv4 "${MURKHALLS_ICE_ADDRESS:-}" || settings_fail "MURKHALLS_ICE_ADDRESS is not an IPv4 address"
  is_port_range "${MURKHALLS_RTP_PORTS:-}" || settings_fail "MURKHALLS_RTP_PORTS must read FIRST-LAST"
  [ -z "${MURKHALLS_PUBLIC_ADDRESS:-}" ] || is_ipv4 "$MURKHALLS_PUBLIC_ADDRESS" ||
    settings_fail "MURKHALLS_PUBLIC_ADDRESS is not an IPv4 address"
  [ "$MURKHALLS_ROLE" != media ] || is_address_port "${MURKHALLS_LISTEN:-}" ||
    settings_fail "MURKHALLS_LISTEN must be ADDRESS:PORT"
  [ "$MURKHALLS_ROLE" != front ] || is_address_port_list "${MURKHALLS_MEDIA_HOSTS:-}" ||
    settings_fail "MURKHALLS_MEDIA_HOSTS must be ADDR:PORT,..."
  [[ ${MURKHALLS_TURN:-} =~ ^(yes|no)$ ]] || settings_fail "MURKHALLS_TURN must be yes or no"
}

# A fresh folder of mode 0700 in the unit's runtime folder, for what it renders.
runtime_config_dir() {
  : "${RUNTIME_DIRECTORY:?not started by systemd}"
  rm -rf "$RUNTIME_DIRECTORY/config"
  mkdir -m 0700 "$RUNTIME_DIRECTORY/config"
  echo "$RUNTIME_DIRECTORY/config"
}
