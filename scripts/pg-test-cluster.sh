#!/usr/bin/env bash
# A throw-away PostgreSQL cluster for the tests.
#
#   pg-test-cluster.sh start STATE_DIR   makes and starts a cluster, prints its address
#   pg-test-cluster.sh stop STATE_DIR    stops it and removes its files
#
# The cluster lives in a fresh folder under /tmp (short, for the unix socket), listens on
# 127.0.0.1 at a free port and on a socket in that folder, and asks for a password over TCP
# (scram-sha-256). STATE_DIR receives:
#   url       postgresql://qz_admin@127.0.0.1:PORT/postgres (never a password)
#   password  the superuser's random password (mode 600)
#   datadir   the cluster's folder, for stop
#   absent    only when no PostgreSQL binaries are installed: the tests then skip
# PostgreSQL refuses to run as root, so under root the server runs as the "postgres" user
# (made by Debian's package), or "nobody" when that does not exist. Nothing reads stdin.
set -euo pipefail

cmd=${1:-}
state=${2:-}
if [ -z "$cmd" ] || [ -z "$state" ]; then
  echo "usage: $0 start|stop STATE_DIR" >&2
  exit 2
fi

find_bin() {
  if [ -n "${PG_BIN:-}" ] && [ -x "$PG_BIN/initdb" ]; then
    echo "$PG_BIN"
    return
  fi
  local d
  for d in $(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V -r); do
    if [ -x "$d/initdb" ] && [ -x "$d/pg_ctl" ]; then
      echo "$d"
      return
    fi
  done
}

owner=""
as_owner() {
  if [ -n "$owner" ]; then
    runuser -u "$owner" -- "$@" </dev/null
  else
    "$@" </dev/null
  fi
}

pick_owner() {
  if [ "$(id -u)" -eq 0 ]; then
    if id -u postgres >/dev/null 2>&1; then
      owner=postgres
    else
      owner=nobody
    fi
  fi
}

stop_cluster() {
  [ -f "$state/datadir" ] || return 0
  local dir bin
  dir=$(cat "$state/datadir")
  bin=$(find_bin)
  pick_owner
  if [ -n "$bin" ] && [ -d "$dir/data" ]; then
    as_owner "$bin/pg_ctl" -D "$dir/data" -m fast -w -t 30 stop >/dev/null 2>&1 \
      || as_owner "$bin/pg_ctl" -D "$dir/data" -m immediate -w -t 10 stop >/dev/null 2>&1 || true
  fi
  case "$dir" in
    /tmp/qz-pg.*) rm -rf -- "$dir" ;;
  esac
  rm -f -- "$state/datadir" "$state/url" "$state/password"
}

case "$cmd" in
stop)
  stop_cluster
  echo "PostgreSQL test cluster stopped"
  ;;
start)
  mkdir -p "$state"
  stop_cluster # one left over from an interrupted run
  rm -f -- "$state/absent"
  bin=$(find_bin)
  if [ -z "$bin" ]; then
    echo "no PostgreSQL binaries under /usr/lib/postgresql: tests that need PostgreSQL are skipped" >&2
    echo "PostgreSQL binaries absent" >"$state/absent"
    exit 0
  fi
  pick_owner
  dir=$(mktemp -d /tmp/qz-pg.XXXXXX)
  echo "$dir" >"$state/datadir"
  password=$(openssl rand -hex 24)
  umask 077
  printf '%s\n' "$password" >"$state/password"
  printf '%s\n' "$password" >"$dir/pwfile"
  if [ -n "$owner" ]; then
    chown "$owner" "$dir" "$dir/pwfile"
  fi
  chmod 700 "$dir"
  if ! as_owner "$bin/initdb" -D "$dir/data" -U qz_admin --pwfile="$dir/pwfile" -E UTF8 --locale=C.UTF-8 \
      --auth-local=trust --auth-host=scram-sha-256 --no-sync >"$dir/initdb.log" 2>&1; then
    cat "$dir/initdb.log" >&2
    exit 1
  fi
  rm -f -- "$dir/pwfile"
  cat >>"$dir/data/postgresql.conf" <<EOF
listen_addresses = '127.0.0.1'
unix_socket_directories = '$dir'
max_connections = 200
shared_buffers = 32MB
fsync = off
synchronous_commit = off
full_page_writes = off
log_min_messages = warning
log_statement = none
EOF
  started=""
  for _ in $(seq 1 20); do
    port=$((20000 + RANDOM % 30000))
    if as_owner "$bin/pg_ctl" -D "$dir/data" -o "-p $port" -l "$dir/server.log" -w -t 60 start >/dev/null 2>&1; then
      started=$port
      break
    fi
    # another program holds the port: try the next
    tail -n 3 "$dir/server.log" >&2 2>/dev/null || true
  done
  if [ -z "$started" ]; then
    echo "the PostgreSQL test cluster did not start; log in $dir/server.log" >&2
    exit 1
  fi
  url="postgresql://qz_admin@127.0.0.1:$started/postgres"
  echo "$url" >"$state/url"
  echo "$url"
  ;;
*)
  echo "usage: $0 start|stop STATE_DIR" >&2
  exit 2
  ;;
esac
