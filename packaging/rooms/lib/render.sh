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

# CERT and KEY are empty for a certificate by ACME, kept in STORAGE; the
# balancer gives ADMIN_SOCKET, HAProxy's runtime API for taking a host out.
render_front() {
  local out=$1 cert=$2 key=$3 storage=$4 admin_socket=${5:-} entry
  local args=("$out" "$MURKHALLS_HOST" --caddy-storage "$storage")
  [ -z "$cert" ] || args+=(--tls-cert "$cert" --tls-key "$key")
  [ -z "$admin_socket" ] || args+=(--haproxy-admin-socket "$admin_socket")
  if [ "$MURKHALLS_ROLE" = front ]; then
    local IFS=,
    for entry in $MURKHALLS_MEDIA_HOSTS; do args+=(--janus "$entry"); done
    unset IFS
  fi
  "$service_dir/hosting/write-front-config.sh" "${args[@]}"
}

# coturn's configuration, for the short-lived credentials the gate hands
# out (use-auth-secret). Relays may reach this host's own Janus address even
# where its range is denied.
render_turn() {
  local out=$1 secrets=$2
  private_copy "$secrets/turn-secret" "$out/turn-secret"
  local args=("$out" "$MURKHALLS_HOST" "$out/turn-secret" "$MURKHALLS_ICE_ADDRESS" "$TURN_RELAY_PORTS"
              --port "$TURN_PORT" --allow-peer "$MURKHALLS_ICE_ADDRESS")
  if [ -n "${MURKHALLS_PUBLIC_ADDRESS:-}" ]; then
    args+=(--external-ip "$MURKHALLS_PUBLIC_ADDRESS" --allow-peer "$MURKHALLS_PUBLIC_ADDRESS")
  fi
  "$service_dir/turn/write-config.sh" "${args[@]}"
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
