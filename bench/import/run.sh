#!/usr/bin/env bash
# Import benchmark: N messages (default 1000; 2-50 KB, one of 1-5 MB in every 200) in a private
# Dovecot, imported into an embedded company database by the program, with the per-process
# attachment pool off (every counter draw opens the registry and the company database afresh)
# and on; then getmail6 downloads and deletes the same mailbox into a Maildir. Prints messages
# per second, the ratio to getmail6 and the program's peak resident memory.
#
#   bench/import/run.sh [N]
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
count=${1:-1000}

scripts/install-deps.sh >/dev/null
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target Velarin velarin-scenario >/dev/null

work=$(mktemp -d /tmp/velarin-bench.XXXXXX)
chmod 755 "$work"
eval "$(scripts/dovecot.sh start "$work/dovecot" | grep '^DOVECOT_')"
trap 'scripts/dovecot.sh stop "$DOVECOT_DIR" >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
echo segreta | scripts/dovecot.sh adduser "$DOVECOT_DIR" mario

build/tests/support/velarin-scenario messages "$work/messages" "$count" >/dev/null
largest=$(find "$work/messages" -name '*.eml' -printf '%s\n' | sort -n | tail -1)
total=$(du -sb "$work/messages" | cut -f1)
echo "Mailbox: $count messages, $((total / 1024)) KB in all, largest $((largest / 1024)) KB"

deliver() { find "$work/messages" -name '*.eml' | sort | xargs scripts/dovecot.sh deliver "$DOVECOT_DIR" mario; }
left() { scripts/dovecot.sh count "$DOVECOT_DIR" mario; }
rate() { awk -v n="$count" -v s="$1" 'BEGIN { printf "%.1f", n / s }'; }

# The program, one run per pool setting, each on a fresh installation.
declare -A seconds memory
for pool in 0 1; do
  deliver
  install="$work/install-$pool"
  build/tests/support/velarin-scenario setup "$install" "$DOVECOT_PORT" >/dev/null
  (cd "$install" && VELARIN_HEADLESS=1 VELARIN_ATTACHMENT_POOL=$pool \
    /usr/bin/time -f '%e %M' -o "$work/time-$pool" ./bin/Velarin 2>"$work/stderr-$pool") || true
  read -r seconds[$pool] memory[$pool] < <(tail -n 1 "$work/time-$pool")
  if [ "$(left)" != 0 ] || [ -s "$work/stderr-$pool" ]; then
    echo "the import (pool $pool) did not empty the mailbox:" >&2
    cat "$work/stderr-$pool" >&2
    exit 1
  fi
done

# getmail6 refuses to deliver as root: it runs as nobody, into a Maildir of its own.
deliver
mkdir -p "$work/getmail/Maildir"/{cur,new,tmp}
cat >"$work/getmail/getmailrc" <<RC
[retriever]
type = SimplePOP3Retriever
server = 127.0.0.1
port = $DOVECOT_PORT
username = mario
password = segreta

[destination]
type = Maildir
path = $work/getmail/Maildir/

[options]
delete = true
read_all = true
verbose = 0
message_log_syslog = false
RC
chown -R nobody "$work/getmail"
start=$(date +%s.%N)
runuser -u nobody -- getmail --getmaildir="$work/getmail" --rcfile="$work/getmail/getmailrc" >/dev/null
end=$(date +%s.%N)
getmail_seconds=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.2f", b - a }')
[ "$(left)" = 0 ] || { echo "getmail6 did not empty the mailbox" >&2; exit 1; }

faithful=$(rate "${seconds[0]}")
pooled=$(rate "${seconds[1]}")
getmail=$(rate "$getmail_seconds")
target_kb=$((3 * largest / 1024 + 50 * 1024))
echo
printf '%-38s %8s s %10s msg/s %10s KB peak\n' "Velarin, attachment pool off" "${seconds[0]}" "$faithful" "${memory[0]}"
printf '%-38s %8s s %10s msg/s %10s KB peak\n' "Velarin, attachment pool on" "${seconds[1]}" "$pooled" "${memory[1]}"
printf '%-38s %8s s %10s msg/s\n' "getmail6" "$getmail_seconds" "$getmail"
awk -v a="$faithful" -v b="$pooled" -v g="$getmail" \
  'BEGIN { printf "Ratio to getmail6: %.2f (pool off), %.2f (pool on); target >= 1\n", a / g, b / g }'
echo "Peak memory target: below $target_kb KB (3 x largest message + 50 MB)"
