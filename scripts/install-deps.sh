#!/usr/bin/env bash
# Installs what Murkhalls needs on Debian 12: what building and running it
# takes, and with --test also what the tests take. Safe to run again: it
# installs only what is missing.
#   scripts/install-deps.sh          build and run (scripts/run.sh)
#   scripts/install-deps.sh --test   build, run and test (scripts/test.sh)
set -euo pipefail

# Building and running (bubblewrap and xdg-dbus-proxy: WebKit's sandbox;
# chromium: the room windows; Boost's Beast and janus: the room service's gate
# and SFU; caddy, coturn and haproxy: its TLS front, TURN relay and balancer).
run_packages=(
  build-essential cmake ninja-build pkg-config
  libgtk-3-dev libwebkit2gtk-4.1-dev libsodium-dev libicu-dev nlohmann-json3-dev libbrotli-dev
  bubblewrap xdg-dbus-proxy chromium
  libboost1.81-dev libssl-dev janus caddy coturn haproxy
)

# Testing: unit and fuzz tests, the display under Xvfb, the launcher-page
# tests in Debian's chromium, the packaging checks (lintian, the desktop
# entry started with gtk-launch), the sound test (PulseAudio), the
# no-session-bus test (dbus-launch) and the desktop-settings test (a
# headless Wayland compositor and a dconf database).
test_packages=(
  googletest libgtest-dev libbenchmark-dev
  clang libclang-rt-14-dev clang-format
  xvfb xauth xdotool x11-utils imagemagick xclip python3 python3-xlib pulseaudio pulseaudio-utils dbus-x11
  librsvg2-bin icoutils desktop-file-utils appstream binutils-mingw-w64-x86-64 dpkg-dev cpp file
  lintian libgtk-3-bin dbus-daemon weston dconf-cli
  # room windows' tests: a window manager, user and network namespaces, every connect traced
  openbox util-linux iproute2 strace
  # the lockdown test: the user's own NSS certificate database (certutil)
  libnss3-tools
  # the room service's package on a real systemd in a throw-away machine; its test CA
  systemd-container openssl
  # the room page's crypto reference (AES-GCM); the video room and gate tests:
  # a WebSocket client (DevTools, the gate)
  python3-cryptography python3-websockets
  # the several-hosts test: a capture on its bridge
  tcpdump
)
# Windows, for the tests: the mingw-w64 cross build, its dependencies cross-built from Debian's
# sources (scripts/windows-deps.sh: autotools for libsodium's source), and its tests under Wine.
test_packages+=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix wine64 autoconf automake libtool)

with_tests=false
case "${1:-}" in
  "") ;;
  --test) with_tests=true ;;
  *) echo "usage: $0 [--test]" >&2; exit 2 ;;
esac

packages=("${run_packages[@]}")
if $with_tests; then
  packages+=("${test_packages[@]}")
  command -v node >/dev/null 2>&1 || packages+=(nodejs)
  command -v npm >/dev/null 2>&1 || packages+=(npm)
fi

sudo_if_needed() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
    missing+=("$package")
done
# The room service's servers come from Debian, whose packages would start
# their stock units: janus.service listens on every address with a default
# admin secret, and caddy, coturn and haproxy take the service's ports. The
# room service runs them with its own configuration only (its own units), so
# they go in with services held back (a policy-rc.d that refuses, unless one
# is already there) and their stock units disabled. One installed before is
# left as it was.
held_packages=(janus caddy coturn haproxy)
newly_held=()
for package in "${held_packages[@]}"; do
  [[ " ${missing[*]} " == *" $package "* ]] && newly_held+=("$package")
done
held_back=false
if [ "${#newly_held[@]}" -gt 0 ] && [ ! -e /usr/sbin/policy-rc.d ]; then
  sudo_if_needed sh -c 'printf "#!/bin/sh\nexit 101\n" >/usr/sbin/policy-rc.d && chmod 755 /usr/sbin/policy-rc.d'
  held_back=true
  trap 'sudo_if_needed rm -f /usr/sbin/policy-rc.d' EXIT
fi
if [ "${#missing[@]}" -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  sudo_if_needed apt-get update -qq
  sudo_if_needed env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
if $held_back; then
  sudo_if_needed rm -f /usr/sbin/policy-rc.d
  trap - EXIT
fi
if [ "${#newly_held[@]}" -gt 0 ] && [ -d /run/systemd/system ]; then
  for package in "${newly_held[@]}"; do
    sudo_if_needed systemctl disable --now "$package.service"
  done
fi

# Page tests drive Debian's chromium with playwright-core, which downloads no browser.
root=$(cd "$(dirname "$0")/.." && pwd)
if $with_tests && [ ! -d "$root/tests/page/node_modules/playwright-core" ]; then
  (cd "$root/tests/page" && npm ci --no-audit --no-fund)
fi
if $with_tests && [ ! -d "$root/tests/roompage/node_modules/ws" ]; then
  (cd "$root/tests/roompage" && npm ci --no-audit --no-fund)
fi
