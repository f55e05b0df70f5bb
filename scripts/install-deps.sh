#!/usr/bin/env bash
# Installs everything the project needs to build, run and test, from Debian packages.
# Safe to run again: it returns at once when every package is present.
set -euo pipefail

PACKAGES=(
  build-essential cmake pkg-config clang-tidy clang-format
  libgtk-3-dev libwebkit2gtk-4.1-dev libglib2.0-dev libsoup-3.0-dev
  libsqlcipher-dev libssl-dev sqlcipher libsqlite3-dev
  nlohmann-json3-dev
  libgstreamer1.0-dev gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad gstreamer1.0-tools
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  xvfb xauth xdotool x11-utils xclip dbus-x11 openbox
  locales-all
  fonts-wqy-zenhei
)

# One dpkg-query for all of them: a check per package took seconds on a busy machine.
installed=$(dpkg-query -W -f='${Package} ${db:Status-Abbrev}\n' "${PACKAGES[@]}" 2>/dev/null |
  awk '$2 == "ii" { print $1 }' || true)
declare -A present=()
for p in $installed; do present[$p]=1; done
missing=()
for p in "${PACKAGES[@]}"; do
  [ -n "${present[$p]:-}" ] || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
