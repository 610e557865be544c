#!/usr/bin/env bash
# Installs what is missing (as root, with apt-get), builds a Release build in build-release/
# and starts the application, which shows its start window; the sample document opens from
# there. Arguments are passed on to the application (document files to open).
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "$(id -u)" -eq 0 ]; then
    bash scripts/install-deps.sh
elif command -v sudo >/dev/null 2>&1; then
    sudo bash scripts/install-deps.sh
else
    echo "Not root and no sudo: skipping the package check (run scripts/install-deps.sh as root)." >&2
fi

build=${VEDAZAZ_RUN_BUILD_DIR:-build-release}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVEDAZAZ_BUILD_TESTS=OFF -DVEDAZAZ_BUILD_BENCH=OFF
cmake --build "$build" -j "$(nproc)" --target vedazaz

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
    echo "No display found (DISPLAY and WAYLAND_DISPLAY are unset); set QT_QPA_PLATFORM to run without one." >&2
fi
exec "$build/vedazaz" "$@"
