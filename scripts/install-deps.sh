#!/usr/bin/env bash
# Installs every Debian package that building, running and testing the station needs.
# Safe to run again: it only asks apt for what is missing.
set -euo pipefail

packages=(
    # build
    build-essential cmake ninja-build pkg-config git
    qt6-base-dev libssl-dev libgcrypt20-dev libspdlog-dev libzip-dev zlib1g-dev
    libcurl4-openssl-dev curl zip nlohmann-json3-dev
    libpcsclite-dev pcscd vsmartcard-vpcd
    libdlib-dev libdlib-data libopencv-dev libv4l-dev libturbojpeg0-dev
    libqrencode-dev libzxing-dev
    # tests and benchmarks
    libgtest-dev libgmock-dev libbenchmark-dev xvfb xauth binutils procps
    python-matplotlib-data iproute2 util-linux
    # fuzz targets: clang and its libFuzzer runtime
    clang-14 libclang-rt-14-dev
    # the format and include-graph checks of CI
    clang-format-14 python3
    # running: Thai fonts and the Thai locale
    fonts-thai-tlwg fonts-noto-color-emoji locales
)

sudo_if_needed() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

missing=()
for package in "${packages[@]}"; do
    status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
    [ "$status" = "install ok installed" ] || missing+=("$package")
done

if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    sudo_if_needed apt-get update -q
    sudo_if_needed env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# The station runs under LANG=th_TH.UTF-8; generate that locale once.
if ! locale -a 2>/dev/null | grep -qi '^th_TH\.utf-\?8$'; then
    sudo_if_needed sed -i 's/^# *\(th_TH.UTF-8 UTF-8\)/\1/' /etc/locale.gen
    grep -q '^th_TH.UTF-8 UTF-8' /etc/locale.gen || echo 'th_TH.UTF-8 UTF-8' | sudo_if_needed tee -a /etc/locale.gen >/dev/null
    sudo_if_needed locale-gen
fi
