#!/usr/bin/env bash
# Writes the front of the room service into a private folder: a Caddyfile
# (https://HOST to the gate on 127.0.0.1:8480) and, when Janus runs on other
# hosts, haproxy.cfg (127.0.0.1:8189 to those hosts, a room's bucket pinned to
# one of them).
#   write-front-config.sh CONFIG_DIR HOST [--tls-cert FILE --tls-key FILE]
#                         [--acme-email ADDRESS] [--caddy-storage DIR]
#                         [--janus ADDR:PORT]... [--haproxy-admin-socket PATH]
# CONFIG_DIR      an existing folder of mode 0700; Caddyfile and haproxy.cfg go there
# HOST            the service's DNS name, as in its https:// origin
# --tls-cert/--tls-key  a certificate chain and its key (absolute paths, both or
#                 neither); without them Caddy gets certificates by ACME itself,
#                 which needs HOST to resolve to this host and ports 80 and 443
# --acme-email    the ACME account's contact, for expiry notices
# --caddy-storage where Caddy keeps what ACME gave it (absolute path; its own
#                 default under $XDG_DATA_HOME otherwise)
# --janus         a Janus host's WebSocket transport, IPv4 ADDR:PORT; once per
#                 host, in a fixed order (the names janus-1, janus-2... follow it)
# --haproxy-admin-socket  HAProxy's runtime API on a Unix socket (mode 0600,
#                 absolute path, in a private runtime folder), to take a Janus
#                 host out or bring it back by hand (docs/hosting.md)
# Without --janus no haproxy.cfg is written: the gate then talks to a Janus on
# this host over its Unix socket.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
fail() {
  echo "write-front-config.sh: $*" >&2
  exit 2
}
usage() {
  fail "usage: write-front-config.sh CONFIG_DIR HOST [--tls-cert FILE --tls-key FILE]" \
    "[--acme-email ADDRESS] [--caddy-storage DIR] [--janus ADDR:PORT]..." \
    "[--haproxy-admin-socket PATH]"
}

# Paths go into the rendered files as they are: no quotes, spaces or braces.
check_path() {
  local what=$1 path=$2
  [[ $path =~ ^/[A-Za-z0-9/._-]+$ ]] && [[ ! $path =~ (^|/)\.\.(/|$) ]] ||
    fail "$what must be an absolute path of [A-Za-z0-9/._-]"
}
check_file() {
  check_path "$1" "$2"
  [ -f "$2" ] && [ -r "$2" ] || fail "$1 $2 is not a readable file"
}
check_host() {
  local host=$1 label='[a-z0-9]([a-z0-9-]{0,61}[a-z0-9])?'
  [ ${#host} -le 253 ] && [[ $host =~ ^($label\.)+$label$ ]] && [[ ! $host =~ \.[0-9]+$ ]] ||
    fail "HOST must be a DNS name in lower case, such as rooms.example.org"
}
check_janus() {
  local address=$1 octet='(25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9]?[0-9])'
  [[ $address =~ ^$octet(\.$octet){3}:([0-9]{1,5})$ ]] && [ "${BASH_REMATCH[-1]}" -ge 1 ] &&
    [ "${BASH_REMATCH[-1]}" -le 65535 ] && [[ ! ${BASH_REMATCH[-1]} =~ ^0 ]] ||
    fail "--janus $address: must be IPv4 ADDR:PORT, such as 10.0.0.2:8188"
}

[ $# -ge 2 ] || usage
config_dir=$1 host=$2
shift 2
tls_cert='' tls_key='' acme_email='' caddy_storage='' admin_socket=''
janus_hosts=()
while [ $# -gt 0 ]; do
  [ $# -ge 2 ] || usage
  case $1 in
    --tls-cert) tls_cert=$2 ;;
    --tls-key) tls_key=$2 ;;
    --acme-email) acme_email=$2 ;;
    --caddy-storage) caddy_storage=$2 ;;
    --janus) janus_hosts+=("$2") ;;
    --haproxy-admin-socket) admin_socket=$2 ;;
    *) usage ;;
  esac
  shift 2
done

[ -d "$config_dir" ] && [ "$(stat -c %a "$config_dir")" = 700 ] ||
  fail "the config folder must exist with mode 0700"
check_host "$host"
[ "${tls_cert:+set}" = "${tls_key:+set}" ] || fail "--tls-cert and --tls-key go together"
[ -z "$tls_cert" ] || { check_file --tls-cert "$tls_cert" && check_file --tls-key "$tls_key"; }
[ -z "$acme_email" ] || [[ $acme_email =~ ^[A-Za-z0-9._%+-]+@[A-Za-z0-9-]+(\.[A-Za-z0-9-]+)+$ ]] ||
  fail "--acme-email must be one plain address"
[ -z "$acme_email" ] || [ -z "$tls_cert" ] || fail "--acme-email goes with automatic certificates only"
[ -z "$caddy_storage" ] || check_path --caddy-storage "$caddy_storage"
for address in ${janus_hosts[@]+"${janus_hosts[@]}"}; do
  check_janus "$address"
done
[ -z "$admin_socket" ] || check_path --haproxy-admin-socket "$admin_socket"
[ -z "$admin_socket" ] || [ ${#janus_hosts[@]} -gt 0 ] ||
  fail "--haproxy-admin-socket goes with --janus"
if [ ${#janus_hosts[@]} -gt 0 ] &&
  [ "$(printf '%s\n' "${janus_hosts[@]}" | sort -u | wc -l)" -ne ${#janus_hosts[@]} ]; then
  fail "--janus names a host twice"
fi

global_options=
[ -z "$acme_email" ] || global_options+=$'\t'"email $acme_email"$'\n'
[ -z "$caddy_storage" ] || global_options+=$'\t'"storage file_system $caddy_storage"$'\n'
if [ -n "$tls_cert" ]; then
  tls=$'\t'"tls $tls_cert $tls_key"
else
  tls=$'\t'"# Certificates by ACME, renewed by Caddy."
fi
admin=
[ -z "$admin_socket" ] || admin=$'\t'"stats socket $admin_socket mode 600 level admin"$'\n'
servers=
for i in "${!janus_hosts[@]}"; do
  servers+=$'\t'"server janus-$((i + 1)) ${janus_hosts[$i]}"$'\n'
done

umask 077
render() {
  local template=$1 target=$2 text
  text=$(<"$here/$template")
  text=${text//@HOST@/$host}
  text=${text//@TLS@/$tls}
  text=${text//@GLOBAL_OPTIONS@$'\n'/$global_options}
  text=${text//@SERVERS@/${servers%$'\n'}}
  text=${text//@ADMIN_SOCKET@$'\n'/$admin}
  printf '%s\n' "$text" >"$config_dir/$target.new"
  mv "$config_dir/$target.new" "$config_dir/$target"
}
render Caddyfile.in Caddyfile
if [ ${#janus_hosts[@]} -gt 0 ]; then
  render haproxy.cfg.in haproxy.cfg
else
  rm -f "$config_dir/haproxy.cfg"
fi
