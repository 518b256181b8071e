#!/usr/bin/env bash
# Installs what is needed, builds everything, starts the test services and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)"

scripts/firebird-server.sh start
trap '"$root/scripts/firebird-server.sh" stop' EXIT

# Tests of the server path fail, rather than skip, when the server is not there.
export VELARIN_FB_SERVER=1
# Widgets render off screen; the program itself runs headless.
export QT_QPA_PLATFORM=offscreen
cd "$root/build"
ctest --output-on-failure -j2 "$@"

# The mail path once more, under AddressSanitizer and UndefinedBehaviorSanitizer.
cd "$root"
scripts/sanitizer-tests.sh
