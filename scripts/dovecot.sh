#!/usr/bin/env bash
# A private Dovecot POP3 and IMAP server on free loopback ports, for the demo, the benchmark and
# manual tests. Everything lives in one folder: configuration (from scripts/dovecot.conf.in), users
# file, Maildirs, runtime files and log. The system's own Dovecot, if any, is not touched.
#
#   dovecot.sh start [DIR]          start (DIR: a new temporary folder when omitted) and print
#                                   DOVECOT_DIR=, DOVECOT_PORT= (POP3), DOVECOT_IMAP_PORT=,
#                                   DOVECOT_PID= lines for eval; DOVECOT_PORT in the environment
#                                   asks for a given POP3 port; with DOVECOT_TLS_CERT and
#                                   DOVECOT_TLS_KEY (PEM files) it offers STLS and STARTTLS and
#                                   implicit TLS on further ports, printed as DOVECOT_TLS_PORT=
#                                   (POP3) and DOVECOT_IMAPS_PORT=; DOVECOT_IMAP_CAPABILITY
#                                   replaces the capabilities IMAP announces after the log-in
#                                   (to test a server without MOVE, say "IMAP4rev1 UIDPLUS");
#                                   DOVECOT_NAMESPACE_PREFIX puts the user's folders under that
#                                   prefix (say "INBOX.", as Courier and Cyrus do)
#                                   with DOVECOT_OAUTH2_KEY (an HS256 key, base64) it also takes
#                                   OAuth 2.0 access tokens signed with that key (JSON Web Tokens
#                                   whose "email" is the user), by the mechanisms
#                                   DOVECOT_OAUTH2_MECHANISMS (default "xoauth2 oauthbearer")
#   dovecot.sh stop DIR [--remove]  stop it (and remove the folder)
#   dovecot.sh adduser DIR USER     add a user; the password is read from standard input
#   dovecot.sh deliver DIR USER FILE...   put messages into the user's mailbox, in this order
#                                   (DOVECOT_FOLDER in the environment: into that IMAP folder,
#                                   written in modified UTF-7, instead of INBOX)
#   dovecot.sh count DIR USER [FOLDER]    the number of messages in the user's mailbox (or in
#                                   that IMAP folder)
#
# As root the mail belongs to the "dovecot" user and log-in processes run as "dovenull" (both
# come with the dovecot-core package); otherwise everything runs as the current user.
set -euo pipefail
shopt -u patsub_replacement 2>/dev/null || true

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
template="$here/dovecot.conf.in"

die() {
  echo "dovecot.sh: $*" >&2
  exit 1
}

dovecot_bin() {
  if [[ -x /usr/sbin/dovecot ]]; then echo /usr/sbin/dovecot; else command -v dovecot || die "dovecot is not installed (package dovecot-core)"; fi
}

# Accounts: the owner of the mail and of the internal processes, and the log-in processes' user.
if [[ $(id -u) -eq 0 ]]; then
  internal_user=dovecot
  login_user=dovenull
else
  internal_user=$(id -un)
  login_user=$internal_user
fi
mail_uid() { id -u "$internal_user"; }
mail_gid() { id -g "$internal_user"; }

# True when the port greets with the given start ("+OK" for POP3, "* OK" for IMAP).
greets() {
  local reply
  reply=$(timeout 3 bash -c "exec 3<>/dev/tcp/127.0.0.1/$1 && head -c ${#2} <&3" 2>/dev/null) || return 1
  [[ $reply == "$2" ]]
}

port_in_use() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

pick_port() {
  local port
  for _ in $(seq 1 50); do
    port=$((20000 + RANDOM % 40000))
    port_in_use "$port" || { echo "$port"; return; }
  done
  die "no free port found"
}

