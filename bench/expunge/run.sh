#!/usr/bin/env bash
# What removing imported messages costs on an IMAP server: one UID EXPUNGE per message against
# one per batch of 50, with and without a UID COPY first (a move on a server without MOVE), on a
# private Courier-IMAP and on the project's private Dovecot, both on loopback.
#
#   bench/expunge/run.sh [N...]          the table for N messages (default: 20 and 200)
#   bench/expunge/run.sh serve [FILE...] only the private Courier-IMAP, with the messages FILE...
#                                        in the user's INBOX: prints where it listens, and runs
#                                        until interrupted
#
# Needs root (Courier runs in a private mount namespace) and Courier's base packages, which are
# no dependency of the project: `apt-get install --no-install-recommends courier-base`. Without
# them it exits with 2. The IMAP server itself (package courier-imap) cannot be installed beside
# dovecot-imapd (both provide imap-server: installing one removes the other), so its package is
# only unpacked into the run's folder: COURIER_IMAP_DEB names the .deb, otherwise the run fetches
# it with `apt-get download courier-imap`. Where courier-imap is installed, that one is used.
#
# Courier's pieces are run by hand, never its packaged services: couriertcpd starts imaplogin and
# imapd for each connection, with the environment of the package's /etc/courier/imapd, and
# authdaemond checks the log-in against a userdb of one user. Those programs read their
# configuration and their socket at fixed places (/etc/courier, /run/courier/authdaemon): they
# run in a mount namespace of their own where the instance's folders are mounted over those two,
# so the machine's own files are neither read nor written and a packaged Courier, if one runs,
# is left alone.
set -euo pipefail
cd "$(dirname "$0")/../.."

courier_user=mario
courier_password=segreta

# In the private mount namespace (started by courier_start): the instance's folders over the
# fixed places, the user database built, then authdaemond and couriertcpd until TERM.
if [ "${1:-}" = courier-namespace ]; then
  dir=$2 port=$3 root=$4
  mount --bind "$dir/etc" /etc/courier
  # Without the package's runtime folder, an empty /run of this namespace's own holds ours.
  if [ ! -d /run/courier/authdaemon ]; then
    mount -t tmpfs -o mode=755 tmpfs /run
    mkdir -p /run/courier/authdaemon
  fi
  mount --bind "$dir/authdaemon" /run/courier/authdaemon
  makeuserdb
  /usr/lib/courier/courier-authlib/authdaemond 2>>"$dir/authdaemond.log" &
  auth_pid=$!
  # The package's settings, as its own start script gives them to couriertcpd.
  set -a
  # shellcheck disable=SC1091
  . /etc/courier/imapd
  set +a
  /usr/sbin/couriertcpd -address=127.0.0.1 -maxprocs=20 -nodnslookup -noidentlookup \
    -stderr="$dir/imapd.log" "$port" "$root/usr/lib/courier/courier/imaplogin" \
    "$root/usr/bin/imapd" Maildir &
  tcp_pid=$!
  trap 'kill "$tcp_pid" "$auth_pid" 2>/dev/null || true' TERM INT
  wait "$tcp_pid" || true
  kill "$auth_pid" 2>/dev/null || true
  wait || true
  exit 0
fi

missing=""
for program in /usr/sbin/couriertcpd /usr/lib/courier/courier-authlib/authdaemond \
  /usr/sbin/makeuserdb /usr/bin/maildirmake.courier /usr/bin/openssl; do
  [ -x "$program" ] || missing+=" $program"
done
if [ -n "$missing" ]; then
  echo "run.sh: Courier's base packages are not installed (missing:$missing)." >&2
  echo "Install them with: apt-get install --no-install-recommends courier-base" >&2
  exit 2
fi
if [ "$(id -u)" != 0 ] || ! unshare --mount --propagation private true 2>/dev/null; then
  echo "run.sh: Courier runs in a private mount namespace: run this as root" >&2
  exit 2
fi
command -v python3 >/dev/null || { echo "run.sh: python3 is needed" >&2; exit 2; }

