#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing need.
# Does nothing when all are present.
set -euo pipefail
packages=(
    build-essential cmake ninja-build pkg-config clang-format
    qt6-base-dev qt6-multimedia-dev libqt6svg6
    gstreamer1.0-plugins-good gstreamer1.0-pulseaudio
    libsqlite3-dev sqlite3 libpq-dev postgresql haproxy libssl-dev
    pulseaudio pulseaudio-utils espeak-ng sox libsox-fmt-all
    xvfb xdotool x11-apps x11-utils imagemagick fonts-liberation python3
    clang-14 libclang-rt-14-dev llvm-14
    dpkg-dev binutils systemd dbus-daemon
    libsodium-dev libcurl4-openssl-dev libmicrohttpd-dev
    patroni etcd-server etcd-client prometheus python3-aiosmtpd
    debootstrap systemd-container
)
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    SUDO=""
    [ "$(id -u)" -eq 0 ] || SUDO="sudo"
    $SUDO apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
