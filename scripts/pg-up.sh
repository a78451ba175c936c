#!/usr/bin/env bash
# Starts a private PostgreSQL cluster for a test or benchmark run: initdb into
# a fresh folder as the unprivileged "postgres" user (initdb refuses root), its
# own port and its own socket folder, so it never meets a system cluster.
# Prints the environment to use it (eval "$(scripts/pg-up.sh)"):
#   KESTRA_PG_DIR    the cluster's folder (pg-down.sh stops and removes it)
#   KESTRA_TEST_PG   a libpq connection string for the superuser database
#   PGHOST, PGPORT, PGUSER  for psql and friends
set -euo pipefail
bin="$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -1)"
[ -x "$bin/initdb" ] || { echo "pg-up: PostgreSQL server binaries not found" >&2; exit 1; }
owner="${KESTRA_PG_OWNER:-postgres}"
# A free loopback port unless one is asked for, so runs side by side never meet.
port="${KESTRA_PG_PORT:-$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')}"
dir="$(mktemp -d /tmp/kestra-pg.XXXXXX)"
chown "$owner" "$dir"
chmod 700 "$dir"
as_owner() {
    if [ "$(id -un)" = "$owner" ]; then "$@"; else runuser -u "$owner" -- "$@"; fi
}
as_owner "$bin/initdb" -D "$dir/data" -U postgres -A trust -E UTF8 --no-sync >"$dir/initdb.log" 2>&1 \
    || { cat "$dir/initdb.log" >&2; exit 1; }
# Loopback only; fsync off because a test cluster is thrown away afterwards.
as_owner "$bin/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 start \
    -o "-p $port -k $dir -c listen_addresses=127.0.0.1 -c fsync=off -c max_connections=200" >/dev/null \
    || { cat "$dir/server.log" >&2; exit 1; }
echo "export KESTRA_PG_DIR='$dir' KESTRA_PG_BIN='$bin' PGHOST='$dir' PGPORT='$port' PGUSER=postgres"
echo "export KESTRA_TEST_PG='host=$dir port=$port user=postgres dbname=postgres'"
