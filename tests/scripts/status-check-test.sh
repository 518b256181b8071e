#!/usr/bin/env bash
# deploy/velarin-status-check.sh against status files in the program's format: a recent
# success, an old one, none yet, and files that cannot tell; the exit status and what the
# failure line says.
#
# Usage: status-check-test.sh PATH/TO/velarin-status-check.sh
set -euo pipefail
check=${1:?the script under test}

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
now=$(date +%s)

# A status file as the program writes it (the parts the check reads), the last success
# SECONDS_AGO seconds ago (or "never"), with FAILURES failed runs in a row.
status_file() {
  local name=$1 seconds_ago=$2 failures=$3 success=0
  [ "$seconds_ago" = never ] || success="$((now - seconds_ago)).250"
  local labels='utente="1",ditta="Rossi \"& C.\" \\ sede"'
  cat >"$dir/$name" <<END
# HELP velarin_last_run_timestamp_seconds When the last run of the mail import ended, in Unix time.
# TYPE velarin_last_run_timestamp_seconds gauge
velarin_last_run_timestamp_seconds{$labels} $now.500
# HELP velarin_last_success_timestamp_seconds When the last run that ended well (import or check) ended, in Unix time; 0 before the first.
# TYPE velarin_last_success_timestamp_seconds gauge
velarin_last_success_timestamp_seconds{$labels} $success
# TYPE velarin_last_run_info gauge
velarin_last_run_info{$labels,testo="Attenzione: \"posta\" C:\\\\dati\\nseconda"} 1
# TYPE velarin_failed_runs_in_a_row gauge
velarin_failed_runs_in_a_row{$labels} $failures
END
}

status_file recent 300 0
status_file old 3900 13
status_file never never 4
printf 'velarin_failed_runs_in_a_row 1\n' >"$dir/no-success"
printf 'velarin_last_success_timestamp_seconds{d="1"} soon\n' >"$dir/not-a-time"
mkdir "$dir/a-folder"

failures=0
# expect STATUS ERROR-TEXT ARGUMENTS...: the exit status, and a text the error output contains
# ("" for no output at all).
expect() {
  local wanted=$1 text=$2 status=0 error
  shift 2
  error=$("$check" "$@" 2>&1 >/dev/null) || status=$?
  if [ "$status" -ne "$wanted" ]; then
    echo "FAIL: $* exited $status, expected $wanted: $error" >&2
    failures=$((failures + 1))
  elif { [ -z "$text" ] && [ -n "$error" ]; } || [[ $error != *"$text"* ]]; then
    echo "FAIL: $*: '$error' instead of '$text'" >&2
    failures=$((failures + 1))
  else
    echo "ok: $* -> $status"
  fi
}

expect 0 "" "$dir/recent"
expect 0 "" "$dir/recent" 6
expect 1 "for 5 minutes" "$dir/recent" 4
expect 1 "no run has ended well for 65 minutes, since $(date -d "@$((now - 3900))" '+%F %T')" "$dir/old"
expect 1 "failed runs in a row: 13; last outcome: Attenzione: \"posta\" C:\\dati seconda" "$dir/old"
expect 0 "" "$dir/old" 70
expect 1 "no run has ended well yet; failed runs in a row: 4" "$dir/never" 100000
expect 2 "cannot read $dir/missing" "$dir/missing"
expect 2 "cannot read" "$dir/a-folder"
expect 2 "holds no time of a last successful run" "$dir/no-success"
expect 2 "holds no time of a last successful run" "$dir/not-a-time"
expect 2 "usage" "$dir/recent" an-hour
expect 2 "usage"

exit $((failures > 0))
