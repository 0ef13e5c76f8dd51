#!/usr/bin/env bash
# A private PostgreSQL cluster for the service tests, on loopback only.
#   postgres-test-cluster.sh start STATE_DIR   initdb + pg_ctl start on a free port;
#                                              writes STATE_DIR/url
#   postgres-test-cluster.sh stop STATE_DIR    stops it and removes its files
# initdb and the server refuse to run as root, so as root they run as the
# postgres user on a folder that user owns.
set -euo pipefail
action=${1:?start or stop}
state=${2:?state folder}

bindir=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1 || true)
if [ -z "$bindir" ] || [ ! -x "$bindir/initdb" ]; then
  echo "postgres-test-cluster: the PostgreSQL server is not installed (apt-get install postgresql)" >&2
  exit 1
fi
as_owner() {
  if [ "$(id -u)" = 0 ]; then runuser -u postgres -- "$@"; else "$@"; fi
}

case $action in
start)
  mkdir -p "$state"
  if [ -f "$state/data-dir" ]; then "$0" stop "$state" || true; mkdir -p "$state"; fi
  data=$(mktemp -d /tmp/cn-pg-test.XXXXXX)
  echo "$data" >"$state/data-dir"
  [ "$(id -u)" = 0 ] && chown postgres: "$data"
  as_owner "$bindir/initdb" -D "$data/cluster" -U postgres -A trust --no-sync >"$data/initdb.log" 2>&1 ||
    { cat "$data/initdb.log" >&2; exit 1; }
  # One role must give its password (the tests of how the service is given
  # one); every other connection is trusted.
  as_owner sed -i '1i host all cn_password_user 127.0.0.1/32 scram-sha-256' "$data/cluster/pg_hba.conf"
  # A free loopback port: try random ones until the server takes one.
  for _ in $(seq 20); do
    port=$((20000 + RANDOM % 40000))
    ss -Hltn "sport = :$port" 2>/dev/null | grep -q . && continue
    if as_owner "$bindir/pg_ctl" -D "$data/cluster" -l "$data/server.log" -w -t 60 \
        -o "-c listen_addresses=127.0.0.1 -p $port -k $data -c fsync=off -c max_connections=200" start >/dev/null; then
      echo "postgresql://postgres@127.0.0.1:$port/postgres" >"$state/url"
      echo "postgres-test-cluster: running at 127.0.0.1:$port ($data)"
      exit 0
    fi
  done
  cat "$data/server.log" >&2 || true
  exit 1
  ;;
stop)
  [ -f "$state/data-dir" ] || exit 0
  data=$(cat "$state/data-dir")
  if [ -d "$data/cluster" ]; then
    as_owner "$bindir/pg_ctl" -D "$data/cluster" -m immediate -w stop >/dev/null 2>&1 || true
  fi
  rm -rf "$data" "$state/data-dir" "$state/url"
  echo "postgres-test-cluster: stopped"
  ;;
*)
  echo "postgres-test-cluster: unknown action $action" >&2
  exit 2
  ;;
esac
