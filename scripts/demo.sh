#!/usr/bin/env bash
# The bundled demo: installs what is needed, builds, lays out an installation in demo-run/
# (embedded user registry and company database, parameter file beside the program), starts a
# private Dovecot on loopback with a few sample messages, runs the import headless and shows
# what it imported. One line per step; the output of each step (the compiler's included) goes
# to a log file in demo-run/, named on that line. The services it started are stopped at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
demo=$root/demo-run
rm -rf "$demo"
mkdir -p "$demo"

# "[n/7] what happens (log) ... " and then "done" or the step's own result on the same line.
step() { printf '[%s/7] %s ... ' "$1" "$2"; }
# Runs a command with its output in a log file; on failure names the file and shows its end.
logged() {
  local log=$1
  shift
  if ! "$@" >"$log" 2>&1; then
    echo "failed"
    echo "demo: this step failed; its whole output is in ${log#"$root"/}; the last lines:" >&2
    tail -n 25 "$log" >&2
    exit 1
  fi
}
build() {
  cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
  cmake --build build -j"$(nproc)" --target Velarin velarin-scenario
}

step 1 "Installing the Debian packages (log: demo-run/install.log)"
logged "$demo/install.log" scripts/install-deps.sh
echo "done"

step 2 "Building Velarin (compiler output: demo-run/build.log)"
logged "$demo/build.log" build
echo "done"

step 3 "Starting a private Dovecot POP3 server on loopback (log: demo-run/dovecot.log)"
logged "$demo/dovecot.log" scripts/dovecot.sh start "$demo/dovecot"
eval "$(grep '^DOVECOT_' "$demo/dovecot.log")"
trap 'scripts/dovecot.sh stop "$DOVECOT_DIR" >/dev/null 2>&1 || true' EXIT
echo "port $DOVECOT_PORT"

samples=(utf8-base64-subject latin1-qp-subject cp1252-euro multipart-prologue dot-lines)
step 4 "Delivering ${#samples[@]} sample messages to the mailbox of user mario"
deliver_samples() {
  echo segreta | scripts/dovecot.sh adduser "$DOVECOT_DIR" mario
  for sample in "${samples[@]}"; do
    scripts/dovecot.sh deliver "$DOVECOT_DIR" mario "tests/fixtures/mail/$sample.eml"
  done
}
logged "$demo/deliver.log" deliver_samples
echo "$(scripts/dovecot.sh count "$DOVECOT_DIR" mario) messages waiting"

step 5 "Laying out an installation in demo-run/install (log: demo-run/setup.log)"
logged "$demo/setup.log" build/tests/support/velarin-scenario setup "$demo/install" "$DOVECOT_PORT"
# The run log, one line per run, beside the program.
printf 'RegistroEsecuzioni=velarin.log\r\n' >>"$demo/install/bin/ParametriVelarin.ini"
echo "done"

step 6 "Running the import headless: demo-run/install/bin/Velarin"
status=0
(cd "$demo/install" && VELARIN_HEADLESS=1 ./bin/Velarin) 2>"$demo/import.log" || status=$?
echo "exit code $status (1001, as a POSIX parent sees it: 233)"
if [ -s "$demo/import.log" ]; then
  echo "      What the program wrote on standard error (demo-run/import.log):"
  sed 's/^/        /' "$demo/import.log"
fi

echo "[7/7] What the import did:"
build/tests/support/velarin-scenario report "$demo/install"
echo "Run log (demo-run/install/bin/velarin.log):"
sed 's/^/  /' "$demo/install/bin/velarin.log"
echo "Messages left in the mailbox: $(scripts/dovecot.sh count "$DOVECOT_DIR" mario)"
