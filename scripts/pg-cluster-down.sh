#!/usr/bin/env bash
# Stops the cluster that pg-cluster-up.sh started ($KESTRA_PGC_DIR) and
# removes it (--keep: leaves the folder, for its logs). Patroni stops its
# PostgreSQL node on SIGTERM; whatever is still running after that is killed.
dir="${KESTRA_PGC_DIR:-}"
[ -n "$dir" ] && [ -d "$dir" ] || exit 0
pids_of() { cat "$dir"/$1.pid 2>/dev/null; }
alive() { [ -n "$1" ] && kill -0 "$1" 2>/dev/null; }
postmasters() {
    for pidfile in "$dir"/node*/data/postmaster.pid; do
        [ -f "$pidfile" ] && head -n 1 "$pidfile"
    done
}
patronis="$(pids_of 'node*')"
for pid in $patronis; do alive "$pid" && kill -TERM "$pid"; done
for _ in $(seq 150); do
    left=""
    for pid in $patronis $(postmasters); do alive "$pid" && left=1; done
    [ -z "$left" ] && break
    sleep 0.2
done
for pid in $patronis $(postmasters) $(pids_of etcd); do alive "$pid" && kill -KILL "$pid"; done
# A postmaster killed leaves its children to notice; they go on their own.
for _ in $(seq 50); do
    pgrep -f -- "$dir/" >/dev/null 2>&1 || break
    sleep 0.1
done
[ "${1:-}" = --keep ] || rm -rf "$dir"
