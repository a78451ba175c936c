#!/usr/bin/env bash
# Starts a replicated PostgreSQL cluster on loopback for tests, benchmarks
# and trying the failover out: one etcd member and KESTRA_PGC_NODES (default
# 3) PostgreSQL nodes managed by Patroni, all from Debian's packages, run as
# the unprivileged "postgres" user, every port picked free so that runs side
# by side never meet. Synchronous replication never drops to asynchronous
# (synchronous_mode and synchronous_mode_strict): a commit is acknowledged
# only once a standby has it. KESTRA_PGC_SYNC=off starts it asynchronous
# instead (the control case). Prints the environment to use it
# (eval "$(scripts/pg-cluster-up.sh)"):
#   KESTRA_PGC_DIR    the cluster's folder (pg-cluster-down.sh stops and removes it)
#   KESTRA_PGC_URL    a libpq multi-host URL of the primary's "postgres" database
#   KESTRA_PGC_NODES  "name:pgport:restport" of each node, space-separated
#   KESTRA_PGC_ETCD   the etcd client URL
set -euo pipefail
nodes="${KESTRA_PGC_NODES:-3}"
sync="${KESTRA_PGC_SYNC:-on}"
owner="${KESTRA_PG_OWNER:-postgres}"
bin="$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -1)"
[ -x "$bin/postgres" ] || { echo "pg-cluster-up: PostgreSQL server binaries not found" >&2; exit 1; }
for program in etcd patroni; do
    command -v "$program" >/dev/null || { echo "pg-cluster-up: $program not installed" >&2; exit 1; }
done
# All ports at once, each still bound while the next is picked: no two alike.
read -r -a ports <<<"$(python3 -c '
import socket, sys
n = int(sys.argv[1]); held = []
for _ in range(n):
    s = socket.socket(); s.bind(("127.0.0.1", 0)); held.append(s)
