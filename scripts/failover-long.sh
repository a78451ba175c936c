#!/usr/bin/env bash
# The long failover run: two servers on a replicated cluster whose primary
# is killed under uploads, KESTRA_FAILOVER_ROUNDS times (default 10) for
# each row (postmaster; postmaster and its Patroni), then the same rounds
# on an asynchronous cluster, the control whose losses show what the check
# can see. Prints each round's figures (failover time, outcomes). Uses the
# normal build; needs root (the cluster runs as "postgres").
#
#   scripts/failover-long.sh
#   KESTRA_FAILOVER_ROUNDS=30 scripts/failover-long.sh
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${KESTRA_BUILD_DIR:-$root/build}"
"$root/scripts/build.sh"
rounds="${KESTRA_FAILOVER_ROUNDS:-10}"
status=0
for sync in on off; do
    echo "== synchronous replication $sync, $rounds round(s) a row"
    KESTRA_FAILOVER_ROUNDS="$rounds" KESTRA_FAILOVER_SYNC="$sync" KESTRA_BIN_DIR="$build/bin" \
        QT_QPA_PLATFORM=offscreen "$build/tests/faults/test_fault_failover" 2>&1 |
        grep -E "replication, |PASS|FAIL|SKIP|Totals|Loc:" || status=1
done
exit $status
