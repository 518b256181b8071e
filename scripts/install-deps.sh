#!/usr/bin/env bash
# Installs the Debian packages that building, testing and the demo need. Idempotent: it asks
# apt only when a package is missing, and then runs 'apt-get update' once.
#
# Installing dovecot-core or firebird3.0-server would start the system's Dovecot or Firebird
# service, and enable it for every later boot. The tests never use those (they start private
# servers of their own), and a machine that did not run them before must not run them after:
# - for the duration of the install a /usr/sbin/policy-rc.d that refuses every start is in place
#   (invoke-rc.d and deb-systemd-invoke ask it before starting a service); a policy file that
#   was there before is put back afterwards;
# - the unit files enabled before the install are recorded, and every unit the install enabled
#   besides them is disabled again (scripts/service-enablement.sh).
# Services that were already running or enabled are not touched.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

PACKAGES=(
  build-essential cmake pkg-config git
  libgtest-dev libgmock-dev libbenchmark-dev
  libfbclient2 firebird-dev firebird3.0-server-core firebird3.0-server firebird3.0-utils
  libgmime-3.0-dev libssl-dev openssl libcurl4-gnutls-dev
  qt6-base-dev libgl-dev libxcb1-dev
  libetpan-dev
  dovecot-core dovecot-pop3d dovecot-imapd
  getmail6 python3
  xvfb xauth fonts-liberation
  procps iproute2 time
  systemd
  clang-format shellcheck
)

missing=()
for package in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "ok installed"; then
    missing+=("$package")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: every package is installed"
  exit 0
fi

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"

policy=/usr/sbin/policy-rc.d
saved_policy=""
policy_replaced=""
put_back_policy() {
  [ -n "$policy_replaced" ] || return 0
  $SUDO rm -f "$policy"
  if [ -n "$saved_policy" ]; then $SUDO mv "$saved_policy" "$policy"; fi
}
refuse_service_starts() {
  # A saved policy left by an interrupted install is the machine's own: keep that one.
  if [ -e "$policy.velarin-saved" ]; then
    saved_policy="$policy.velarin-saved"
  elif [ -e "$policy" ] || [ -L "$policy" ]; then
    saved_policy="$policy.velarin-saved"
    $SUDO mv "$policy" "$saved_policy"
  fi
  policy_replaced=1
  printf '#!/bin/sh\n# install-deps.sh: no service starts while packages are installed.\nexit 101\n' |
    $SUDO tee "$policy" >/dev/null
  $SUDO chmod 755 "$policy"
}

enablement=""
put_back_enablement() {
  if [ -n "$enablement" ]; then
    $SUDO "$here/service-enablement.sh" restore "$enablement" || status=1
    rm -f "$enablement"
  fi
}
# Also when apt fails half-way: what it enabled until then is disabled again.
status=0
finish() {
  put_back_enablement
  put_back_policy
  exit $status
}
install_packages() {
  # The server package would ask for a SYSDBA password; it generates one when not asked.
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends "$@"
}

echo "install-deps: installing ${missing[*]}"
$SUDO apt-get update -q
trap 'status=$?; finish' EXIT
trap 'exit 130' INT TERM
refuse_service_starts
# systemctl reads which units are enabled: on a machine without it, systemd comes first (the
# units it enables itself are the init system's own, not a service of the packages below).
if ! command -v systemctl >/dev/null; then install_packages systemd; fi
enablement=$(mktemp)
"$here/service-enablement.sh" record "$enablement"
install_packages "${missing[@]}"
