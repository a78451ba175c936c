#!/usr/bin/env bash
# The long fuzz run: each fuzz program for at least KESTRA_FUZZ_RUNS
# executions (default 10 million), built with ASan + UBSan by clang into
# build-fuzz/ (fuzz programs only). New inputs go to build-fuzz/found/NAME;
# a crash, leak or sanitizer report stops that program and leaves its input
# as crash-* in the current folder: copy it into tests/fuzz/corpus/NAME/ once
# fixed, so the short run in CI keeps checking it.
#
#   scripts/fuzz-long.sh                 # every program, 10 million runs each
#   scripts/fuzz-long.sh fuzz_server     # one program
#   KESTRA_FUZZ_RUNS=1000000 KESTRA_FUZZ_JOBS=2 scripts/fuzz-long.sh
#   KESTRA_FUZZ_MAX_SECONDS=600 scripts/fuzz-long.sh   # each stops at 10 min
#
# Each run is recorded in tests/fuzz/RUNS.md, a run cut short as what it
# reached.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${KESTRA_FUZZ_BUILD_DIR:-$root/build-fuzz}"
runs="${KESTRA_FUZZ_RUNS:-10000000}"
jobs="${KESTRA_FUZZ_JOBS:-1}"
# 0: no time limit, only the number of runs.
seconds="${KESTRA_FUZZ_MAX_SECONDS:-0}"
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(fuzz_login fuzz_download fuzz_upload fuzz_pager
    fuzz_addressbook fuzz_settings fuzz_server)

"$root/scripts/install-deps.sh"
KESTRA_BUILD_DIR="$build" KESTRA_CMAKE_ARGS="-DCMAKE_CXX_COMPILER=clang++-14 -DKESTRA_FUZZ=ON" \
    "$root/scripts/build.sh"

export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS="detect_leaks=1:check_initialization_order=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export LSAN_OPTIONS="suppressions=$root/tests/lsan.supp:print_suppressions=0"
for t in "${targets[@]}"; do
    found="$build/found/$t"
    mkdir -p "$found"
    echo "=== $t: $runs runs ($(date +%T))"
    # -jobs splits the runs over processes that share the found folder.
    "$build/tests/fuzz/$t" -runs=$((runs / jobs)) -max_total_time="$seconds" \
        -jobs="$jobs" -workers="$jobs" -timeout=20 \
        -print_final_stats=1 "$found" "$root/tests/fuzz/corpus/$t" 2>&1 | tail -n 20
done
