#!/usr/bin/env bash
# A throwaway PostgreSQL cluster for tests and benchmarks, on 127.0.0.1 and a free port.
#
#   tools/pg_cluster.sh start DIR [SETTING=VALUE ...]   makes DIR, starts a cluster in it, prints its URL
#   tools/pg_cluster.sh stop DIR                         stops the cluster of DIR (DIR itself is left)
#   tools/pg_cluster.sh resume DIR                       starts the stopped cluster of DIR again, on its
#                                                        port and with its settings (a database outage)
#   tools/pg_cluster.sh url DIR                          prints the URL of the running cluster of DIR
#
# The URL (postgresql://postgres@127.0.0.1:PORT/postgres) is also written to DIR/url. PostgreSQL refuses
# to run as root, so under root the cluster runs as the unprivileged user "postgres" (override with
# HAVERLOO_PG_USER). Extra settings go to the server as -c options, e.g. fsync=on for a benchmark that
# must pay for durability; by default the cluster does not sync, since it is thrown away.
set -euo pipefail

die() {
  echo "pg_cluster: $*" >&2
  exit 1
}

pg_bindir() {
  local dir
  for dir in $(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V -r); do
    [ -x "$dir/pg_ctl" ] && [ -x "$dir/initdb" ] && {
      echo "$dir"
      return 0
    }
  done
  die "PostgreSQL is not installed (Debian package postgresql)"
}

# Runs a command as the cluster's user: as is for a normal user, through runuser under root.
as_cluster_user() {
  if [ "$(id -u)" -eq 0 ]; then
    runuser -u "${HAVERLOO_PG_USER:-postgres}" -- "$@"
  else
    "$@"
  fi
}

port_in_use() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

start() {
  local dir=$1
  shift
  local bindir
  bindir=$(pg_bindir)
  mkdir -p "$dir"
  dir=$(cd "$dir" && pwd)
  [ -e "$dir/data" ] && die "$dir already holds a cluster"
  if [ "$(id -u)" -eq 0 ]; then
    local user=${HAVERLOO_PG_USER:-postgres}
    id "$user" >/dev/null 2>&1 || die "user $user does not exist (it comes with the postgresql package)"
    chown "$user" "$dir"
    as_cluster_user test -w "$dir" || die "user $user cannot write to $dir (a parent folder is closed to it)"
  fi
  as_cluster_user "$bindir/initdb" -D "$dir/data" -A trust -U postgres -E UTF8 --locale=C.UTF-8 \
    >"$dir/initdb.log" 2>&1 || die "initdb failed; see $dir/initdb.log"

  local options="-c listen_addresses=127.0.0.1 -c unix_socket_directories= -c max_connections=300"
  options+=" -c fsync=off -c synchronous_commit=off -c full_page_writes=off"
  local setting
  for setting in "$@"; do options+=" -c $setting"; done

  # A port that looks free can be taken before the server binds it: then the start fails and the next
  # candidate is tried.
  local attempt port
  for attempt in $(seq 1 20); do
    port=$((20000 + (RANDOM * 32768 + RANDOM) % 40000))
    port_in_use "$port" && continue
    if as_cluster_user "$bindir/pg_ctl" -D "$dir/data" -l "$dir/log" -w -t 60 \
      -o "-p $port $options" start >/dev/null 2>&1; then
      echo "postgresql://postgres@127.0.0.1:$port/postgres" >"$dir/url"
      echo "-p $port $options" >"$dir/options"
      cat "$dir/url"
      return 0
    fi
    # A failure other than a taken port will fail again: give up early with the server's own words.
    grep -q "could not bind\|Address already in use" "$dir/log" 2>/dev/null || break
  done
  die "the server did not start; see $dir/log"
}

stop() {
  local dir=$1
  [ -d "$dir/data" ] || return 0
  as_cluster_user "$(pg_bindir)/pg_ctl" -D "$dir/data" -w -t 60 stop -m fast >/dev/null 2>&1 || true
}

resume() {
  local dir=$1
  [ -f "$dir/options" ] || die "$dir holds no cluster started by this script"
  as_cluster_user "$(pg_bindir)/pg_ctl" -D "$dir/data" -l "$dir/log" -w -t 60 -o "$(cat "$dir/options")" start \
    >/dev/null 2>&1 || die "the server did not start again; see $dir/log"
}

case "${1:-}" in
  start) [ $# -ge 2 ] || die "usage: $0 start DIR [SETTING=VALUE ...]"; shift; start "$@" ;;
  stop) [ $# -eq 2 ] || die "usage: $0 stop DIR"; stop "$2" ;;
  resume) [ $# -eq 2 ] || die "usage: $0 resume DIR"; resume "$2" ;;
  url) [ $# -eq 2 ] || die "usage: $0 url DIR"; cat "$2/url" ;;
  *) die "usage: $0 start DIR [SETTING=VALUE ...] | stop DIR | resume DIR | url DIR" ;;
esac
