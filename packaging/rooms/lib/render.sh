# shellcheck shell=bash disable=SC2154
# Renders each unit's configuration into a folder of mode 0700, from the
# settings (MURKHALLS_* as rooms.conf has them, already checked) and a folder
# of secrets. The units render at start into their runtime folder (RAM) from
# their credentials; murkhalls-rooms-setup renders the same way first, to
# catch a value a write script refuses before any unit is touched.
# Sourced after rules.sh, with service_dir naming where the write scripts are.

# The scripts take secrets as files of mode 0600 of their own; systemd's
# credentials are read-only copies.
private_copy() {
  install -m 0600 "$1" "$2"
}

render_janus() {
  local out=$1 secrets=$2 listen
  mkdir -m 0700 "$out/janus"
  private_copy "$secrets/admin-key" "$out/admin-key"
  if [ "$MURKHALLS_ROLE" = media ]; then listen=tcp:$MURKHALLS_LISTEN; else listen=unix:$JANUS_SOCKET; fi
  local args=("$out/janus" "$MURKHALLS_ICE_ADDRESS" "$out/admin-key" "$listen" "$MURKHALLS_RTP_PORTS")
  [ -z "${MURKHALLS_PUBLIC_ADDRESS:-}" ] || args+=(--public-address "$MURKHALLS_PUBLIC_ADDRESS")
  if [ "$MURKHALLS_ROLE" = media ]; then
    private_copy "$secrets/api-secret" "$out/api-secret"
    args+=(--api-secret-file "$out/api-secret")
  fi
  "$service_dir/janus/write-config.sh" "${args[@]}"
}

# CERT and KEY are empty for a certificate by ACME, kept in STORAGE.
render_front() {
  local out=$1 cert=$2 key=$3 storage=$4 entry
  local args=("$out" "$MURKHALLS_HOST" --caddy-storage "$storage")
  [ -z "$cert" ] || args+=(--tls-cert "$cert" --tls-key "$key")
  if [ "$MURKHALLS_ROLE" = front ]; then
    local IFS=,
    for entry in $MURKHALLS_MEDIA_HOSTS; do args+=(--janus "$entry"); done
    unset IFS
  fi
  if [ -x "$service_dir/hosting/write-front-config.sh" ]; then
    "$service_dir/hosting/write-front-config.sh" "${args[@]}"
  else
    render_minimal_front "${args[@]}"
  fi
}

