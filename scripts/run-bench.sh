#!/usr/bin/env bash
# Builds and runs the benchmarks (never part of ctest).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${KESTRA_BUILD_DIR:-$root/build}"
cmake --build "$build" --target transfer_bench
KESTRA_SHARE_DIR="$build/share/kestra" QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}" \
    "$build/bench/transfer_bench"
