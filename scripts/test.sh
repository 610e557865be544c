#!/usr/bin/env bash
# Installs the build's packages, checks the formatting and the layering of the sources,
# configures a sanitizer build, builds everything and runs every test. A mis-formatted file,
# an include against the layers, or any AddressSanitizer or UndefinedBehaviorSanitizer
# finding fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

# Every C++ file as clang-format (the root's .clang-format) would write it.
find src tests bench tools -type f \( -name '*.cpp' -o -name '*.h' \) -print0 | sort -z |
    xargs -0 clang-format --dry-run -Werror
bash scripts/check-layers.sh

build=${VEDAZAZ_TEST_BUILD_DIR:-build-test}
jobs=$(nproc)

# -O1 with line tables only: sanitizer builds compile much faster than at -O2 and still
# give symbolised stack traces.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" \
      -DVEDAZAZ_SANITIZE=ON -DVEDAZAZ_WERROR=ON
cmake --build "$build" -j "$jobs"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export QT_QPA_PLATFORM=offscreen
ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 600