# Until service/hosting is installed beside it: Caddy to the gate and, for
# several Janus hosts, HAProxy hashing each bucket's path to one host.
render_minimal_front() {
  local out=$1 host=$2 storage='' cert='' key='' servers=()
  shift 2
  while [ $# -gt 0 ]; do
    case $1 in
      --caddy-storage) storage=$2 ;;
      --tls-cert) cert=$2 ;;
      --tls-key) key=$2 ;;
      --janus) servers+=("$2") ;;
    esac
    shift 2
  done
  {
    # No access log; request errors carry the client's address, so none either.
    printf '{\n\tadmin off\n\tstorage file_system %s\n' "$storage"
    printf '\tlog default {\n\t\toutput stderr\n\t\texclude http.log.error\n\t}\n}\n'
    printf 'https://%s {\n' "$host"
    [ -z "$cert" ] || printf '\ttls %s %s\n' "$cert" "$key"
    printf '\thandle /murkhalls/* {\n\t\treverse_proxy %s\n\t}\n\thandle {\n\t\trespond 404\n\t}\n}\n' "$GATE_LISTEN"
  } >"$out/Caddyfile"
  [ ${#servers[@]} -gt 0 ] || return 0
  local i
  {
    printf 'global\n\tmaxconn 4096\ndefaults\n\tmode http\n\ttimeout connect 5s\n'
    printf '\ttimeout client 90s\n\ttimeout server 90s\n\ttimeout tunnel 90s\n'
    printf 'frontend signal\n\tbind %s\n\tdefault_backend janus\n' "$BALANCER_LISTEN"
    printf 'backend janus\n\tbalance uri path-only\n\thash-type consistent\n'
    for i in "${!servers[@]}"; do printf '\tserver janus-%d %s check\n' "$((i + 1))" "${servers[$i]}"; done
  } >"$out/haproxy.cfg"
}

# coturn's configuration, for the short-lived credentials the gate hands
# out (use-auth-secret). Relays may reach this host's own Janus address even
# where its range is denied.
render_turn() {
  local out=$1 secrets=$2
  if [ ! -x "$service_dir/turn/write-config.sh" ]; then
    render_minimal_turn "$out" "$secrets"
    return
  fi
  private_copy "$secrets/turn-secret" "$out/turn-secret"
  local args=("$out" "$MURKHALLS_HOST" "$out/turn-secret" "$MURKHALLS_ICE_ADDRESS" "$TURN_RELAY_PORTS"
              --port "$TURN_PORT" --allow-peer "$MURKHALLS_ICE_ADDRESS")
  if [ -n "${MURKHALLS_PUBLIC_ADDRESS:-}" ]; then
    args+=(--external-ip "$MURKHALLS_PUBLIC_ADDRESS" --allow-peer "$MURKHALLS_PUBLIC_ADDRESS")
  fi
  "$service_dir/turn/write-config.sh" "${args[@]}"
}

# Until service/turn is installed beside it: relays only to public
# addresses, so TURN cannot reach into the host's own networks; no log,
# since coturn's lines name peers.
render_minimal_turn() {
  local out=$1 secrets=$2 secret external=$MURKHALLS_ICE_ADDRESS
  secret=$(<"$secrets/turn-secret")
  is_secret "$secret" || { echo "the TURN secret is malformed" >&2; return 2; }
  [ -z "${MURKHALLS_PUBLIC_ADDRESS:-}" ] || external=$MURKHALLS_PUBLIC_ADDRESS/$MURKHALLS_ICE_ADDRESS
  local denied=(0.0.0.0-0.255.255.255 10.0.0.0-10.255.255.255 100.64.0.0-100.127.255.255
    127.0.0.0-127.255.255.255 169.254.0.0-169.254.255.255 172.16.0.0-172.31.255.255
    192.0.0.0-192.0.0.255 192.168.0.0-192.168.255.255 198.18.0.0-198.19.255.255
    224.0.0.0-255.255.255.255 ::-::ffff:ffff:ffff:ffff fc00::-fdff:ffff:ffff:ffff:ffff:ffff:ffff:ffff
    fe80::-febf:ffff:ffff:ffff:ffff:ffff:ffff:ffff)
  (
    umask 077
    printf '%s\n' "listening-port=$TURN_PORT" "listening-ip=$MURKHALLS_ICE_ADDRESS" \
      "relay-ip=$MURKHALLS_ICE_ADDRESS" "external-ip=$external" "min-port=${TURN_RELAY_PORTS%-*}" "max-port=${TURN_RELAY_PORTS#*-}" \
      "realm=$MURKHALLS_HOST" use-auth-secret "static-auth-secret=$secret" fingerprint no-tls no-dtls \
      no-cli no-multicast-peers no-software-attribute no-rfc5780 no-stun-backward-compatibility \
      response-origin-only-with-rfc5780 "${denied[@]/#/denied-peer-ip=}" no-stdout-log \
      log-file=/dev/null simple-log >"$out/turnserver.conf"
  )
}

# Each unit of a role, with what it renders; the gate renders nothing.
render_unit() {
  local unit=$1 out=$2 secrets=$3 cert=$4 key=$5 storage=$6
  case $unit in
    murkhalls-janus.service) render_janus "$out" "$secrets" ;;
    murkhalls-turn.service) render_turn "$out" "$secrets" ;;
    murkhalls-front.service | murkhalls-balancer.service) render_front "$out" "$cert" "$key" "$storage" ;;
    murkhalls-gate.service) ;;
  esac
}
