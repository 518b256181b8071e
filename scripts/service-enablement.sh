#!/usr/bin/env bash
# Keeps a package install from enabling services: the maintainer scripts of dovecot-core,
# firebird3.0-server and others enable their units, so the machine would start them at its next
# boot although they were never wanted there.
#
#   service-enablement.sh [--root=DIR] record FILE    the unit files enabled now, into FILE
#   service-enablement.sh [--root=DIR] restore FILE   disables every unit file enabled now that
#                                                     FILE does not name
#
# A unit that was disabled, or absent, before the install is thus not enabled after it; one that
# was enabled stays so. Nothing is started or stopped. systemctl reads and changes the
# enablement links without a running systemd, so this works in containers and chroots too;
# --root=DIR works on the systemd tree under DIR instead of the machine's (the tests use it).
set -euo pipefail

usage() {
  echo "usage: $0 [--root=DIR] record|restore FILE" >&2
  exit 2
}

systemctl_options=(--no-pager --no-legend)
if [[ ${1:-} == --root=* ]]; then
  systemctl_options+=("$1")
  shift
fi
[ $# -eq 2 ] || usage
action=$1
file=$2

if ! command -v systemctl >/dev/null; then
  echo "service-enablement: systemctl is missing (package systemd)" >&2
  exit 1
fi

enabled_units() {
  systemctl "${systemctl_options[@]}" list-unit-files --state=enabled | awk '{ print $1 }' |
    LC_ALL=C sort -u
}

case $action in
  record)
    enabled_units >"$file"
    ;;
  restore)
    [ -r "$file" ] || {
      echo "service-enablement: no record in $file" >&2
      exit 1
    }
    mapfile -t added < <(LC_ALL=C comm -13 "$file" <(enabled_units))
    for unit in "${added[@]}"; do
      echo "service-enablement: $unit was not enabled before the install: disabling it"
      systemctl "${systemctl_options[@]}" --quiet disable "$unit"
    done
    ;;
  *)
    usage
    ;;
esac
