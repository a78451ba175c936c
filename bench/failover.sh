#!/usr/bin/env bash
# Failover rows for the results table: two servers on a replicated cluster
# (scripts/pg-cluster-up.sh) whose primary's postmaster, or its postmaster
# and Patroni, is killed under uploads, KESTRA_FAILOVER_ROUNDS times each
# (default 3), by tests/faults/test_fault_failover. Prints rows: the time
# until a login and a send succeed again through both servers, the uploads
# cut meanwhile, the acknowledged ones lost, the slowest login answer. Nothing where the cluster
# cannot run (no root, no etcd or Patroni).
#   bench/failover.sh BIN_DIR FAILOVER_TEST     (scripts/run-bench.sh runs it)
set -euo pipefail
bin="$1"
test="$2"
rounds="${KESTRA_FAILOVER_ROUNDS:-3}"
out="$(KESTRA_FAILOVER_ROUNDS="$rounds" KESTRA_BIN_DIR="$bin" QT_QPA_PLATFORM=offscreen \
    "$test" primaryDiesUnderUploads 2>&1)" || echo "failover: a round failed: $(echo "$out" | grep -E 'FAIL|Loc')" >&2
echo "$out" | python3 -c '
import re, statistics, sys
rounds = {}
def verdict(ok):
    return "holds" if ok else "does not hold"
pattern = re.compile(r"(\w+) replication, (.+) killed, round \d+: back after (\d+) ms; (\d+) acknowledged, "
                     r"(\d+) refused, (\d+) cut \((\d+) of them stored\); (\d+) acknowledged lost.*"
                     r"slowest login answer (\d+) ms")
for line in sys.stdin:
    m = pattern.search(line)
    if m:
        rounds.setdefault(m.group(2), []).append([int(g) for g in m.groups()[2:]])
for killed, rs in rounds.items():
    n = len(rs)
    back = statistics.median(r[0] for r in rs)
    worst = max(r[0] for r in rs)
    acked = sum(r[1] for r in rs); cut = sum(r[3] for r in rs); lost = sum(r[5] for r in rs)
    name = f"failover, {killed} of the primary killed"
    print(f"| {name}: login and send back through both servers (ms, median of {n}; worst {worst}) "
          f"| {back:.0f} | - | - | <= 30000 | {verdict(worst <= 30000)} |")
    print(f"| {name}: uploads cut, no answer ({n} rounds; {acked} acknowledged) | {cut} | - | - | reported | - |")
    print(f"| {name}: acknowledged uploads lost | {lost} | - | - | 0 | {verdict(lost == 0)} |")
    slowest = max(r[6] for r in rs)
    print(f"| {name}: slowest login answer meanwhile (ms, worst of {n}) | {slowest} | - | - | reported | - |")
'
