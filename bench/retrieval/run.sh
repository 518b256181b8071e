#!/usr/bin/env bash
# Retrieval memory benchmark: the program's peak resident memory (/usr/bin/time) for
#   1. one 30 MB message whose bulk is an attachment, from a private Dovecot;
#   2. one 30 MB message of plain text (all of it becomes the contact-log entry's NOTE);
#   3. a server whose reply to RETR never ends, with the default size limit of 100 MB: the run
#      keeps at most the limit, drops the rest and gives up at the command's deadline
#      (about two minutes with the default 60 s read timeout).
# Each peak is printed beside its bound: 3 x the message + 50 MB, and 3 x the limit + 50 MB.
#
#   bench/retrieval/run.sh
set -euo pipefail
cd "$(dirname "$0")/../.."

scripts/install-deps.sh >/dev/null
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target Velarin velarin-scenario velarin-scripted-pop3 >/dev/null

work=$(mktemp -d /tmp/velarin-retrieval.XXXXXX)
chmod 755 "$work"
server_pid=
cleanup() {
  [ -z "$server_pid" ] || kill "$server_pid" 2>/dev/null || true
  [ -z "${DOVECOT_DIR:-}" ] || scripts/dovecot.sh stop "$DOVECOT_DIR" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
eval "$(scripts/dovecot.sh start "$work/dovecot" | grep '^DOVECOT_')"
echo segreta | scripts/dovecot.sh adduser "$DOVECOT_DIR" mario

crlf() { sed 's/$/\r/'; }
headers() {
  printf 'From: Mario Rossi <mario.rossi@example.it>\nTo: ufficio@example.it\n'
  printf 'Subject: %s\nDate: Tue, 3 Mar 2026 10:15:00 +0100\nMIME-Version: 1.0\n' "$1"
}
{
  headers "Allegato grande"
  printf 'Content-Type: multipart/mixed; boundary="b1"\n\n--b1\n'
  printf 'Content-Type: text/plain; charset=utf-8\n\nIn allegato il documento.\n--b1\n'
  printf 'Content-Type: application/octet-stream; name="dati.bin"\n'
  printf 'Content-Transfer-Encoding: base64\n\n'
  head -c 22800000 /dev/urandom | base64 -w 76
  printf -- '--b1--\n'
} | crlf >"$work/attachment.eml"
{
  headers "Testo grande"
  printf 'Content-Type: text/plain; charset=utf-8\n\n'
  yes "Gentile cliente, le confermiamo l'ordine numero 1234 e la consegna entro venerdì." |
    head -c 30000000 || true  # yes ends on a broken pipe
} | crlf >"$work/text.eml"

# Runs the program on a fresh installation for the mailbox at port; prints seconds and peak KB.
run_program() {
  local name=$1 port=$2 install="$work/install-$1"
  build/tests/support/velarin-scenario setup "$install" "$port" >/dev/null 2>&1
  (cd "$install" && VELARIN_HEADLESS=1 /usr/bin/time -f '%e %M' -o "$work/time-$name" \
    ./bin/Velarin 2>"$work/stderr-$name") || true
  tail -n 1 "$work/time-$name"
}

report() {
  local name=$1 size_kb=$2 seconds=$3 peak=$4
  printf '%-34s %7s MB %7.1f s %8s KB peak, bound %8s KB\n' "$name" "$((size_kb / 1024))" \
    "$seconds" "$peak" "$((3 * size_kb + 50 * 1024))"
}

for name in attachment text; do
  scripts/dovecot.sh deliver "$DOVECOT_DIR" mario "$work/$name.eml"
  read -r seconds peak < <(run_program "$name" "$DOVECOT_PORT")
  if [ "$(scripts/dovecot.sh count "$DOVECOT_DIR" mario)" != 0 ] || [ -s "$work/stderr-$name" ]; then
    echo "the import of the $name message failed:" >&2
    cat "$work/stderr-$name" >&2
    exit 1
  fi
  report "30 MB message ($name)" "$(($(stat -c %s "$work/$name.eml") / 1024))" "$seconds" "$peak"
done

# A server that announces 1000 bytes and never ends its reply.
cat >"$work/endless.txt" <<'TRANSCRIPT'
S: +OK ready
C: CAPA
S: +OK
S: USER
S: .
C: USER mario
S: +OK
C: PASS segreta
S: +OK logged in
C: STAT
S: +OK 1 1000
C: LIST
S: +OK
S: 1 1000
S: .
C: RETR 1
S: +OK
S* Questa riga si ripete senza fine, come la risposta di un server guasto. 0123456789
TRANSCRIPT
coproc SERVER { exec build/bench/retrieval/velarin-scripted-pop3 "$work/endless.txt"; }
server_pid=$SERVER_PID
read -r line <&"${SERVER[0]}"
read -r seconds peak < <(run_program endless "${line#PORT=}")
grep -q "no complete answer within" "$work/stderr-endless" || {
  echo "the endless reply did not end the run at its deadline:" >&2
  cat "$work/stderr-endless" >&2
  exit 1
}
report "endless reply (limit 100 MB)" $((100 * 1024)) "$seconds" "$peak"
