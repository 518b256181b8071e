#!/usr/bin/env bash
# The bundled demo: installs what is needed, builds, lays out an installation in demo-run/
# (embedded user registry and company database, parameter file beside the program), starts a
# private Dovecot on loopback with a few sample messages, runs the import headless and shows
# what it imported. The services it started are stopped at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target Velarin velarin-scenario

demo=$root/demo-run
rm -rf "$demo"
mkdir -p "$demo"
eval "$(scripts/dovecot.sh start "$demo/dovecot" | grep '^DOVECOT_')"
trap 'scripts/dovecot.sh stop "$DOVECOT_DIR" >/dev/null 2>&1 || true' EXIT

echo segreta | scripts/dovecot.sh adduser "$DOVECOT_DIR" mario
samples=(utf8-base64-subject latin1-qp-subject cp1252-euro multipart-prologue dot-lines)
for sample in "${samples[@]}"; do
  scripts/dovecot.sh deliver "$DOVECOT_DIR" mario "tests/fixtures/mail/$sample.eml"
done
build/tests/support/velarin-scenario setup "$demo/install" "$DOVECOT_PORT"

echo
echo "Messages waiting in the mailbox: $(scripts/dovecot.sh count "$DOVECOT_DIR" mario)"
echo "Running the import: $demo/install/bin/Velarin"
status=0
(cd "$demo/install" && VELARIN_HEADLESS=1 ./bin/Velarin) || status=$?
echo "Exit code: $status (1001, as a POSIX parent sees it: 233)"
echo
build/tests/support/velarin-scenario report "$demo/install"
echo "Messages left in the mailbox: $(scripts/dovecot.sh count "$DOVECOT_DIR" mario)"
