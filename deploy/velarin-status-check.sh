#!/usr/bin/env bash
# Checks the status file of a Velarin installation (FileStato) where no Prometheus watches it:
# a systemd timer runs this, and a failure starts what the check unit names in OnFailure= (a
# mail to the administrator, for instance).
#
#   velarin-status-check.sh FILE [MINUTES]
#
# Exit status: 0 when the last import that ended well ended at most MINUTES
# ago (default 60); 1 when it is older, or no run has ended well yet, with a line on standard
# error that tells since when, the failed runs in a row and the last outcome; 2 when FILE cannot
# be read or holds no such time.
set -euo pipefail

usage() {
  echo "usage: $0 FILE [MINUTES]" >&2
  exit 2
}
if [ $# -lt 1 ] || [ $# -gt 2 ]; then usage; fi
file=$1
minutes=${2:-60}
[[ $minutes =~ ^[0-9]+$ ]] || usage

if [ ! -r "$file" ] || [ -d "$file" ]; then
  echo "velarin-status-check: cannot read $file" >&2
  exit 2
fi

# The values are the last field of their sample lines; the outcome is the "testo" label of
# velarin_last_run_info, with the text format's escapes undone.
mapfile -t summary < <(awk '
  function unescape(s,   out, i, c) {
    out = ""
    for (i = 1; i <= length(s); i++) {
      c = substr(s, i, 1)
      if (c == "\\" && i < length(s)) {
        c = substr(s, ++i, 1)
        if (c == "n") c = " "
      }
      out = out c
    }
    return out
  }
  /^velarin_last_success_timestamp_seconds[{ ]/ { success = $NF }
  /^velarin_failed_runs_in_a_row[{ ]/ { failures = $NF }
  /^velarin_last_run_info[{ ]/ {
    if (match($0, /testo="([^"\\]|\\.)*"/)) outcome = unescape(substr($0, RSTART + 7, RLENGTH - 8))
  }
  END { printf "%s\n%s\n%s\n", success, failures, outcome }
' "$file")
success=${summary[0]-}
failures=${summary[1]-}
outcome=${summary[2]-}

if ! [[ $success =~ ^[0-9]+(\.[0-9]+)?$ ]]; then
  echo "velarin-status-check: $file holds no time of a last successful run" >&2
  exit 2
fi
success=${success%%.*}
now=$(date +%s)
age=$((now - success))
[ "$success" -gt 0 ] && [ "$age" -le $((minutes * 60)) ] && exit 0

if [ "$success" -eq 0 ]; then
  since="no run has ended well yet"
else
  since="no run has ended well for $((age / 60)) minutes, since $(date -d "@$success" '+%F %T')"
fi
echo "velarin-status-check: $file: $since; failed runs in a row: ${failures:-?}; last outcome: ${outcome:-?}" >&2
exit 1
