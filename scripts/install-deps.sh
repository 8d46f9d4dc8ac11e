#!/usr/bin/env bash
# Installs what building, running and testing Murkhalls needs on Debian 12.
# Safe to run again: it installs only what is missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  libgtk-3-dev libwebkit2gtk-4.1-dev libsodium-dev libicu-dev nlohmann-json3-dev libbrotli-dev
  googletest libgtest-dev libbenchmark-dev
  clang libclang-rt-14-dev clang-format
  bubblewrap xdg-dbus-proxy
  xvfb xauth xdotool x11-utils imagemagick xclip python3-xlib pulseaudio pulseaudio-utils dbus-x11 openbox
  chromium util-linux iproute2
  librsvg2-bin icoutils desktop-file-utils appstream binutils-mingw-w64-x86-64 dpkg-dev cpp python3 file
)
# Encrypted video room test (tests/webrtc): Debian's Janus SFU, namespaces and
# veth from util-linux and iproute2, frame decryption with python3-cryptography.
# The test starts its own Janus; the system service the package enables is
# stopped below, so nothing listens on this machine's addresses.
packages+=(janus util-linux iproute2 python3-cryptography)
# Windows: the mingw-w64 cross build, its dependencies cross-built from Debian's sources
# (scripts/windows-deps.sh: autotools for libsodium's source), and its tests under Wine.
packages+=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix wine64 autoconf automake libtool)

command -v node >/dev/null 2>&1 || packages+=(nodejs)
command -v npm >/dev/null 2>&1 || packages+=(npm)

sudo_if_needed() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
    missing+=("$package")
done
if [ "${#missing[@]}" -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  sudo_if_needed apt-get update -qq
  sudo_if_needed env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# (tests/webrtc) The Janus service the package just enabled listens on every
# address with a default admin secret; the test needs none of it. A Janus that
# was installed before is left as it was.
if [[ " ${missing[*]} " == *" janus "* ]] && [ -d /run/systemd/system ]; then
  sudo_if_needed systemctl disable --now janus.service
fi

# Page tests drive Debian's chromium with playwright-core, which downloads no browser.
root=$(cd "$(dirname "$0")/.." && pwd)
if [ ! -d "$root/tests/page/node_modules/playwright-core" ]; then
  (cd "$root/tests/page" && npm ci --no-audit --no-fund)
fi
