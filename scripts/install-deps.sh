#!/usr/bin/env bash
# Installs, with apt-get, every Debian package the build and the tests need, skipping
# those already installed. Run as root on Debian.
set -euo pipefail

packages=(
    cmake ninja-build g++ pkg-config
    qt6-base-dev qt6-base-dev-tools libgl-dev
    libsqlite3-dev libintelrdfpmath-dev
    libgtest-dev libgmock-dev
    clang-format
    pngcheck # the PNG export test checks the files it writes
    libfinance-qif-perl # the QIF export test reads its files back with an independent reader
)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done

if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
