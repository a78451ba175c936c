#!/usr/bin/env bash
# Stops and removes the cluster that pg-up.sh started ($KESTRA_PG_DIR).
dir="${KESTRA_PG_DIR:-}"
[ -n "$dir" ] && [ -d "$dir/data" ] || exit 0
bin="${KESTRA_PG_BIN:-$(ls -d /usr/lib/postgresql/*/bin | sort -V | tail -1)}"
runuser -u "$(stat -c %U "$dir")" -- "$bin/pg_ctl" -D "$dir/data" -m immediate -w stop >/dev/null 2>&1 || true
rm -rf "$dir"
