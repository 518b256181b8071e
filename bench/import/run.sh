#!/usr/bin/env bash
# Import benchmark: the program against getmail6 on the same mailbox, in the cases offices live
# in, every case and ratio printed by one run.
#
#   bench/import/run.sh [N]
#
# N messages (default 1000; 2-50 KB of text, and one of 1-5 MB with an attachment in every 200)
# in a private Dovecot on loopback. Cases, each on a fresh installation:
#   embedded, pool off   embedded databases, every counter draw opens both databases afresh
#   embedded             embedded databases (the program's default)
#   server               both databases through a private Firebird server on loopback
#   getmail6             getmail6, as user nobody, downloads and deletes into a Maildir
#   log: empty / 200,000 rows / 200,000 rows + index
#                        the first LOG_COUNT messages (default 200) into a contact log that is
#                        empty, that holds LOG_ROWS entries (default 200000), and the same with
#                        scripts/recommended-indexes.sql applied
#   distant              the first DISTANT_COUNT messages (default 100) through a relay that
#                        adds DELAY_MS (default 15) each way, for the program and for getmail6
#   distantdb            DISTANTDB_COUNT small messages (default 100) into installations with the
#                        recommended index whose databases are both on the private Firebird
#                        server: directly, and through a relay that adds a round trip of
#                        DB_DELAY_MS (default 5: 2.5 ms each way) to every exchange with it (the
#                        mailbox stays on loopback); each also run on an empty mailbox (log-in and
#                        start-up), which is taken off. Printed: the database round trips of a
#                        message, from the time ((relay - direct) / (messages x the relay's round
#                        trip)) and from the client's turns counted by the relay (a send after an
#                        answer), with the client's sends beside them
#   imap                 the same N messages from the same Dovecot over IMAP, each moved into
#                        another folder after its last commit (ProtocolloPosta=imap,
#                        CartellaImportati); and the distant case over IMAP
#   memory               the small ones among SMALL_COUNT messages (default 2000), peak memory
#                        after a fifth of them and after all of them
#   small                SMALL_MSGS messages (default 500) of what offices mostly receive
#                        (about 4 KB, one in four with a small attachment): embedded and through
#                        the server, each with the recommended index and without, SMALL_RUNS
#                        times in turn (default 3, the median kept), each run followed by one on
#                        the emptied mailbox (start-up and log-in, taken off in a second ratio);
#                        getmail6; and embedded again with PostaCertificata=estrai
#   kept                 a mailbox kept on the server, into installations with the recommended
#                        index: KEPT_COUNT small messages (default 2000)
#                        imported once, then 5 new ones arrive; the second run's time and peak
#                        memory with MessaggiGiaVisti=riscarica and =salta, beside getmail6
#                        keeping the mail the same way (delete = false, read_all = false); and
#                        salta again with KEPT_LARGE messages (default 10000); the runs of
#                        KEPT_COUNT and the second runs KEPT_RUNS times (default 3) in turn, the
#                        median kept; before the second runs, Dovecot's own answers to their
#                        listings timed with a bare client
# CASES (default: all) picks cases by name: "main small log distant distantdb memory kept".
# then the floor of one message (bench/floor, each primitive the median of FLOOR_RUNS runs,
# default 3) on the same private Firebird server: with main
# and small, each embedded and server case is also given as a multiple of its floor (one
# counter draw, one commit and one .eml of the case's typical size), and of its floor with the
# message's rows (one counter draw, a small message's four rows with their commit, its
# duplicate test, and the same .eml).
# Ratios: the program's time / getmail6's time on the same messages (lower is better), for
# the contact log the time / the empty log's time, and for IMAP the time / POP3's time.
# Page faults a message are given for every case, and after the table what a page fault costs
# on the machine and how much of getmail6's time its page faults take (it forks a child for
# every message it delivers: see bench/import/README.md).
set -euo pipefail
cd "$(dirname "$0")/../.."
count=${1:-1000}
log_count=${LOG_COUNT:-200}
log_rows=${LOG_ROWS:-200000}
distant_count=${DISTANT_COUNT:-100}
delay_ms=${DELAY_MS:-15}
distantdb_count=${DISTANTDB_COUNT:-100}
db_delay_ms=${DB_DELAY_MS:-5}
small_count=${SMALL_COUNT:-2000}
small_msgs=${SMALL_MSGS:-500}
small_runs=${SMALL_RUNS:-3}
floor_runs=${FLOOR_RUNS:-3}
kept_count=${KEPT_COUNT:-2000}
kept_large=${KEPT_LARGE:-10000}
kept_runs=${KEPT_RUNS:-3}
cases=" ${CASES:-main small log distant distantdb memory kept} "
wanted() { [[ $cases == *" $1 "* ]]; }

scripts/install-deps.sh >/dev/null
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target Velarin velarin-scenario velarin-latency-relay \
  velarin-floor-bench >/dev/null
scenario=build/tests/support/velarin-scenario

