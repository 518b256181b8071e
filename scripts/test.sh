#!/usr/bin/env bash
# Installs what is needed, builds everything and runs every test. The tests start their own
# private servers on free loopback ports (Firebird with its own security database, Dovecot) and
# stop them; no service of the machine is started, stopped or logged in to.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)"

# Tests of the server path fail, rather than skip, when the Firebird server is not installed.
export VELARIN_FB_SERVER=1
# Widgets render off screen; the program itself runs headless.
export QT_QPA_PLATFORM=offscreen
cd "$root/build"
ctest --output-on-failure -j2 "$@"

# The mail path once more, under AddressSanitizer and UndefinedBehaviorSanitizer.
cd "$root"
scripts/sanitizer-tests.sh
