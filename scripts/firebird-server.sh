#!/usr/bin/env bash
# A private Firebird server on a free loopback port, for the demo, the benchmark and manual
# tests. Everything lives in one folder: firebird.conf (from scripts/firebird.conf.in), its own
# security database with SYSDBA and a random password, its own lock folder, the pid and the
# output. It runs as the user who starts it. The system's Firebird server, its security database
# and /etc/firebird/3.0/SYSDBA.password are never touched.
#
#   firebird-server.sh start [DIR]          start (DIR: a new temporary folder when omitted) and
#                                           print lines for eval: FIREBIRD_DIR=, FIREBIRD_PORT=,
#                                           FIREBIRD_PID=, FIREBIRD_USER=, FIREBIRD_PASSWORD=;
#                                           FIREBIRD_PORT in the environment asks for a port
#   firebird-server.sh stop DIR [--remove]  stop it (and remove the folder)
#
# Clients reach it as "localhost/<port>:<path of the database file>".
set -euo pipefail
shopt -u patsub_replacement 2>/dev/null || true

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
template="$here/firebird.conf.in"
server=/usr/sbin/firebird

die() {
  echo "firebird-server.sh: $*" >&2
  exit 1
}

# The package's library folder: plugins, intl, firebird.msg, plugins.conf.
firebird_root() {
  local candidate
  for candidate in /usr/lib/*/firebird/3.0 /usr/lib/firebird/3.0; do
    if [[ -f $candidate/plugins/libEngine12.so && -f $candidate/firebird.msg ]]; then
      echo "$candidate"
      return
    fi
  done
  die "Firebird 3 is not installed (packages firebird3.0-server-core and firebird3.0-server)"
}

port_in_use() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

pick_port() {
  local port
  for _ in $(seq 1 50); do
    port=$((20000 + RANDOM % 40000))
    port_in_use "$port" || {
      echo "$port"
      return
    }
  done
  die "no free port found"
}

# True when the process pid listens on the port (ss shows the owner of our own sockets).
listens() {
  local pid=$1 port=$2
  if command -v ss >/dev/null; then
    ss -Hltnp "sport = :$port" 2>/dev/null | grep -q "pid=$pid,"
  else
    port_in_use "$port" && kill -0 "$pid" 2>/dev/null
  fi
}

# True when pid is the server of this folder (not a process that took a stale pid's number).
ours() {
  local pid=$1 dir=$2
  [[ -n $pid && -r /proc/$pid/environ ]] || return 1
  tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -Fqx "FIREBIRD=$dir"
}

server_pid() { cat "$1/firebird.pid" 2>/dev/null || true; }

write_config() {
  local dir=$1 port=$2 conf
  conf=$(<"$template")
  conf=${conf//@DIR@/$dir}
  conf=${conf//@PORT@/$port}
  printf '%s\n' "$conf" >"$dir/firebird.conf"
}

# The security database with SYSDBA, made embedded with the folder's own configuration.
make_security_database() {
  local dir=$1 password=$2
  rm -f "$dir/security.fdb"
  printf "CREATE DATABASE '%s';\nCREATE USER SYSDBA PASSWORD '%s';\n" "$dir/security.fdb" "$password" |
    FIREBIRD=$dir FIREBIRD_LOCK=$dir/lock isql-fb -b -q -user SYSDBA >>"$dir/firebird.out" 2>&1 ||
    die "cannot create the security database (see $dir/firebird.out)"
}

cmd_start() {
  local dir=${1:-} root entry
  [[ -f $template ]] || die "missing $template"
  [[ -x $server ]] || die "$server is missing (package firebird3.0-server)"
  command -v isql-fb >/dev/null || die "isql-fb is missing (package firebird3.0-utils)"
  root=$(firebird_root)
  if [[ -z $dir ]]; then
    dir=$(mktemp -d "${TMPDIR:-/tmp}/velarin-firebird.XXXXXX")
  fi
  mkdir -p "$dir"
  dir=$(cd "$dir" && pwd)
  if ours "$(server_pid "$dir")" "$dir"; then
    die "a server is already running in $dir"
  fi
  chmod 700 "$dir"
  mkdir -p "$dir/lock"
  for entry in plugins intl firebird.msg plugins.conf; do
    ln -sfn "$root/$entry" "$dir/$entry"
  done
  echo "# No aliases: clients name databases by their path." >"$dir/databases.conf"

  local password attempt port pid
  password=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
  for attempt in 1 2 3; do
    port=${FIREBIRD_PORT:-$(pick_port)}
    write_config "$dir" "$port"
    make_security_database "$dir" "$password"
    FIREBIRD=$dir FIREBIRD_LOCK=$dir/lock "$server" </dev/null >>"$dir/firebird.out" 2>&1 &
    pid=$!
    echo "$pid" >"$dir/firebird.pid"
    for _ in $(seq 1 100); do
      kill -0 "$pid" 2>/dev/null || break
      if listens "$pid" "$port"; then
        printf 'FIREBIRD_DIR=%q\nFIREBIRD_PORT=%s\nFIREBIRD_PID=%s\nFIREBIRD_USER=SYSDBA\nFIREBIRD_PASSWORD=%s\n' \
          "$dir" "$port" "$pid" "$password"
        return 0
      fi
      sleep 0.1
    done
    cmd_stop "$dir" >/dev/null 2>&1 || true
    [[ -z ${FIREBIRD_PORT:-} ]] || break
    echo "firebird-server.sh: attempt $attempt on port $port failed, retrying" >&2
  done
  cat "$dir/firebird.out" >&2 2>/dev/null || true
  die "the Firebird server did not start (folder $dir)"
}

cmd_stop() {
  local dir=${1:?folder} pid
  [[ -d $dir ]] || die "no folder $dir"
  dir=$(cd "$dir" && pwd)
  pid=$(server_pid "$dir")
  if ours "$pid" "$dir"; then
    kill "$pid" 2>/dev/null || true
    for _ in $(seq 1 150); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    if kill -0 "$pid" 2>/dev/null; then kill -KILL "$pid" 2>/dev/null || true; fi
  fi
  rm -f "$dir/firebird.pid"
  if [[ ${2:-} == --remove ]]; then
    [[ -f $dir/firebird.conf ]] || die "$dir is not a server folder: not removed"
    rm -rf -- "$dir"
  fi
}

command=${1:-}
shift || true
case $command in
  start) cmd_start "$@" ;;
  stop) cmd_stop "$@" ;;
  *) die "usage: firebird-server.sh start [DIR] | stop DIR [--remove]" ;;
esac
