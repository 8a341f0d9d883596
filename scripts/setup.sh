#!/usr/bin/env bash
# Installs every system package the build and the test tiers need (Debian 12).
# Safe to run again: apt skips what is already there.
set -euo pipefail
PKGS=(
  build-essential cmake ninja-build ccache pkg-config git
  libgtest-dev libgmock-dev libbenchmark-dev
  libgit2-dev libcurl4-openssl-dev libssl-dev libicu-dev nlohmann-json3-dev libfmt-dev
  libsodium-dev libbrotli-dev libarchive-dev libwebkit2gtk-4.1-dev libsoup-3.0-dev libgtk-3-dev
  xvfb xauth dbus dbus-x11 openbox libxtst-dev chromium clang-16 libclang-rt-16-dev
  openssl python3 curl ca-certificates minisign lld librsvg2-bin ripgrep
)
missing=()
for p in "${PKGS[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""; [ "$(id -u)" = 0 ] || SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
# Node.js 20 with npm builds the interface; the machine image usually ships it.
if ! command -v npm >/dev/null 2>&1; then
  SUDO=""; [ "$(id -u)" = 0 ] || SUDO=sudo
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends nodejs npm
fi
