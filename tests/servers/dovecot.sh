#!/usr/bin/env bash
# A private Dovecot POP3 server for the tests and the benchmark.
#
#   dovecot.sh start DIR              config, state, mail and certificates under DIR;
#                                     writes DIR/env (VARN_DOVECOT_* lines)
#   dovecot.sh stop DIR               stops the instance started in DIR
#   dovecot.sh deliver DIR USER FILE  puts one message (RFC 822 file) into USER's inbox
#
# Listeners on 127.0.0.1 on free ports: plain POP3 and POP3 over implicit TLS
# with a certificate signed by a CA made here (DIR/ssl/ca.pem). Users test1 to
# test16 with the password "secret"; their mail belongs to a non-root user.
set -euo pipefail

usage() { echo "usage: $0 start|stop DIR | deliver DIR USER FILE" >&2; exit 2; }
[ $# -ge 2 ] || usage
cmd=$1
dir=$2
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
conf="$dir/dovecot.conf"
users="$(echo test{1..16})"

port_in_use() { ss -Hltn "sport = :$1" 2>/dev/null | grep -q .; }
free_port() {
  local p
  for _ in $(seq 1 200); do
    p=$(( 20000 + RANDOM % 40000 ))
    if ! port_in_use "$p" && [ "$p" != "${1:-0}" ]; then echo "$p"; return 0; fi
  done
  echo "no free port found" >&2
  return 1
}

mail_owner() {
  if [ "$(id -u)" = 0 ]; then
    if id nobody >/dev/null 2>&1; then echo "$(id -u nobody) $(id -g nobody)"; else echo "65534 65534"; fi
  else
    echo "$(id -u) $(id -g)"
  fi
}

make_certs() {
  local ssl="$dir/ssl"
  mkdir -p "$ssl"
  openssl req -x509 -newkey rsa:2048 -nodes -days 3650 -subj "/CN=VARN Test CA" \
    -keyout "$ssl/ca.key" -out "$ssl/ca.pem" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
  openssl req -newkey rsa:2048 -nodes -subj "/CN=127.0.0.1" \
    -keyout "$ssl/server.key" -out "$ssl/server.csr" 2>/dev/null
  printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' > "$ssl/ext.cnf"
  openssl x509 -req -in "$ssl/server.csr" -CA "$ssl/ca.pem" -CAkey "$ssl/ca.key" -CAcreateserial \
    -days 3650 -out "$ssl/server.pem" -extfile "$ssl/ext.cnf" 2>/dev/null
  chmod 644 "$ssl/ca.pem" "$ssl/server.pem"
  chmod 600 "$ssl/server.key" "$ssl/ca.key"
}

# The mail processes run as a non-root user, which must be able to walk down
# to DIR. Only the search bit is added, and only on folders we own.
open_path() {
  local p="$dir"
  while [ "$p" != "/" ] && [ -n "$p" ]; do
    if [ -O "$p" ]; then chmod o+x "$p" 2>/dev/null || true; fi
    p=$(dirname "$p")
  done
}

start() {
  if [ -f "$dir/run/master.pid" ] && kill -0 "$(cat "$dir/run/master.pid")" 2>/dev/null; then
    echo "dovecot already running in $dir" >&2
    return 0
  fi
  read -r muid mgid < <(mail_owner)
  mkdir -p "$dir/run" "$dir/state" "$dir/log" "$dir/mail"
  [ -f "$dir/ssl/server.pem" ] || make_certs
  open_path
  chmod 755 "$dir" "$dir/mail"
  : > "$dir/users"
  for u in $users; do
    echo "$u:{PLAIN}secret:$muid:$mgid::$dir/mail/$u::" >> "$dir/users"
    mkdir -p "$dir/mail/$u/Maildir/cur" "$dir/mail/$u/Maildir/new" "$dir/mail/$u/Maildir/tmp"
    chown -R "$muid:$mgid" "$dir/mail/$u"
  done
  chmod 644 "$dir/users"

  local login_user internal_user
  if [ "$(id -u)" = 0 ]; then
    login_user=dovenull; id dovenull >/dev/null 2>&1 || login_user=nobody
    internal_user=dovecot; id dovecot >/dev/null 2>&1 || internal_user=nobody
  else
    login_user=$(id -un); internal_user=$(id -un)
  fi

  local login_extra=""
  [ "$(id -u)" != 0 ] && login_extra="  chroot ="
  local pop3 pop3s
  pop3=$(free_port)
  pop3s=$(free_port "$pop3")
  cat > "$conf" <<EOF
base_dir = $dir/run
state_dir = $dir/state
instance_name = varn-test-$pop3
log_path = $dir/log/dovecot.log
info_log_path = $dir/log/dovecot.log
protocols = pop3
listen = 127.0.0.1
default_login_user = $login_user
default_internal_user = $internal_user
first_valid_uid = 1
first_valid_gid = 1
disable_plaintext_auth = no
auth_failure_delay = 0
auth_mechanisms = plain login
ssl = yes
ssl_cert = <$dir/ssl/server.pem
ssl_key = <$dir/ssl/server.key
ssl_min_protocol = TLSv1.2
mail_location = maildir:~/Maildir
pop3_uidl_format = %08Xu%08Xv
mail_fsync = never
passdb {
  driver = passwd-file
  args = scheme=PLAIN username_format=%u $dir/users
}
userdb {
  driver = passwd-file
  args = username_format=%u $dir/users
}
service pop3-login {
$login_extra
  inet_listener pop3 {
    address = 127.0.0.1
    port = $pop3
  }
  inet_listener pop3s {
    address = 127.0.0.1
    port = $pop3s
    ssl = yes
  }
}
service anvil {
  chroot =
}
service stats {
  inet_listener http {
    port = 0
  }
}
EOF
  if [ "$(id -u)" != 0 ]; then
    # Without root nothing can be chrooted or switched to another user.
    cat >> "$conf" <<EOF
default_internal_group = $(id -gn)
service auth {
  user = $internal_user
}
EOF
  fi
  # The daemon must not hold on to the caller's output.
  if ! dovecot -c "$conf" </dev/null >"$dir/log/start.out" 2>&1; then
    echo "dovecot did not start:" >&2
    cat "$dir/log/start.out" >&2 || true
    return 1
  fi
  # Wait until both listeners accept.
  local ok=0
  for _ in $(seq 1 100); do
    if port_in_use "$pop3" && port_in_use "$pop3s"; then ok=1; break; fi
    sleep 0.1
  done
  if [ "$ok" != 1 ]; then
    echo "dovecot did not start; log follows" >&2
    cat "$dir/log/dovecot.log" >&2 || true
    return 1
  fi
  {
    echo "VARN_DOVECOT_HOST=127.0.0.1"
    echo "VARN_DOVECOT_POP3_PORT=$pop3"
    echo "VARN_DOVECOT_POP3S_PORT=$pop3s"
    echo "VARN_DOVECOT_CA=$dir/ssl/ca.pem"
    echo "VARN_DOVECOT_DIR=$dir"
    echo "VARN_DOVECOT_USERS=${users// /,}"
    echo "VARN_DOVECOT_PASSWORD=secret"
  } > "$dir/env"
  echo "dovecot started in $dir (pop3 $pop3, pop3s $pop3s)"
}

stop() {
  [ -f "$conf" ] || return 0
  local pid=""
  [ -f "$dir/run/master.pid" ] && pid=$(cat "$dir/run/master.pid")
  dovecot -c "$conf" stop 2>/dev/null || true
  if [ -n "$pid" ]; then
    for _ in $(seq 1 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -0 "$pid" 2>/dev/null && kill -9 "$pid" 2>/dev/null || true
  fi
  rm -f "$dir/env"
}

deliver() {
  [ $# -eq 2 ] || usage
  local user=$1 file=$2
  [ -f "$conf" ] || { echo "no dovecot set up in $dir" >&2; return 1; }
  doveadm -c "$conf" save -u "$user" -m INBOX < "$file"
}

case "$cmd" in
  start) start ;;
  stop) stop ;;
  deliver) shift 2; deliver "$@" ;;
  *) usage ;;
esac
