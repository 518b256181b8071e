#!/usr/bin/env bash
# Starts or stops Debian's Firebird server on loopback (RemoteBindAddress = localhost) for the
# tests of the server path. The SYSDBA password is the one the package generated, in
# /etc/firebird/3.0/SYSDBA.password.
set -euo pipefail

INIT=/etc/init.d/firebird3.0
PORT=3050

listening() { (exec 3<>/dev/tcp/127.0.0.1/$PORT) 2>/dev/null; }

case "${1:-}" in
  start)
    if listening; then
      echo "firebird-server: already listening on 127.0.0.1:$PORT"
      exit 0
    fi
    if [ -x "$INIT" ]; then
      "$INIT" start >/dev/null
    else
      su -s /bin/sh firebird -c "/usr/sbin/fbguard -daemon -forever"
    fi
    for _ in $(seq 1 100); do
      if listening; then
        echo "firebird-server: listening on 127.0.0.1:$PORT"
        exit 0
      fi
      sleep 0.1
    done
    echo "firebird-server: the server did not start" >&2
    exit 1
    ;;
  stop)
    if [ -x "$INIT" ]; then "$INIT" stop >/dev/null || true; else pkill -x fbguard || true; fi
    ;;
  *)
    echo "usage: $0 start|stop" >&2
    exit 2
    ;;
esac
