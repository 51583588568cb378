#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# A throw-away PostgreSQL cluster for the tests, or a primary with a synchronous standby.
#
#   pg-test-cluster.sh start STATE_DIR            makes and starts a cluster, prints its address
#   pg-test-cluster.sh start-pair STATE_DIR       a primary and a standby made from it with
#                                                 pg_basebackup -R, replicating synchronously
#   pg-test-cluster.sh kill-primary STATE_DIR     kill -9 of the primary's postmaster and its processes
#   pg-test-cluster.sh promote STATE_DIR          pg_ctl promote of the standby: it is the primary now
#   pg-test-cluster.sh rebuild-standby STATE_DIR  a new standby of the primary, where the old primary was
#   pg-test-cluster.sh stop STATE_DIR             stops it (or both) and removes its files
#
# The cluster lives in a fresh folder under /tmp (short, for the unix socket), listens on
# 127.0.0.1 at a free port and on a socket in that folder, and asks for a password over TCP
# (scram-sha-256). STATE_DIR receives:
#   url       postgresql://qz_admin@127.0.0.1:PORT/postgres (never a password); of a pair,
#             postgresql://qz_admin@127.0.0.1:PORT1,127.0.0.1:PORT2/postgres
#   password  the superuser's random password (mode 600)
#   datadir   the cluster's folder, for stop
#   primary, standby   of a pair: "DATADIR PORT" of each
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
  local d
  for d in "$dir/data" "$dir/standby"; do
    if [ -n "$bin" ] && [ -d "$d" ]; then
      as_owner "$bin/pg_ctl" -D "$d" -m fast -w -t 30 stop >/dev/null 2>&1 \
        || as_owner "$bin/pg_ctl" -D "$d" -m immediate -w -t 10 stop >/dev/null 2>&1 || true
    fi
  done
  case "$dir" in
    /tmp/qz-pg.*) rm -rf -- "$dir" ;;
  esac
  rm -f -- "$state/datadir" "$state/url" "$state/password" "$state/primary" "$state/standby"
}

# Starts the cluster in data dir $1 at a free port (or at port $2); prints the port.
start_at() {
  local d=$1 want=${2:-} port
  for _ in $(seq 1 20); do
    port=${want:-$((20000 + RANDOM % 30000))}
    if as_owner "$bin/pg_ctl" -D "$d" -o "-p $port" -l "$d.log" -w -t 60 start >/dev/null 2>&1; then
      echo "$port"
      return 0
    fi
    # another program holds the port: try the next
    tail -n 3 "$d.log" >&2 2>/dev/null || true
    [ -z "$want" ] || return 1
  done
  return 1
}

# A standby of the primary at port $2 in data dir $1: pg_basebackup -R writes primary_conninfo
# and standby.signal; its name is the one synchronous_standby_names waits for.
make_standby() {
  local d=$1 primary_port=$2
  rm -rf -- "$d"
  if ! as_owner env PGPASSWORD="$(cat "$state/password")" "$bin/pg_basebackup" \
      -d "host=127.0.0.1 port=$primary_port user=qz_admin application_name=qz_standby" \
      -D "$d" -R -X stream -c fast >"$d.basebackup.log" 2>&1; then
    cat "$d.basebackup.log" >&2
    return 1
  fi
  # The copy waits for no standby of its own: promoted, it serves at once (asynchronously until
  # a new standby follows it, as Patroni's synchronous_mode does).
  sed -i '/^synchronous_standby_names/d' "$d/postgresql.auto.conf"
  printf '%s\n' "cluster_name = 'qz_standby'" "synchronous_standby_names = ''" >>"$d/postgresql.conf"
}

# Waits until the primary at port $1 has a synchronous standby streaming.
wait_sync() {
  local port=$1
  for _ in $(seq 1 300); do
    if [ "$(as_owner "$bin/psql" -h "$dir" -p "$port" -U qz_admin -d postgres -Atc \
        "SELECT count(*) FROM pg_stat_replication WHERE sync_state = 'sync' AND state = 'streaming'" 2>/dev/null)" = 1 ]; then
      return 0
    fi
    sleep 0.1
  done
  echo "the standby did not start replicating synchronously" >&2
  return 1
}

case "$cmd" in
kill-primary)
  read -r pdir pport <"$state/primary"
  pid=$(head -n 1 "$pdir/postmaster.pid")
  # The postmaster and every process it started, as when its machine stops.
  children=$(pgrep -P "$pid" || true)
  # shellcheck disable=SC2086
  kill -9 "$pid" $children 2>/dev/null || true
  for _ in $(seq 1 100); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.05
  done
  echo "primary at port $pport killed"
  ;;
promote)
  bin=$(find_bin)
  pick_owner
  read -r sdir sport <"$state/standby"
  as_owner "$bin/pg_ctl" -D "$sdir" -w -t 60 promote >/dev/null
  echo "standby at port $sport promoted"
  ;;
rebuild-standby)
  bin=$(find_bin)
  pick_owner
  dir=$(cat "$state/datadir")
  read -r pdir pport <"$state/primary"
  read -r sdir sport <"$state/standby"
  # The promoted standby serves now; the old primary's folder takes a fresh copy of it.
  as_owner "$bin/pg_ctl" -D "$pdir" -m immediate -w -t 10 stop >/dev/null 2>&1 || true
  make_standby "$pdir" "$sport"
  start_at "$pdir" "$pport" >/dev/null
  echo "$sdir $sport" >"$state/primary"
  echo "$pdir $pport" >"$state/standby"
  as_owner "$bin/psql" -h "$dir" -p "$sport" -U qz_admin -d postgres -qAtc \
    "ALTER SYSTEM SET synchronous_standby_names = 'qz_standby'" -c "SELECT pg_reload_conf()" >/dev/null
  wait_sync "$sport"
  echo "standby at port $pport follows the primary at port $sport"
  ;;
stop)
  stop_cluster
  echo "PostgreSQL test cluster stopped"
  ;;
start | start-pair)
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
  if [ "$cmd" = start-pair ]; then
    # A commit is acknowledged once the standby has it too.
    printf '%s\n' "synchronous_commit = on" "synchronous_standby_names = 'qz_standby'" \
      "wal_keep_size = 256MB" >>"$dir/data/postgresql.conf"
  fi
  if ! started=$(start_at "$dir/data"); then
    echo "the PostgreSQL test cluster did not start; log in $dir/data.log" >&2
    exit 1
  fi
  url="postgresql://qz_admin@127.0.0.1:$started/postgres"
  if [ "$cmd" = start-pair ]; then
    make_standby "$dir/standby" "$started"
    if ! standby_port=$(start_at "$dir/standby"); then
      echo "the standby did not start; log in $dir/standby.log" >&2
      exit 1
    fi
    echo "$dir/data $started" >"$state/primary"
    echo "$dir/standby $standby_port" >"$state/standby"
    wait_sync "$started"
    url="postgresql://qz_admin@127.0.0.1:$started,127.0.0.1:$standby_port/postgres"
  fi
  echo "$url" >"$state/url"
  echo "$url"
  ;;
*)
  echo "usage: $0 start|stop STATE_DIR" >&2
  exit 2
  ;;
esac