work=$(mktemp -d /tmp/velarin-bench.XXXXXX)
chmod 755 "$work"
DOVECOT_DIR="" FIREBIRD_DIR="" relay_pid="" relay_imap_pid="" dbrelay_pid=""
cleanup() {
  [ -z "$relay_pid" ] || kill "$relay_pid" 2>/dev/null || true
  [ -z "$relay_imap_pid" ] || kill "$relay_imap_pid" 2>/dev/null || true
  [ -z "$dbrelay_pid" ] || kill "$dbrelay_pid" 2>/dev/null || true
  [ -z "$DOVECOT_DIR" ] || scripts/dovecot.sh stop "$DOVECOT_DIR" >/dev/null 2>&1 || true
  [ -z "$FIREBIRD_DIR" ] || scripts/firebird-server.sh stop "$FIREBIRD_DIR" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
eval "$(scripts/dovecot.sh start "$work/dovecot" | grep '^DOVECOT_')"
eval "$(scripts/firebird-server.sh start "$work/firebird" | grep '^FIREBIRD_')"
echo segreta | scripts/dovecot.sh adduser "$DOVECOT_DIR" mario

$scenario messages "$work/messages" "$count" >/dev/null
$scenario messages "$work/small" "$small_count" 7 >/dev/null
find "$work/small" -name '*.eml' -size +100k -delete
small_count=$(find "$work/small" -name '*.eml' | wc -l)
largest=$(find "$work/messages" -name '*.eml' -printf '%s\n' | sort -n | tail -1)
total=$(du -sb "$work/messages" | cut -f1)
echo "Mailbox: $count messages, $((total / 1024)) KB in all, largest $((largest / 1024)) KB"

# deliver K [FOLDER]: the first K messages of the folder into the mailbox.
# (sed reads to the end: head would leave sort writing into a closed pipe.)
deliver() { delivered=("$@"); find "${2:-$work/messages}" -name '*.eml' | sort | sed -n "1,${1}p" |
  xargs scripts/dovecot.sh deliver "$DOVECOT_DIR" mario; }
delivered=()
left() { scripts/dovecot.sh count "$DOVECOT_DIR" mario; }
# recommended INSTALL: the recommended indexes in the installation's company database.
recommended() { isql-fb -q -bail -user SYSDBA -i scripts/recommended-indexes.sql "$1/data/ditta.fdb"; }

# middle: the middle one of the lines on standard input, ordered by their first number (the
# median of an odd count).
middle() { sort -n | awk '{ line[NR] = $0 } END { print line[int((NR + 1) / 2)] }'; }

# without_mail CASE INSTALL [VAR=VALUE...]: the installation's run on an empty mailbox (start-up
# and log-in alone); prints its seconds, and stops the benchmark if it said anything but the
# expected warning about the password in clear.
without_mail() {
  local name=$1 install=$2
  shift 2
  (cd "$install" && env VELARIN_HEADLESS=1 "$@" /usr/bin/time -f '%e' -o "$work/time" \
    ./bin/Velarin 2>"$work/stderr") || true
  sed -i '/la password della casella di posta è stata inviata in chiaro/d' "$work/stderr"
  [ ! -s "$work/stderr" ] || { echo "$name: a run without mail failed:" >&2;
    cat "$work/stderr" >&2; exit 1; }
  tail -n 1 "$work/time"
}

declare -A seconds memory messages faults cpu runs_of startup_of
order=()

# program CASE K PORT INSTALL [VAR=VALUE...]: imports the waiting K messages through PORT.
# IMAP=1 in the environment: over IMAP, each imported message moved into the folder Importati.
program() {
  local name=$1 k=$2 port=$3 install=$4
  shift 4
  if [ ! -d "$install" ]; then
    $scenario setup "$install" "$port" >/dev/null
    if [ -n "${IMAP:-}" ]; then
      $scenario parameter "$install" ProtocolloPosta imap
      $scenario parameter "$install" CartellaImportati Importati
    fi
  fi
  (cd "$install" && env VELARIN_HEADLESS=1 "$@" \
    /usr/bin/time -f '%e %M %R' -o "$work/time" ./bin/Velarin 2>"$work/stderr") || true
  read -r "seconds[$name]" "memory[$name]" "faults[$name]" < <(tail -n 1 "$work/time")
  # The private Dovecot speaks plain text: the warning about the password in clear is expected,
  # and so is the line of the IMAP target folder created by the first run.
  sed -i -e '/la password della casella di posta è stata inviata in chiaro/d' \
    -e '/^Creata sul server di posta la cartella/d' "$work/stderr"

  messages[$name]=$k
  order+=("$name")
  echo "  $name: $k messages, ${seconds[$name]} s, peak ${memory[$name]} KB"
  local imported
  if [ -n "${through_server:-}" ]; then
    # The server may still hold the file: ask it.
    imported=$(echo "SELECT COUNT(*) FROM POSTARIC;" | isql-fb -q -user "$FIREBIRD_USER" \
      -password "$FIREBIRD_PASSWORD" "$through_server:$install/data/ditta.fdb" |
      awk 'NF == 1 && $1 ~ /^[0-9]+$/ { print $1 }')
  else
    imported=$($scenario imported "$install")
  fi
  if [ "$(left)" != 0 ] || [ -s "$work/stderr" ] || [ "$imported" != "$k" ]; then
    echo "$name: the import did not empty the mailbox ($imported of $k imported):" >&2
    cat "$work/stderr" >&2
    exit 1
  fi
}

# getmail CASE K PORT [KEEP]: getmail6 refuses to deliver as root: it runs as nobody, into a
# Maildir. KEEP=1: the mail stays on the server and getmail6 remembers what it has seen (a second
# call with the same CASE is the second run).
getmail() {
  local name=$1 k=$2 port=$3 keep=${4:-} dir="$work/getmail-${GETMAIL_STATE:-$1}"
  local delete=true read_all=true
  [ -z "$keep" ] || { delete=false; read_all=false; }
  mkdir -p "$dir/Maildir"/{cur,new,tmp}
  cat >"$dir/getmailrc" <<RC
[retriever]
type = SimplePOP3Retriever
server = 127.0.0.1
port = $port
username = mario
password = segreta

[destination]
type = Maildir
path = $dir/Maildir/

[options]
delete = $delete
read_all = $read_all
verbose = 0
message_log_syslog = false
RC
  chown -R nobody "$dir"
  # The children getmail6 forks for each delivery count in its CPU time and page faults.
  # getmail6 sets its SIGCHLD handler after forking, and now and then misses a child that ended
  # at once ("waiting child ... timed out"): that run says nothing of its speed, so the same
  # messages are delivered again and it runs once more.
  local attempt
  for attempt in 1 2; do
    /usr/bin/time -f '%e %U %S %R' -o "$work/time" \
      runuser -u nobody -- getmail --getmaildir="$dir" --rcfile="$dir/getmailrc" >/dev/null &&
      break
    if [ "$attempt" = 2 ] || [ -n "$keep" ]; then
      echo "getmail6 failed" >&2
      exit 1
    fi
    echo "  $name: getmail6 failed, run again on the same messages"
    empty_mailbox
    find "$dir/Maildir" -type f -delete
    deliver "${delivered[@]}"
  done
  local user system
  read -r "seconds[$name]" user system "faults[$name]" < <(tail -n 1 "$work/time")
  cpu[$name]=$(awk -v u="$user" -v s="$system" 'BEGIN { printf "%.2f", u + s }')
  memory[$name]=""
  messages[$name]=$k
  order+=("$name")
  echo "  $name: $k messages, ${seconds[$name]} s (CPU ${cpu[$name]} s)"
  [ -n "$keep" ] || [ "$(left)" = 0 ] || { echo "getmail6 did not empty the mailbox" >&2; exit 1; }
}

# kept CASE K INSTALL MODE NEW: a run on a mailbox whose mail stays on the server, with
# MessaggiGiaVisti=MODE, that finds NEW messages it has not imported; after it K messages must
# have been imported in all.
kept() {
  local name=$1 k=$2 install=$3 mode=$4 new=$5
  if [ ! -d "$install" ]; then
    $scenario setup "$install" "$DOVECOT_PORT" 1 >/dev/null
    # A kept mailbox of thousands fills a contact log of thousands: the installation the README
    # advises has the recommended index, without which each new message's duplicate test reads
    # the whole log and the second run grows with the mailbox for that reason alone.
    recommended "$install"
    printf 'MessaggiGiaVisti=%s\r\n' "$mode" >>"$install/bin/ParametriVelarin.ini"
  fi
  (cd "$install" && env VELARIN_HEADLESS=1 \
    /usr/bin/time -f '%e %M' -o "$work/time" ./bin/Velarin 2>"$work/stderr") || true
  read -r "seconds[$name]" "memory[$name]" < <(tail -n 1 "$work/time")
  messages[$name]=$new
  order+=("$name")
  echo "  $name: ${seconds[$name]} s, peak ${memory[$name]} KB"
  local imported
  imported=$($scenario imported "$install")
  if [ "$imported" != "$k" ] || grep -qv -e 'Trovato contatto già creato' -e 'inviata in chiaro' "$work/stderr"; then
    echo "$name: $imported of $k imported:" >&2
    cat "$work/stderr" >&2
    exit 1
  fi
}

# small_program CASE RUN [index] [server]: the small messages into a fresh installation, with
# the recommended index or without, embedded or through the private server; the run is kept as
# "CASE #RUN" until keep_median.
small_program() {
  local name=$1 run=$2 index=${3:-} server=${4:-}
  local install="$work/install-small-${name//[^a-z]/}-$run"
  deliver "$small_msgs" "$work/office"
  $scenario setup "$install" "$DOVECOT_PORT" >/dev/null
  [ -z "$index" ] || recommended "$install"
  if [ -n "$server" ]; then
    $scenario server "$install" "localhost/$FIREBIRD_PORT"
    through_server="localhost/$FIREBIRD_PORT" program "$name #$run" "$small_msgs" \
      "$DOVECOT_PORT" "$install" ISC_USER="$FIREBIRD_USER" ISC_PASSWORD="$FIREBIRD_PASSWORD"
  else
    program "$name #$run" "$small_msgs" "$DOVECOT_PORT" "$install"
  fi
  # Then the start-up and log-in alone: the same installation on the mailbox now empty.
  local credentials=()
  [ -z "$server" ] || credentials=(ISC_USER="$FIREBIRD_USER" ISC_PASSWORD="$FIREBIRD_PASSWORD")
  startup_of["$name #$run"]=$(without_mail "$name" "$install" "${credentials[@]}")
}

# keep_median CASE: CASE's runs "CASE #1"... give way to CASE, with the median run's figures
# (and every run's seconds beside them).
keep_median() {
  local name=$1 runs=() others=() entry median
  for entry in "${order[@]}"; do
    if [[ $entry == "$name #"* ]]; then runs+=("$entry"); else others+=("$entry"); fi
  done
  median=$(for entry in "${runs[@]}"; do echo "${seconds[$entry]} $entry"; done | middle)
  median=${median#* }
  seconds[$name]=${seconds[$median]} memory[$name]=${memory[$median]:-}
  faults[$name]=${faults[$median]:-} messages[$name]=${messages[$median]}
  runs_of[$name]=$(for entry in "${runs[@]}"; do printf '%s, ' "${seconds[$entry]}"; done)
  [ -z "${startup_of["${runs[0]}"]:-}" ] || startup_of[$name]=$(for entry in "${runs[@]}"; do
    echo "${startup_of[$entry]}"; done | middle)
  order=("${others[@]}" "$name")
}

# The mailbox emptied behind the server's back (the bench's own private server).
empty_mailbox() { find "$DOVECOT_DIR/mail/mario" -type f -path '*/cur/*' -delete 2>/dev/null || true
  find "$DOVECOT_DIR/mail/mario" -type f -path '*/new/*' -delete 2>/dev/null || true; }

echo "Running the cases (this takes a while)..."
if wanted main; then
deliver "$count"
program "embedded, pool off" "$count" "$DOVECOT_PORT" "$work/install-off" VELARIN_ATTACHMENT_POOL=0
deliver "$count"
program "embedded" "$count" "$DOVECOT_PORT" "$work/install-embedded"

deliver "$count"
$scenario setup "$work/install-server" "$DOVECOT_PORT" >/dev/null
$scenario server "$work/install-server" "localhost/$FIREBIRD_PORT"
through_server="localhost/$FIREBIRD_PORT" program "server" "$count" "$DOVECOT_PORT" \
  "$work/install-server" ISC_USER="$FIREBIRD_USER" ISC_PASSWORD="$FIREBIRD_PASSWORD"

deliver "$count"
getmail "getmail6" "$count" "$DOVECOT_PORT"

deliver "$count"
IMAP=1 program "imap" "$count" "$DOVECOT_IMAP_PORT" "$work/install-imap"
fi

if wanted small; then
$scenario small-messages "$work/office" "$small_msgs" 3 >/dev/null
office_total=$(du -sb --apparent-size "$work/office" | cut -f1)
echo "Small messages: $small_msgs, $((office_total / small_msgs)) bytes on average"
# Each of the four runs SMALL_RUNS times, in turn, the median kept: the machine's synchronous
# writes drift from one minute to the next, and the floor is measured once.
for run in $(seq 1 "$small_runs"); do
  small_program "small, embedded" "$run" index
  small_program "small, server" "$run" index server
  small_program "small, embedded, no index" "$run"
  small_program "small, server, no index" "$run" "" server
done
for name in "small, embedded" "small, server" "small, embedded, no index" \
  "small, server, no index"; do
  keep_median "$name"
done

deliver "$small_msgs" "$work/office"
getmail "getmail6, small" "$small_msgs" "$DOVECOT_PORT"

# Ordinary mail with certified mail extracted: the same messages cost the same.
deliver "$small_msgs" "$work/office"
$scenario setup "$work/install-small-pec" "$DOVECOT_PORT" >/dev/null
recommended "$work/install-small-pec"
$scenario parameter "$work/install-small-pec" PostaCertificata estrai
program "small, embedded, estrai" "$small_msgs" "$DOVECOT_PORT" "$work/install-small-pec"
fi

if wanted log; then
deliver "$log_count"
program "log: empty" "$log_count" "$DOVECOT_PORT" "$work/install-log-empty"
for variant in rows index; do
  install="$work/install-log-$variant"
  $scenario setup "$install" "$DOVECOT_PORT" >/dev/null
  $scenario contacts "$install" "$log_rows"
  [ "$variant" = rows ] || recommended "$install"
  deliver "$log_count"
  program "log: $log_rows rows$([ "$variant" = rows ] || echo ' + index')" "$log_count" \
    "$DOVECOT_PORT" "$install"
done
fi

if wanted distant; then
build/bench/relay/velarin-latency-relay "$DOVECOT_PORT" "$delay_ms" >"$work/relay" &
relay_pid=$!
for _ in $(seq 1 50); do grep -qs RELAY_PORT "$work/relay" && break; sleep 0.1; done
relay_port=$(sed -n 's/^RELAY_PORT=//p' "$work/relay")
deliver "$distant_count"
program "distant" "$distant_count" "$relay_port" "$work/install-distant"
deliver "$distant_count"
getmail "getmail6, distant" "$distant_count" "$relay_port"
build/bench/relay/velarin-latency-relay "$DOVECOT_IMAP_PORT" "$delay_ms" >"$work/relay-imap" &
relay_imap_pid=$!
for _ in $(seq 1 50); do grep -qs RELAY_PORT "$work/relay-imap" && break; sleep 0.1; done
deliver "$distant_count"
IMAP=1 program "imap, distant" "$distant_count" "$(sed -n 's/^RELAY_PORT=//p' "$work/relay-imap")" \
  "$work/install-imap-distant"
fi

if wanted distantdb; then
$scenario small-messages "$work/distantdb" "$distantdb_count" 5 >/dev/null
# The relay's delay is per direction: half the round trip each way.
build/bench/relay/velarin-latency-relay "$FIREBIRD_PORT" \
  "$(awk -v d="$db_delay_ms" 'BEGIN { printf "%g", d / 2 }')" >"$work/dbrelay" &
dbrelay_pid=$!
for _ in $(seq 1 50); do grep -qs RELAY_PORT "$work/dbrelay" && break; sleep 0.1; done
dbrelay_port=$(sed -n 's/^RELAY_PORT=//p' "$work/dbrelay")
# dbrelay_counts: what went through the relay so far, read once no connection is left open (the
# last sends of the run just ended are counted): "TURNS CHUNKS SERVER_CHUNKS CLIENT_LATE_US
# SERVER_LATE_US" (the client's turns and sends, the server's sends, and how late in all the
# relay passed each side's sends on: its wake-ups add that to the round trip).
dbrelay_counts() {
  local before line
  for _ in $(seq 1 100); do
    before=$(grep -c '^RELAY_COUNTS' "$work/dbrelay" || true)
    kill -USR1 "$dbrelay_pid"
    for _ in $(seq 1 100); do
      [ "$(grep -c '^RELAY_COUNTS' "$work/dbrelay" || true)" -gt "$before" ] && break
      sleep 0.02
    done
    line=$(grep '^RELAY_COUNTS' "$work/dbrelay" | tail -n 1)
    if [[ $line == *" open=0 "* ]]; then
      awk '{ for (i = 2; i <= NF; i++) { split($i, f, "="); v[f[1]] = f[2] }
             print v["client_turns"], v["client_chunks"], v["server_chunks"],
               v["client_late_us"], v["server_late_us"] }' <<<"$line"
      return
    fi
    sleep 0.1
  done
  echo "distantdb: the relay still holds connections of the program" >&2
  return 1
}
# dbrelay_since BEFORE AFTER: the difference of two readings, field by field.
dbrelay_since() { awk -v a="$1" -v b="$2" 'BEGIN { n = split(a, x, " "); split(b, y, " ")
  for (i = 1; i <= n; i++) printf "%s%d", (i > 1 ? " " : ""), y[i] - x[i]; print "" }'; }
# distantdb_install WHERE K: a fresh installation with the recommended index whose databases are
# on the server directly (WHERE=direct) or through the relay; its path.
distantdb_install() {
  local install="$work/install-distantdb-$1-$2" port=$FIREBIRD_PORT
  [ "$1" = direct ] || port=$dbrelay_port
  $scenario setup "$install" "$DOVECOT_PORT" >/dev/null
  recommended "$install" >/dev/null
  $scenario server "$install" "localhost/$port" >/dev/null
  echo "$install"
}
# The log-in and start-up alone: both installations run in turn on an empty mailbox, three
# times each (the first run after a set-up finds the caches cold); the median of each goes into
# the table, and the relay's counts of its three runs divided by three.
declare -A startup
for where in direct relay; do startup[$where]=$(distantdb_install "$where" 0); done
before=$(dbrelay_counts)
for where in direct relay direct relay direct relay; do
  without_mail distantdb "${startup[$where]}" ISC_USER="$FIREBIRD_USER" \
    ISC_PASSWORD="$FIREBIRD_PASSWORD" >>"$work/startup-$where"
done
after=$(dbrelay_counts)
read -r turns0 chunks0 _ < <(dbrelay_since "$before" "$after")
turns0=$((turns0 / 3)) chunks0=$((chunks0 / 3))
db_direct="distant db: direct" db_far="distant db: $db_delay_ms ms"
for where in direct relay; do
  name="$db_direct, no mail"
  [ "$where" = direct ] || name="$db_far, no mail"
  seconds[$name]=$(middle <"$work/startup-$where")
  memory[$name]="" messages[$name]=0 faults[$name]=""
  order+=("$name")
  echo "  $name: ${seconds[$name]} s (median of $(paste -sd ' ' "$work/startup-$where"))"
done

deliver "$distantdb_count" "$work/distantdb"
install=$(distantdb_install direct "$distantdb_count")
through_server="localhost/$FIREBIRD_PORT" program "$db_direct" "$distantdb_count" \
  "$DOVECOT_PORT" "$install" ISC_USER="$FIREBIRD_USER" ISC_PASSWORD="$FIREBIRD_PASSWORD"
deliver "$distantdb_count" "$work/distantdb"
install=$(distantdb_install relay "$distantdb_count")
before=$(dbrelay_counts)
# The check of the rows goes to the server directly.
through_server="localhost/$FIREBIRD_PORT" program "$db_far" "$distantdb_count" \
  "$DOVECOT_PORT" "$install" ISC_USER="$FIREBIRD_USER" ISC_PASSWORD="$FIREBIRD_PASSWORD"
after=$(dbrelay_counts)
read -r turns1 chunks1 server_chunks client_late server_late < <(dbrelay_since "$before" "$after")
# The round trip the relay added in that run: the delay, and how late it passed each side's
# sends on (a fraction of a millisecond).
db_round_trip=$(awk -v d="$db_delay_ms" -v cl="$client_late" -v cc="$chunks1" \
  -v sl="$server_late" -v sc="$server_chunks" \
  'BEGIN { printf "%.2f", d + (cc ? cl / cc : 0) / 1000 + (sc ? sl / sc : 0) / 1000 }')
kill "$dbrelay_pid"
wait "$dbrelay_pid" 2>/dev/null || true
dbrelay_pid=""

# Per message: what the run with mail took beyond the runs without.
trips_time=$(awk -v n="$distantdb_count" -v rt="$db_round_trip" \
  -v d1="${seconds[$db_direct]}" -v f1="${seconds[$db_far]}" \
  -v d0="${seconds["$db_direct, no mail"]}" -v f0="${seconds["$db_far, no mail"]}" \
  'BEGIN { printf "%.1f", 1000 * ((f1 - d1) - (f0 - d0)) / (n * rt) }')
trips_turns=$(awk -v n="$distantdb_count" -v a="$turns1" -v b="$turns0" \
  'BEGIN { printf "%.1f", (a - b) / n }')
sends=$(awk -v n="$distantdb_count" -v a="$chunks1" -v b="$chunks0" \
  'BEGIN { printf "%.1f", (a - b) / n }')
startup_time=$(awk -v rt="$db_round_trip" -v d0="${seconds["$db_direct, no mail"]}" \
  -v f0="${seconds["$db_far, no mail"]}" 'BEGIN { printf "%.0f", 1000 * (f0 - d0) / rt }')
echo "  round trip through the relay: $db_round_trip ms ($db_delay_ms and the relay's wake-ups)"
echo "  database round trips of a message: $trips_time from the time," \
  "$trips_turns from the client's turns ($sends sends)"
echo "  log-in and start-up without mail: $startup_time round trips from the time," \
  "$turns0 turns ($chunks0 sends)"
fi

if wanted memory; then
for k in $((small_count / 5)) "$small_count"; do
  deliver "$k" "$work/small"
  program "memory, $k small" "$k" "$DOVECOT_PORT" "$work/install-memory-$k"
done
fi

if wanted kept; then
  # One message in 200 is large and goes: enough are made for KEPT_LARGE + 5 small ones.
  $scenario messages "$work/kept" "$((kept_large + 5 + kept_large / 199 + 1))" 9 >/dev/null
  find "$work/kept" -name '*.eml' -size +100k -delete
  keptfiles() { find "$work/kept" -name '*.eml' | sort | sed -n "$1,$2p"; }
  [ -n "$(keptfiles "$((kept_large + 5))" "$((kept_large + 5))")" ] ||
    { echo "kept: fewer than $((kept_large + 5)) small messages" >&2; exit 1; }
  for k in "$kept_count" "$kept_large"; do
    empty_mailbox
    keptfiles 1 "$k" | xargs scripts/dovecot.sh deliver "$DOVECOT_DIR" mario
    modes="riscarica salta" first_runs=$kept_runs
    [ "$k" = "$kept_count" ] || modes="salta" first_runs=1
    # The first runs of the two modes in turn, each on a fresh installation (the mail stays on
    # the server), the median kept: the machine's synchronous writes drift from one minute to the
    # next. The second runs go on from the last installation of each mode.
    for run in $(seq 1 "$first_runs"); do
      for mode in $modes; do
        kept "kept $k: first run, $mode #$run" "$k" "$work/install-kept-$k-$mode-$run" "$mode" "$k"
      done
    done
    for mode in $modes; do keep_median "kept $k: first run, $mode"; done
    [ "$k" != "$kept_count" ] ||
      GETMAIL_STATE=kept getmail "getmail6, kept: first run" "$k" "$DOVECOT_PORT" 1
    keptfiles "$((kept_large + 1))" "$((kept_large + 5))" |
      xargs scripts/dovecot.sh deliver "$DOVECOT_DIR" mario
    # Dovecot's own answers to the listings of the second run, which grow with the mailbox.
    seconds["dovecot alone, $k + 5"]=$(/usr/bin/python3 bench/import/pop3_listing.py \
      "$DOVECOT_PORT" mario segreta 5)
    messages["dovecot alone, $k + 5"]=$((k + 5)) memory["dovecot alone, $k + 5"]=""
    order+=("dovecot alone, $k + 5")
    echo "  dovecot alone, $k + 5: log-in, STAT, LIST, UIDL, QUIT in ${seconds["dovecot alone, $k + 5"]} s"
    # The second run KEPT_RUNS times, in turn, each on the installation as its last first run
    # left it: put back from a copy before each run, at its own path (the registry names the
    # company database by its full path). The median is kept.
    for mode in $modes; do
      cp -a "$work/install-kept-$k-$mode-$first_runs" "$work/kept-$mode-after-first-run"
    done
    for run in $(seq 1 "$kept_runs"); do
      for mode in $modes; do
        install="$work/install-kept-$k-$mode-$first_runs"
        rm -rf "$install"
        cp -a "$work/kept-$mode-after-first-run" "$install"
        kept "kept $k + 5: $mode #$run" "$((k + 5))" "$install" "$mode" 5
      done
    done
    for mode in $modes; do rm -rf "$work/kept-$mode-after-first-run"; done
    for mode in $modes; do keep_median "kept $k + 5: $mode"; done
    [ "$k" != "$kept_count" ] ||
      GETMAIL_STATE=kept getmail "getmail6, kept + 5" 5 "$DOVECOT_PORT" 1
  done
fi

echo
declare -A floor floor_rows
if wanted main || wanted small; then
echo "Floor of one message (each primitive alone, the median of $floor_runs runs; the server is the"
echo "private one above):"
VELARIN_BENCH_SERVER="localhost/$FIREBIRD_PORT" ISC_USER="$FIREBIRD_USER" \
  ISC_PASSWORD="$FIREBIRD_PASSWORD" build/bench/floor/velarin-floor-bench \
  --benchmark_format=console --benchmark_repetitions="$floor_runs" \
  --benchmark_report_aggregates_only=true 2>/dev/null | grep '^BM_' |
  grep -v -e '_mean ' -e '_stddev ' -e '_cv ' |
  sed -e 's|/min_time:[0-9.]*||' -e 's|/iterations:[0-9]*||' -e 's|_median | |' |
  awk '{ printf "  %-32s %9.3f ms\n", $1, $2 }' | tee "$work/floor"
primitive() { awk -v n="$1" '$1 == n { print $2 }' "$work/floor"; }
# One counter draw, one commit (a message's rows are committed together), one .eml of the
# case's size.
sum() { awk -v d="$(primitive "$1")" -v c="$(primitive "$2")" -v e="$(primitive "$3")" \
  'BEGIN { printf "%.3f", d + c + e }'; }
floor[embedded]=$(sum BM_CounterDrawEmbedded BM_CommitEmbedded BM_EmlWrittenAndSynced/26)
floor[server]=$(sum BM_CounterDrawServer BM_CommitServer BM_EmlWrittenAndSynced/26)
floor["small, embedded"]=$(sum BM_CounterDrawEmbedded BM_CommitEmbedded BM_EmlWrittenAndSynced/4)
floor["small, server"]=$(sum BM_CounterDrawServer BM_CommitServer BM_EmlWrittenAndSynced/4)
floor["embedded, pool off"]=${floor[embedded]}
floor["small, embedded, no index"]=${floor["small, embedded"]}
floor["small, server, no index"]=${floor["small, server"]}
echo "  floor of a message: ${floor[embedded]} ms embedded, ${floor[server]} ms through the server"
echo "  (small messages: ${floor["small, embedded"]} and ${floor["small, server"]} ms)"
# The same with what the import writes for a message instead of one small row: a small
# message's four rows (its body a blob, the keys drawn by the inserts, the tables' indexes) and
# their commit, and the duplicate test asked before them.
sum_rows() { awk -v d="$(primitive "$1")" -v r="$(primitive "$2")" -v t="$(primitive "$3")" \
  -v e="$(primitive "$4")" 'BEGIN { printf "%.3f", d + r + t + e }'; }
floor_rows[embedded]=$(sum_rows BM_CounterDrawEmbedded BM_MessageRowsEmbedded \
  BM_DuplicateTestEmbedded BM_EmlWrittenAndSynced/26)
floor_rows[server]=$(sum_rows BM_CounterDrawServer BM_MessageRowsServer BM_DuplicateTestServer \
  BM_EmlWrittenAndSynced/26)
floor_rows["small, embedded"]=$(sum_rows BM_CounterDrawEmbedded BM_MessageRowsEmbedded \
  BM_DuplicateTestEmbedded BM_EmlWrittenAndSynced/4)
floor_rows["small, server"]=$(sum_rows BM_CounterDrawServer BM_MessageRowsServer \
  BM_DuplicateTestServer BM_EmlWrittenAndSynced/4)
floor_rows["embedded, pool off"]=${floor_rows[embedded]}
floor_rows["small, embedded, no index"]=${floor_rows["small, embedded"]}
floor_rows["small, server, no index"]=${floor_rows["small, server"]}
echo "  floor with the message's rows: ${floor_rows[embedded]} ms embedded," \
  "${floor_rows[server]} ms through the server"
echo "  (small messages: ${floor_rows["small, embedded"]} and ${floor_rows["small, server"]} ms)"
fi

ratio() { awk -v a="${seconds[$1]}" -v b="${seconds[$2]}" 'BEGIN { printf "%.2f", a / b }'; }
echo
printf '%-32s %6s %9s %9s %10s %11s %s\n' case msgs seconds ms/msg "peak KB" "faults/msg" ratio
for name in "${order[@]}"; do
  case $name in
    "embedded, pool off" | embedded | server) note="$(ratio "$name" getmail6) of getmail6" ;;
    "small, embedded, estrai") note="$(ratio "$name" "small, embedded") of small without" ;;
    "small, "*) note="$(ratio "$name" "getmail6, small") of getmail6" ;;
    distant) note="$(ratio distant "getmail6, distant") of getmail6 through the relay" ;;
    "kept $kept_count: first run, salta") note="$(ratio "$name" "kept $kept_count: first run, riscarica") of riscarica's first run" ;;
    "kept $kept_count + 5: "*) note="$(ratio "$name" "getmail6, kept + 5") of getmail6's second run" ;;
    "kept $kept_large + 5: salta") note="$(ratio "$name" "kept $kept_count + 5: salta") of $kept_count kept, $(awk \
      -v a="${seconds[$name]}" -v b="${seconds["kept $kept_count + 5: salta"]}" \
      -v da="${seconds["dovecot alone, $kept_large + 5"]}" -v db="${seconds["dovecot alone, $kept_count + 5"]}" \
      'BEGIN { printf "%.2f", (a - da) / (b - db) }') with Dovecot's own answers taken off" ;;
    "dovecot alone, "*) note="a bare client's log-in and listings (median of 5)" ;;
    imap) note="$(ratio imap embedded) of POP3 (embedded)" ;;
    "imap, distant") note="$(ratio "imap, distant" distant) of POP3 through the relay" ;;
    "distant db: $db_delay_ms ms") note="$trips_time database round trips a message from the time, $trips_turns from the client's turns" ;;
    "log: empty" | getmail6*) note="" ;;
    log:*) note="$(ratio "$name" "log: empty") of the empty log" ;;
    *) note="" ;;
  esac
  per=$(awk -v s="${seconds[$name]}" -v n="${messages[$name]}" \
    'BEGIN { if (n > 0) printf "%.1f", 1000 * s / n }')
  fpm=$(awk -v f="${faults[$name]:-}" -v n="${messages[$name]}" \
    'BEGIN { if (n > 0 && f != "") printf "%.0f", f / n }')
  [ -z "${floor[$name]:-}" ] ||
    note="$note, $(awk -v p="$per" -v f="${floor[$name]}" 'BEGIN { printf "%.2f", p / f }') x its floor"
  [ -z "${floor_rows[$name]:-}" ] ||
    note="$note, $(awk -v p="$per" -v f="${floor_rows[$name]}" 'BEGIN { printf "%.2f", p / f }') x its floor with the message's rows"
  if [ -n "${startup_of[$name]:-}" ] && [ -n "${floor[$name]:-}" ]; then
    # The floor is a message's: the run's start-up and log-in (a run without mail) taken off.
    note="$note; start-up ${startup_of[$name]} s, taken off: $(awk -v s="${seconds[$name]}" \
      -v u="${startup_of[$name]}" -v n="${messages[$name]}" -v f="${floor[$name]}" \
      -v r="${floor_rows[$name]}" 'BEGIN { m = 1000 * (s - u) / n
        printf "%.1f ms a message, %.2f x its floor, %.2f x with the rows", m, m / f, m / r }')"
  fi
  [ -z "${runs_of[$name]:-}" ] || note="$note (median of ${runs_of[$name]%, } s)"
  printf '%-32s %6s %9s %9s %10s %11s %s\n' "$name" "${messages[$name]}" "${seconds[$name]}" \
    "$per" "${memory[$name]}" "$fpm" "$note"