work=$(mktemp -d /tmp/velarin-expunge.XXXXXX)
chmod 755 "$work"
courier_pid="" DOVECOT_DIR="" courier_root="" courier_version=""
cleanup() {
  if [ -n "$courier_pid" ]; then
    kill "$courier_pid" 2>/dev/null || true
    wait "$courier_pid" 2>/dev/null || true
  fi
  [ -z "$DOVECOT_DIR" ] || scripts/dovecot.sh stop "$DOVECOT_DIR" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# greets PORT: true when an IMAP server answers there.
greets() {
  local reply
  reply=$(timeout 3 bash -c "exec 3<>/dev/tcp/127.0.0.1/$1 && head -c 4 <&3" 2>/dev/null) ||
    return 1
  [ "$reply" = "* OK" ]
}
port_in_use() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

# courier_imap DIR: courier_root and courier_version of the IMAP server: the installed package, or
# the package unpacked into DIR.
courier_imap() {
  local deb=${COURIER_IMAP_DEB:-}
  if [ "$(dpkg-query -W -f '${Status}' courier-imap 2>/dev/null)" = "install ok installed" ]; then
    courier_root=/
    courier_version=$(dpkg-query -W -f '${Version}' courier-imap)
    return
  fi
  if [ -z "$deb" ]; then
    # apt's download user cannot write into the run's private folder: a folder of its own.
    mkdir -p "$1/download"
    chmod 777 "$1/download"
    (cd "$1/download" && apt-get download courier-imap >"$1/download.log" 2>&1) || {
      cat "$1/download.log" >&2
      echo "run.sh: courier-imap could not be downloaded; give its .deb in COURIER_IMAP_DEB" >&2
      exit 2
    }
    deb=$(echo "$1"/download/courier-imap_*.deb)
  fi
  courier_root=$1/root
  dpkg-deb -x "$deb" "$courier_root"
  courier_version=$(dpkg-deb -f "$deb" Version)
}

# courier_start: the instance in $work/courier (configuration, authdaemon socket, the user's
# home and Maildir, owned by the package's "courier" account) on a free loopback port.
courier_start() {
  local dir=$work/courier home hash
  home=$dir/home/$courier_user
  mkdir -p "$dir/authdaemon" "$home"
  courier_imap "$dir"
  cp -a /etc/courier "$dir/etc"
  cp "$courier_root/etc/courier/imapd" "$dir/etc/imapd"
  sed -i -e 's|^authmodulelist=.*|authmodulelist="authuserdb"|' \
    -e "s|^authdaemonvar=.*|authdaemonvar=/run/courier/authdaemon|" "$dir/etc/authdaemonrc"
  hash=$(openssl passwd -6 "$courier_password")
  rm -rf "$dir/etc/userdb" "$dir/etc/userdb.dat" "$dir/etc/userdbshadow.dat"
  printf '%s\tuid=%s|gid=%s|home=%s|systempw=%s\n' "$courier_user" "$(id -u courier)" \
    "$(id -g courier)" "$home" "$hash" >"$dir/etc/userdb"
  chmod 600 "$dir/etc/userdb"
  maildirmake.courier "$home/Maildir"
  chown -R courier:courier "$home" "$dir/authdaemon"

  local attempt
  for attempt in 1 2 3; do
    COURIER_PORT=$((20000 + RANDOM % 40000))
    port_in_use "$COURIER_PORT" && continue
    # A session of its own: couriertcpd, when stopped, signals its whole process group.
    setsid unshare --mount --propagation private "$0" courier-namespace "$dir" "$COURIER_PORT" \
      "$courier_root" >>"$dir/namespace.log" 2>&1 &
    courier_pid=$!
    for _ in $(seq 1 50); do
      greets "$COURIER_PORT" && return 0
      kill -0 "$courier_pid" 2>/dev/null || break
      sleep 0.1
    done
    kill "$courier_pid" 2>/dev/null || true
    wait "$courier_pid" 2>/dev/null || true
    courier_pid=""
    echo "run.sh: Courier did not start on port $COURIER_PORT (attempt $attempt)" >&2
  done
  cat "$dir"/*.log >&2 2>/dev/null || true
  echo "run.sh: Courier-IMAP did not start" >&2
  exit 1
}

# courier_deliver FILE...: the messages into the user's INBOX, as a delivery agent would.
courier_deliver() {
  local maildir=$work/courier/home/$courier_user/Maildir file name n=0
  for file in "$@"; do
    n=$((n + 1))
    name="$(date +%s).M${n}P$$.velarin"
    cp -- "$file" "$maildir/tmp/$name"
    chown courier:courier "$maildir/tmp/$name"
    mv -- "$maildir/tmp/$name" "$maildir/new/$name"
  done
}

if [ "${1:-}" = serve ]; then
  shift
  courier_start
  courier_deliver "$@"
  cat <<EOF
Courier-IMAP on loopback, plain text log-in (no TLS):
  host 127.0.0.1  port $COURIER_PORT  user $courier_user  password $courier_password
  personal folders live under "INBOX." (for instance INBOX.Importati)
  Maildir: $work/courier/home/$courier_user/Maildir ($# messages delivered)
COURIER_PORT=$COURIER_PORT
Interrupt (Ctrl-C) to stop it and remove $work.
EOF
  wait "$courier_pid" || true
  exit 0
fi

counts=("$@")
[ ${#counts[@]} -gt 0 ] || counts=(20 200)
for count in "${counts[@]}"; do
  [[ $count =~ ^[1-9][0-9]*$ ]] || { echo "run.sh: not a message count: $count" >&2; exit 1; }
done

courier_start
eval "$(scripts/dovecot.sh start "$work/dovecot" | grep '^DOVECOT_')"
echo "$courier_password" | scripts/dovecot.sh adduser "$DOVECOT_DIR" "$courier_user"

client() {
  python3 bench/expunge/expunge.py --server "$1" --port "$2" --user "$courier_user" \
    --password "$courier_password" "${counts[@]}"
}
echo "Courier-IMAP $courier_version on port $COURIER_PORT," \
  "Dovecot $(dovecot --version | cut -d' ' -f1) on port $DOVECOT_IMAP_PORT;" \
  "messages: ${counts[*]}"
{
  client courier "$COURIER_PORT"
  client dovecot "$DOVECOT_IMAP_PORT"
} | tee "$work/results"
echo
{
  printf 'server\tN\tmode\tseconds\tms/message\n'
  cat "$work/results"
} | column -t -s $'\t'
