#!/usr/bin/env bash
# Builds and runs the benchmarks (never part of ctest) and prints one table of
# figures measured side by side in this run; writes it with the date and the
# machine into bench/RESULTS.md. Takes a few minutes.
#
#   bash scripts/run-bench.sh            # BENCH_RUNS=5 start-up runs by default
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${KESTRA_BUILD_DIR:-$root/build}"
results="${BENCH_RESULTS:-$root/bench/RESULTS.md}"
runs="${BENCH_RUNS:-5}"

bash "$root/scripts/install-deps.sh"
[ -f "$build/build.ninja" ] || cmake -S "$root" -B "$build" -G Ninja >&2
cmake --build "$build" --target kestra-server kestrac.dll transfer_bench loginreply_bench \
    floor_window x11_map_watch server_load tls_bench >&2
bin="$build/bin"
share="$build/share/kestra"
[ -x "$bin/kestra-server" ] || bin="$(dirname "$(find "$build" -name kestra-server -type f | head -1)")"

# 10,000 links and more on both ends need descriptors.
hard="$(ulimit -Hn)"
[ "$hard" = unlimited ] && hard=16384
[ "$(ulimit -n)" -ge 16384 ] || ulimit -n "$((hard < 16384 ? hard : 16384))"

# A sound daemon of the bench's own, stopped at the end (a test run beside
# keeps its own).
. "$root/scripts/own-pulse.sh"
tmp="$(mktemp -d)"
server_pid=""
cleanup() {
    [ -z "$server_pid" ] || kill "$server_pid" 2>/dev/null || true
    rm -rf "$tmp"
    stop_pulse
}
trap cleanup EXIT
rows="$tmp/rows"

echo "start-up, memory, idle CPU ($runs runs each, Xvfb) ..." >&2
python3 "$root/bench/startup_bench.py" --bin "$bin" --share "$share" \
    --watch "$build/bench/x11_map_watch" --floor "$build/bench/floor_window" --runs "$runs" >>"$rows"

echo "transfers through the reference server ..." >&2
KESTRA_BIN_DIR="$bin" KESTRA_SHARE_DIR="$share" QT_QPA_PLATFORM=offscreen \
    "$build/bench/transfer_bench" >>"$rows"

echo "private (TLS) links against plain ones ..." >&2
KESTRA_BIN_DIR="$bin" KESTRA_SHARE_DIR="$share" QT_QPA_PLATFORM=offscreen \
    "$build/bench/tls_bench" >>"$rows"

echo "login reply ..." >&2
KESTRA_SHARE_DIR="$share" QT_QPA_PLATFORM=offscreen "$build/bench/loginreply_bench" >>"$rows"

echo "reference server under load ..." >&2
port="$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')"
# Runs server_load PHASES against a server of its own (a fresh data folder
# NAME, so that its peak memory is this run's) started with the options
# given after PHASES. Nothing listens on port 9.
load_server() {
    local name="$1" phases="$2"
    shift 2
    "$bin/kestra-server" --listen "127.0.0.1:$port" --data "$tmp/$name" --pager-port 9 \
        "$@" 2>"$tmp/$name.log" &
    server_pid=$!
    for _ in $(seq 1 100); do grep -q "listening on" "$tmp/$name.log" && break; sleep 0.05; done
    "$build/bench/server_load" "$port" "$server_pid" "$phases" >>"$rows"
    kill "$server_pid"
    wait "$server_pid" 2>/dev/null || true
    server_pid=""
}

# Room for 1,000 idle links and a client beside them, and for links that
# the load has closed but the server has not yet seen close (with the default
# of 1,000 a churn of 1,000 clients gets refusals). All of this load comes
# from 127.0.0.1, so the per-address caps are raised.
load_server data ilu --max-connections 2000 --max-connections-per-address 2000 \
    --max-uploads-per-address 1000 --upload-memory-per-address 67108864

echo "reference server under hostile load ..." >&2
# Defaults but for room beside 1,000 hostile links (they come from
# 127.0.1.x, 50 an address).
load_server hostile h --max-connections 2000

echo "reference server with 10,000 idle links ..." >&2
# Room for 10,000 idle links from 127.0.3.x (500 an address) and 1,000
# logins at a time beside them, and links the load has closed but the
# server has not yet seen close.
load_server many t --max-connections 13000 --max-connections-per-address 1000

echo "store engines (SQLite x1, PostgreSQL x1, PostgreSQL x2 behind HAProxy) ..." >&2
"$root/bench/engines.sh" "$bin" "$build/bench/server_load" >>"$rows"

echo "failover on a replicated cluster (postmaster killed; postmaster and Patroni) ..." >&2
"$root/bench/failover.sh" "$bin" "$build/tests/faults/test_fault_failover" >>"$rows"

table="$tmp/table"
{
    echo "| measure | Kestra | reference | ratio | goal | result |"
    echo "|---|---|---|---|---|---|"
    cat "$rows"
} >"$table"
cat "$table"

mem="$(awk '/MemTotal/ {printf "%.1f GiB", $2 / 1048576}' /proc/meminfo)"
cpu="$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')"
{
    echo "# Benchmark results"
    echo
    echo "Measured $(date -u '+%Y-%m-%d %H:%M UTC') on $(nproc) cores ($cpu), $mem memory,"
    echo "$(. /etc/os-release && echo "$PRETTY_NAME"), by \`scripts/run-bench.sh\`."
    echo "The machine is shared with other work, so figures are noisy: start-up rows are"
    echo "medians of $runs runs, transfers of 5, the login reply of 7."
    echo
    cat "$table"
    if [ -f "$root/bench/NOTES.md" ]; then
        echo
        cat "$root/bench/NOTES.md"
    fi
} >"$results"
echo "written to $results" >&2