done
# getmail6 forks a child for every message it delivers: its page faults (copies on write of a
# 25 MB Python process) are most of its time where a fault is dear, as in some virtual machines.
eval "$(/usr/bin/python3 bench/import/page_fault_cost.py)"
echo
echo "A page fault costs ${FAULT_FIRST_TOUCH_US} us here (a page's first write) and" \
  "${FAULT_AFTER_FORK_US} us (a write after a fork)."
for name in "getmail6, small" getmail6; do
  [ -n "${cpu[$name]:-}" ] || continue
  awk -v n="${messages[$name]}" -v s="${seconds[$name]}" -v c="${cpu[$name]}" \
    -v f="${faults[$name]}" -v cost="$FAULT_AFTER_FORK_US" -v name="$name" 'BEGIN {
      printf "%s: %.1f ms a message, %.1f ms of it CPU; its %.0f page faults a message take" \
        " about %.1f ms of that at the cost above\n", name, 1000 * s / n, 1000 * c / n, f / n,
        f / n * cost / 1000 }'
done
echo
echo "Targets: embedded <= 0.6, server <= 0.7, distant <= 0.4 of getmail6; small messages"
echo "embedded <= 0.5 and server <= 0.8 of getmail6, with and without the index, each within"
echo "1.3 x its floor with the message's rows (the first floor writes 8 synchronous pages where a"
echo "message must write 19: see bench/import/README.md), and no dearer"
echo "with PostaCertificata=estrai; IMAP <= 1.0 of POP3; the distant database <= 12 round trips"
echo "a message (from the time and from the client's turns)"
echo "(on loopback and through the relay); $log_rows rows with the"
echo "index <= 1.3 of the empty log; peak memory below $((3 * largest / 1024 + 50 * 1024)) KB (3 x largest"
echo "message + 50 MB) and the same after $((small_count / 5)) and $small_count small messages."
