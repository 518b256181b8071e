#!/usr/bin/env bash
# Installs the Debian packages that building, testing and the demo need. Idempotent: it asks
# apt only when a package is missing, and then runs 'apt-get update' once.
set -euo pipefail

PACKAGES=(
  build-essential cmake pkg-config git
  libgtest-dev libgmock-dev libbenchmark-dev
  libfbclient2 firebird-dev firebird3.0-server-core firebird3.0-server firebird3.0-utils
  libgmime-3.0-dev
  qt6-base-dev libgl-dev
  dovecot-core dovecot-pop3d
  getmail6
  xvfb xauth fonts-liberation
  procps iproute2 time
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
echo "install-deps: installing ${missing[*]}"
$SUDO apt-get update -q
# The server package would ask for a SYSDBA password; it generates one when not asked.
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
