#!/usr/bin/env bash
# The store engines side by side: logins per second and 165 KB uploads per
# second (bench/server_load, phases l and u) for SQLite with one server,
# PostgreSQL with one server, and PostgreSQL with two servers behind HAProxy
# in TCP mode (bench/haproxy.cfg). Prints markdown table rows.
#
#   bench/engines.sh BIN_DIR SERVER_LOAD     (scripts/run-bench.sh runs it)
# Uses the cluster of $KESTRA_TEST_PG, or starts a private one for the run.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(dirname "$here")"
bin="$1"
load="$2"
tmp="$(mktemp -d)"
pids=()
own_cluster=0
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    wait 2>/dev/null || true
    [ "$own_cluster" = 0 ] || "$root/scripts/pg-down.sh"
    rm -rf "$tmp"
}
trap cleanup EXIT
if [ -z "${KESTRA_TEST_PG:-}" ]; then
    eval "$("$root/scripts/pg-up.sh")"
    own_cluster=1
fi
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

# As the load benchmark: room for the links, and every link comes from 127.0.0.1
# (so does every new account, and each sender sends as fast as it can).
opts=(--pager-port 9 --max-connections 2000 --max-connections-per-address 2000
      --max-uploads-per-address 1000 --upload-memory-per-address 67108864
      --new-accounts-per-address 1000000 --sends-per-minute 1000000
      --messages-from-one-sender 1000000 --mailbox-bytes 2000000000)

# Starts a server with the given store options; sets $port and $pid.
start_server() {
    port="$(free_port)"
    local log="$tmp/server-$port.log"
    "$bin/kestra-server" --listen "127.0.0.1:$port" "${opts[@]}" "$@" 2>"$log" &
    pid=$!
    pids+=("$pid")
    for _ in $(seq 1 200); do grep -q "listening on" "$log" && return 0; sleep 0.05; done
    echo "engines: server did not start: $(cat "$log")" >&2
    return 1
}
stop_all() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    wait 2>/dev/null || true
    pids=()
}
fresh_database() {
    local name="kestra_bench_$1"
    PGOPTIONS="-c client_min_messages=warning" psql -q -d "$KESTRA_TEST_PG" \
        -c "DROP DATABASE IF EXISTS $name" -c "CREATE DATABASE $name"
    echo "$KESTRA_TEST_PG dbname=$name"
}

echo "  SQLite, one server ..." >&2
start_server --data "$tmp/sqlite"
"$load" "$port" "$pid" lu "SQLite x1"
stop_all

echo "  PostgreSQL, one server ..." >&2
url="$(fresh_database one)"
start_server --database "$url"
"$load" "$port" "$pid" lu "PostgreSQL x1"
stop_all

echo "  PostgreSQL, two servers behind HAProxy ..." >&2
url="$(fresh_database two)"
start_server --database "$url"
export KESTRA_ONE_PORT="$port"
start_server --database "$url"
export KESTRA_TWO_PORT="$port" KESTRA_LB_PORT="$(free_port)"
haproxy -f "$here/haproxy.cfg" -db 2>"$tmp/haproxy.log" &
pids+=("$!")
for _ in $(seq 1 100); do
    python3 -c "import socket; socket.create_connection(('127.0.0.1', $KESTRA_LB_PORT), 1)" \
        2>/dev/null && break
    sleep 0.05
done
kill -0 "${pids[-1]}" || { echo "engines: haproxy ended: $(cat "$tmp/haproxy.log")" >&2; exit 1; }
"$load" "$KESTRA_LB_PORT" "$pid" lu "PostgreSQL x2, HAProxy"
stop_all