write_config() {
  local dir=$1 port=$2 tls_port=$3 imap_port=$4 imaps_port=$5 conf ssl="ssl = no"
  local capability="# imap_capability: Dovecot's own"
  [[ -z ${DOVECOT_IMAP_CAPABILITY:-} ]] || capability="imap_capability = $DOVECOT_IMAP_CAPABILITY"
  local namespace="# namespace: Dovecot's own (no prefix)"
  if [[ -n ${DOVECOT_NAMESPACE_PREFIX:-} ]]; then
    namespace=$(printf 'namespace inbox {\n  inbox = yes\n  prefix = %s\n  separator = .\n}' \
      "$DOVECOT_NAMESPACE_PREFIX")
  fi
  if [[ -n ${DOVECOT_TLS_CERT:-} ]]; then
    ssl=$(printf 'ssl = yes\nssl_cert = <%s\nssl_key = <%s\nssl_min_protocol = TLSv1.2' \
      "$DOVECOT_TLS_CERT" "${DOVECOT_TLS_KEY:?DOVECOT_TLS_KEY goes with DOVECOT_TLS_CERT}")
  fi
  conf=$(<"$template")
  conf=${conf//@DIR@/$dir}
  conf=${conf//@PORT@/$port}
  conf=${conf//@SSL@/$ssl}
  conf=${conf//@POP3S_PORT@/$tls_port}
  conf=${conf//@IMAP_PORT@/$imap_port}
  conf=${conf//@IMAPS_PORT@/$imaps_port}
  conf=${conf//@IMAP_CAPABILITY@/$capability}
  conf=${conf//@NAMESPACE@/$namespace}
  conf=${conf//@LOGIN_USER@/$login_user}
  conf=${conf//@INTERNAL_USER@/$internal_user}
  conf=${conf//@INTERNAL_GROUP@/$(id -gn "$internal_user")}
  conf=${conf//@MAIL_USER@/$(mail_uid)}
  conf=${conf//@MAIL_GROUP@/$(mail_gid)}
  conf=${conf//@AUTH@/$(oauth2_auth "$dir")}
  printf '%s\n' "$conf" >"$dir/dovecot.conf"
}

# The passdb that checks OAuth 2.0 tokens locally, and its key where the "fs" dictionary finds it
# (<folder>/<azp>/<alg>/<kid>: a token without azp and kid is looked up as default/HS256/default).
oauth2_auth() {
  local dir=$1 mechanisms=${DOVECOT_OAUTH2_MECHANISMS:-xoauth2 oauthbearer}
  if [[ -z ${DOVECOT_OAUTH2_KEY:-} ]]; then
    echo "# no OAuth 2.0 sign-in"
    return
  fi
  mkdir -p "$dir/oauth2-keys/default/HS256"
  printf '%s' "$DOVECOT_OAUTH2_KEY" >"$dir/oauth2-keys/default/HS256/default"
  chown -R "$(mail_uid):$(mail_gid)" "$dir/oauth2-keys"
  chmod -R go-rwx "$dir/oauth2-keys"
  printf '%s\n' "introspection_mode = local" \
    "local_validation_key_dict = fs:posix:prefix=$dir/oauth2-keys/" \
    "username_attribute = email" >"$dir/oauth2.conf.ext"
  printf '%s\n' "auth_mechanisms = plain $mechanisms" "passdb {" "  driver = oauth2" \
    "  mechanisms = $mechanisms" "  args = $dir/oauth2.conf.ext" "}"
}

master_pid() { cat "$1/run/master.pid" 2>/dev/null || true; }

cmd_start() {
  local dir=${1:-}
  [[ -f $template ]] || die "missing $template"
  if [[ -z $dir ]]; then
    dir=$(mktemp -d "${TMPDIR:-/tmp}/velarin-dovecot.XXXXXX")
  fi
  mkdir -p "$dir"
  dir=$(cd "$dir" && pwd)
  if [[ -n $(master_pid "$dir") ]] && kill -0 "$(master_pid "$dir")" 2>/dev/null; then
    die "a server is already running in $dir"
  fi
  chmod 755 "$dir"
  mkdir -p "$dir/mail"
  chown "$(mail_uid):$(mail_gid)" "$dir/mail"
  chmod 700 "$dir/mail"
  touch "$dir/users"
  chown "$(mail_uid):$(mail_gid)" "$dir/users"
  chmod 600 "$dir/users"

  mkdir -p "$dir/rawlog"
  chown "$(mail_uid):$(mail_gid)" "$dir/rawlog"

  local attempt port tls_port imap_port imaps_port pid
  for attempt in 1 2 3; do
    port=${DOVECOT_PORT:-$(pick_port)}
    imap_port=$(pick_port)
    [[ $imap_port != "$port" ]] || continue
    tls_port=0
    imaps_port=0
    if [[ -n ${DOVECOT_TLS_CERT:-} ]]; then
      tls_port=$(pick_port)
      imaps_port=$(pick_port)
      [[ $(printf '%s\n' "$port" "$imap_port" "$tls_port" "$imaps_port" | sort -u | wc -l) == 4 ]] ||
        continue
    fi
    write_config "$dir" "$port" "$tls_port" "$imap_port" "$imaps_port"
    if "$(dovecot_bin)" -c "$dir/dovecot.conf" 2>>"$dir/dovecot.out"; then
      for _ in $(seq 1 100); do
        if greets "$port" "+OK" && greets "$imap_port" "* OK"; then
          pid=$(master_pid "$dir")
          {
            printf 'DOVECOT_DIR=%q\nDOVECOT_PORT=%s\nDOVECOT_IMAP_PORT=%s\nDOVECOT_PID=%s\n' \
              "$dir" "$port" "$imap_port" "$pid"
            [[ $tls_port == 0 ]] || printf 'DOVECOT_TLS_PORT=%s\nDOVECOT_IMAPS_PORT=%s\n' \
              "$tls_port" "$imaps_port"
          } | tee "$dir/env"
          return 0
        fi
        sleep 0.1
      done
      cmd_stop "$dir" >/dev/null 2>&1 || true
    fi
    [[ -z ${DOVECOT_PORT:-} ]] || break
    echo "dovecot.sh: attempt $attempt on port $port failed, retrying" >&2
  done
  cat "$dir/dovecot.out" "$dir/dovecot.log" >&2 2>/dev/null || true
  die "Dovecot did not start (folder $dir)"
}

cmd_stop() {
  local dir=${1:?folder}
  local pid
  pid=$(master_pid "$dir")
  if [[ -n $pid ]] && kill -0 "$pid" 2>/dev/null; then
    "$(dovecot_bin)" -c "$dir/dovecot.conf" stop >/dev/null 2>&1 || kill "$pid" 2>/dev/null || true
    for _ in $(seq 1 150); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    if kill -0 "$pid" 2>/dev/null; then kill -KILL "$pid" 2>/dev/null || true; fi
  fi
  if [[ ${2:-} == --remove ]]; then
    rm -rf -- "$dir"
  fi
}

cmd_adduser() {
  local dir=${1:?folder} user=${2:?user name} password
  IFS= read -r password || [[ -n $password ]] || die "no password on standard input"
  [[ $user != *:* && $password != *:* ]] || die "user name and password cannot contain ':'"
  [[ -f $dir/users ]] || die "$dir is not a server folder (run start first)"
  printf '%s:{PLAIN}%s\n' "$user" "$password" >>"$dir/users"
  mkdir -p "$dir/rawlog/$user"
  chown "$(mail_uid):$(mail_gid)" "$dir/rawlog/$user"
  chmod 700 "$dir/rawlog/$user"
}

# The Maildir of a user, or of one of the user's IMAP folders (Maildir++: ".Name", with "."
# between the levels of a hierarchy).
maildir() {
  local folder=${3:-INBOX}
  if [[ ${folder^^} == INBOX ]]; then
    echo "$1/mail/$2"
  else
    echo "$1/mail/$2/.${folder//\//.}"
  fi
}

cmd_deliver() {
  local dir=${1:?folder} user=${2:?user name}
  shift 2
  local box sub file name seq
  box=$(maildir "$dir" "$user" "${DOVECOT_FOLDER:-INBOX}")
  for sub in "" /cur /new /tmp; do
    mkdir -p "$box$sub"
    chown "$(mail_uid):$(mail_gid)" "$box$sub"
    chmod 700 "$box$sub"
  done
  # A folder besides INBOX is a Maildir++ folder: it needs its "maildirfolder" mark.
  if [[ $box != "$(maildir "$dir" "$user")" ]]; then
    touch "$box/maildirfolder"
    chown "$(mail_uid):$(mail_gid)" "$box/maildirfolder"
  fi
  # Dovecot numbers new messages by the time in their names: a sequence kept in the folder, that
  # only grows, keeps the order of delivery across calls.
  seq=$(date +%s)
  if [[ -f $dir/delivered ]]; then
    local last
    last=$(<"$dir/delivered")
    ((last < seq)) || seq=$((last + 1))
  fi
  for file in "$@"; do
    [[ -f $file ]] || die "no file $file"
    name="$seq.M0P$$.velarin"
    echo "$seq" >"$dir/delivered"
    seq=$((seq + 1))
    cp -- "$file" "$box/tmp/$name"
    chown "$(mail_uid):$(mail_gid)" "$box/tmp/$name"
    chmod 600 "$box/tmp/$name"
    mv -- "$box/tmp/$name" "$box/new/$name"
  done
}

cmd_count() {
  local dir=${1:?folder} user=${2:?user name} box
  box=$(maildir "$dir" "$user" "${3:-INBOX}")
  find "$box/new" "$box/cur" -maxdepth 1 -type f 2>/dev/null | wc -l
}

command=${1:-}
shift || true
case $command in
  start) cmd_start "$@" ;;
  stop) cmd_stop "$@" ;;
  adduser) cmd_adduser "$@" ;;
  deliver) cmd_deliver "$@" ;;
  count) cmd_count "$@" ;;
  *) die "usage: dovecot.sh start [DIR] | stop DIR [--remove] | adduser DIR USER | deliver DIR USER FILE... | count DIR USER [FOLDER]" ;;
esac