print(" ".join(str(s.getsockname()[1]) for s in held))' $((2 + 2 * nodes)))"
etcd_client=${ports[0]}
etcd_peer=${ports[1]}
dir="$(mktemp -d /tmp/kestra-pgc.XXXXXX)"
chown "$owner" "$dir"
chmod 700 "$dir"
as_owner() {
    if [ "$(id -un)" = "$owner" ]; then "$@"; else runuser -u "$owner" -- "$@"; fi
}
# Starts a program in the background, detached, as the owner; its pid in $dir/$1.pid.
start_detached() {
    local name=$1
    shift
    as_owner sh -c 'name=$1; shift; setsid "$@" >"$name.log" 2>&1 </dev/null & echo $! >"$name.pid"' \
        sh "$dir/$name" "$@"
}
fail() {
    echo "pg-cluster-up: $1; logs in $dir" >&2
    tail -n 20 "$dir"/*.log >&2 || true
    KESTRA_PGC_DIR="$dir" "$(dirname "$0")/pg-cluster-down.sh" --keep
    exit 1
}

start_detached etcd etcd --name e1 --data-dir "$dir/etcd" \
    --listen-client-urls "http://127.0.0.1:$etcd_client" \
    --advertise-client-urls "http://127.0.0.1:$etcd_client" \
    --listen-peer-urls "http://127.0.0.1:$etcd_peer" \
    --initial-advertise-peer-urls "http://127.0.0.1:$etcd_peer" \
    --initial-cluster "e1=http://127.0.0.1:$etcd_peer" --initial-cluster-state new \
    --initial-cluster-token "kestra-$(basename "$dir")"
for _ in $(seq 100); do
    curl -sf "http://127.0.0.1:$etcd_client/health" >/dev/null 2>&1 && break
    sleep 0.1
done
curl -sf "http://127.0.0.1:$etcd_client/health" >/dev/null 2>&1 || fail "etcd did not start"

strict=true
# Synchronous, the synchronous standby has every acknowledged commit however
# far behind the primary's last published position it is, so it may take
# over at Patroni's usual lag bound. Asynchronous, a standby that is behind
# may still take over (and what it had not received is lost): that is what
# the control shows.
max_lag=1048576
if [ "$sync" = off ]; then
    strict=false
    max_lag=1073741824
fi
list=""
url_hosts=""
for i in $(seq "$nodes"); do
    pg=${ports[$((2 * i))]}
    rest=${ports[$((2 * i + 1))]}
    name="node$i"
    mkdir -p "$dir/$name"
    chown "$owner" "$dir/$name"
    chmod 700 "$dir/$name"
    # Short time-outs so that a failover takes seconds in a test; a
    # production cluster keeps Patroni's defaults (see docs/server.md).
    cat >"$dir/$name.yml" <<YAML
scope: kestra-$(basename "$dir")
namespace: /kestra/
name: $name
log: {level: WARNING}
restapi:
  listen: 127.0.0.1:$rest
  connect_address: 127.0.0.1:$rest
etcd3:
  host: 127.0.0.1:$etcd_client
bootstrap:
  dcs:
    ttl: 10
    loop_wait: 1
    retry_timeout: 4
    maximum_lag_on_failover: $max_lag
    synchronous_mode: $strict
    synchronous_mode_strict: $strict
    postgresql:
      use_pg_rewind: true
      parameters:
        max_connections: 200
        wal_level: replica
        hot_standby: "on"
        max_wal_senders: 10
        max_replication_slots: 10
        wal_log_hints: "on"
  initdb: [{encoding: UTF8}]
postgresql:
  listen: 127.0.0.1:$pg
  connect_address: 127.0.0.1:$pg
  data_dir: $dir/$name/data
  bin_dir: $bin
  pgpass: $dir/$name/pgpass
  authentication:
    superuser: {username: postgres, password: unused}
    replication: {username: replicator, password: unused}
    rewind: {username: postgres, password: unused}
  parameters:
    unix_socket_directories: $dir/$name
    listen_addresses: 127.0.0.1
  pg_hba:
    - local all all trust
    - host all all 127.0.0.1/32 trust
    - host replication all 127.0.0.1/32 trust
YAML
    chown "$owner" "$dir/$name.yml"
    start_detached "$name" patroni "$dir/$name.yml"
    list="$list $name:$pg:$rest"
    url_hosts="$url_hosts,127.0.0.1:$pg"
    # The first node bootstraps alone; the others then copy it.
    if [ "$i" = 1 ]; then
        for _ in $(seq 300); do
            curl -sf "http://127.0.0.1:$rest/primary" >/dev/null 2>&1 && break
            sleep 0.2
        done
        curl -sf "http://127.0.0.1:$rest/primary" >/dev/null 2>&1 || fail "no primary came up"
    fi
done
list="${list# }"
first_rest=${ports[3]}

# Ready once every standby streams and (synchronous) one is the sync standby.
ready() {
    curl -sf "http://127.0.0.1:$first_rest/cluster" | python3 -c '
import json, sys
members = json.load(sys.stdin)["members"]
want_sync = sys.argv[1] == "on"; n = int(sys.argv[2])
streaming = [m for m in members if m["role"] in ("replica", "sync_standby") and m["state"] in ("streaming", "running")]
leader = [m for m in members if m["role"] == "leader" and m["state"] == "running"]
sync = [m for m in members if m["role"] == "sync_standby"]
sys.exit(0 if len(leader) == 1 and len(streaming) == n - 1 and (sync or not want_sync) else 1)' "$sync" "$nodes"
}
for _ in $(seq 600); do
    ready 2>/dev/null && break
    sleep 0.2
done
ready 2>/dev/null || fail "the standbys did not catch up"

echo "export KESTRA_PGC_DIR='$dir' KESTRA_PGC_NODES='$list' KESTRA_PGC_ETCD='http://127.0.0.1:$etcd_client'"
echo "export KESTRA_PGC_URL='postgresql://postgres@${url_hosts#,}/postgres?target_session_attrs=read-write&connect_timeout=2'"
