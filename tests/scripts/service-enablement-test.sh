#!/usr/bin/env bash
# scripts/service-enablement.sh on a systemd tree of its own (systemctl --root): units that the
# "install" below enables as a package's maintainer script would (Dovecot and Firebird stand-ins)
# end disabled when they were disabled or absent before, and a unit enabled before stays so.
# Only files under a temporary folder change; no systemd runs.
#
# Usage: service-enablement-test.sh PATH/TO/service-enablement.sh
set -euo pipefail
script=${1:?the script under test}

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
units=$root/usr/lib/systemd/system
mkdir -p "$units" "$root/etc/systemd/system"

# A unit file that is enabled into multi-user.target (or sockets.target for a socket).
make_unit() {
  local name=$1 target=multi-user.target
  [[ $name == *.socket ]] && target=sockets.target
  {
    printf '[Unit]\nDescription=%s\n' "$name"
    [[ $name == *.service ]] && printf '[Service]\nExecStart=/bin/true\n'
    [[ $name == *.socket ]] && printf '[Socket]\nListenStream=127.0.0.1:11000\n'
    printf '[Install]\nWantedBy=%s\n' "$target"
  } >"$units/$name"
}
ctl() { systemctl --root="$root" --quiet "$@"; }
state() { systemctl --root="$root" is-enabled "$1" 2>/dev/null || true; }

# Before: one service enabled, one present but disabled, the rest not installed yet.
make_unit fake-kept.service
make_unit fake-mail.service
ctl enable fake-kept.service
record=$root/record
"$script" --root="$root" record "$record"

# The install: new units enabled, the disabled one enabled, the enabled one enabled again.
make_unit fake-db.service
make_unit fake-mail.socket
ctl enable fake-db.service fake-mail.socket fake-mail.service fake-kept.service
for unit in fake-db.service fake-mail.socket fake-mail.service; do
  [ "$(state "$unit")" = enabled ] || { echo "the fixture did not enable $unit" >&2; exit 1; }
done

"$script" --root="$root" restore "$record"

failures=0
expect() {
  local unit=$1 wanted=$2 actual
  actual=$(state "$unit")
  if [ "$actual" = "$wanted" ]; then
    echo "ok: $unit $actual"
  else
    echo "FAIL: $unit is $actual, expected $wanted" >&2
    failures=$((failures + 1))
  fi
}
expect fake-mail.service disabled  # disabled before
expect fake-db.service disabled    # absent before
expect fake-mail.socket disabled   # absent before, another kind of unit
expect fake-kept.service enabled   # enabled before
# Nothing enabled is left behind by a disabled unit.
if [ -n "$(find "$root/etc/systemd/system" -name 'fake-db*' -o -name 'fake-mail*')" ]; then
  echo "FAIL: links left: $(find "$root/etc/systemd/system" -name 'fake-*')" >&2
  failures=$((failures + 1))
fi

# A second restore changes nothing; a missing record is an error, not "everything is new".
"$script" --root="$root" restore "$record"
expect fake-kept.service enabled
if "$script" --root="$root" restore "$root/missing" 2>/dev/null; then
  echo "FAIL: restore without a record succeeded" >&2
  failures=$((failures + 1))
fi
expect fake-kept.service enabled

exit $((failures > 0))
