#!/usr/bin/env bash
# Writes the room service's coturn configuration into a private folder.
#   write-config.sh CONFIG_DIR REALM SECRET_FILE LISTEN_ADDRESSES RELAY_PORTS
#                   [--port N] [--external-ip A] [--allow-peer A]...
#                   [--tls-cert FILE --tls-key FILE [--tls-port N]]
# REALM is the service's host name; SECRET_FILE holds the secret the gate
# reads with --turn-secret-file; LISTEN_ADDRESSES is one or more IPv4 or
# IPv6 addresses, comma-separated, coturn listens and relays on; RELAY_PORTS
# is FIRST-LAST of the UDP relay range. --external-ip is the public address
# when the first listening address is a private one behind a 1:1 NAT.
# --allow-peer names an address relays may reach although its range is
# denied (the service's own Janus hosts). --port defaults to 3478 and
# --tls-port (turns:, with the certificate and key) to 5349.
set -euo pipefail
usage="usage: $0 CONFIG_DIR REALM SECRET_FILE LISTEN_ADDRESSES RELAY_PORTS [--port N] [--external-ip A] [--allow-peer A]... [--tls-cert FILE --tls-key FILE [--tls-port N]]"
fail() { echo "write-config.sh: $*" >&2; exit 2; }
[ $# -ge 5 ] || { echo "$usage" >&2; exit 2; }
config_dir=$1 realm=$2 secret_file=$3 listen=$4 relay_ports=$5
shift 5
port=3478 tls_port=5349 external_ip= tls_cert= tls_key= allowed=()
while [ $# -gt 0 ]; do
  [ $# -ge 2 ] || { echo "$usage" >&2; exit 2; }
  case $1 in
    --port) port=$2 ;;
    --tls-port) tls_port=$2 ;;
    --external-ip) external_ip=$2 ;;
    --allow-peer) allowed+=("$2") ;;
    --tls-cert) tls_cert=$2 ;;
    --tls-key) tls_key=$2 ;;
    *) echo "$usage" >&2; exit 2 ;;
  esac
  shift 2
done
here=$(cd "$(dirname "$0")" && pwd)

octet='(25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9]?[0-9])'
ipv4="^$octet(\\.$octet){3}\$"
is_address() { [[ $1 =~ $ipv4 ]] || { [[ $1 =~ ^[0-9a-f:]{2,39}$ ]] && [[ $1 == *:* ]]; }; }
is_port() { [[ $1 =~ ^[1-9][0-9]{0,4}$ ]] && [ "$1" -le 65535 ]; }

[ -d "$config_dir" ] && [ "$(stat -c %a "$config_dir")" = 700 ] || fail "the config folder must exist with mode 0700"
[[ $realm =~ ^[a-z0-9]([a-z0-9-]{0,61}[a-z0-9])?(\.[a-z0-9]([a-z0-9-]{0,61}[a-z0-9])?)*$ ]] ||
  fail "the realm must be a lower-case host name"
[ -f "$secret_file" ] && [ ! -L "$secret_file" ] && [ "$(stat -c %a "$secret_file")" = 600 ] ||
  fail "the TURN secret file must exist with mode 0600"
secret=$(cat "$secret_file")
[[ $secret =~ ^[A-Za-z0-9_-]{32,128}$ ]] || fail "the TURN secret must be 32 to 128 characters of [A-Za-z0-9_-]"
listening=
[[ $listen =~ ^[^,]+(,[^,]+)*$ ]] || fail "LISTEN_ADDRESSES must be IPv4 or IPv6 addresses, comma-separated"
IFS=, read -r -a addresses <<<"$listen"
for address in "${addresses[@]}"; do
  is_address "$address" || fail "LISTEN_ADDRESSES must be IPv4 or IPv6 addresses, comma-separated"
  listening+="listening-ip=$address"$'\n'
done
min_port=${relay_ports%%-*} max_port=${relay_ports#*-}
[[ $relay_ports =~ ^[0-9]{4,5}-[0-9]{4,5}$ ]] && is_port "$min_port" && is_port "$max_port" &&
  [ "$min_port" -lt "$max_port" ] || fail "the relay ports must read FIRST-LAST"
is_port "$port" && is_port "$tls_port" || fail "the ports must be numbers from 1 to 65535"
external=
if [ -n "$external_ip" ]; then
  [[ $external_ip =~ $ipv4 ]] || fail "the external IP must be one IPv4 address"
  external="external-ip=$external_ip/${addresses[0]}"
fi
allowed_peers=
for address in "${allowed[@]}"; do
  is_address "$address" || fail "--allow-peer needs an IPv4 or IPv6 address"
  allowed_peers+="allowed-peer-ip=$address"$'\n'
done
tls="no-tls"
if [ -n "$tls_cert$tls_key" ]; then
  [ -f "$tls_cert" ] && [ -f "$tls_key" ] || fail "--tls-cert and --tls-key name existing files"
  [[ $tls_cert$tls_key =~ ^[A-Za-z0-9/._-]+$ ]] || fail "the TLS file paths have characters outside [A-Za-z0-9/._-]"
  tls="cert=$tls_cert
pkey=$tls_key"
fi
# coturn names client addresses in most lines it logs: it logs nothing.
log="no-stdout-log
log-file=/dev/null
simple-log"

umask 077
text=$(<"$here/turnserver.conf.in")
text=${text//@CONFIG_DIR@/$config_dir}
text=${text//@REALM@/$realm}
text=${text//@LISTENING@/${listening%$'\n'}}
text=${text//@PORT@/$port}
text=${text//@TLS_PORT@/$tls_port}
text=${text//@TLS@/$tls}
text=${text//@EXTERNAL_IP@/$external}
text=${text//@MIN_PORT@/$min_port}
text=${text//@MAX_PORT@/$max_port}
text=${text//@LOG@/$log}
text=${text//@ALLOWED_PEERS@/${allowed_peers%$'\n'}}
text=${text//@SECRET@/$secret}
printf '%s\n' "$text" >"$config_dir/turnserver.conf"
