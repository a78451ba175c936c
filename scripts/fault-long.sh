#!/usr/bin/env bash
# The long fault run: the server killed with SIGKILL during uploads
# KESTRA_FAULT_ROUNDS times (default 100), each followed by the check that
# every acknowledged message is listed whole. Uses the normal build.
#
#   scripts/fault-long.sh
#   KESTRA_FAULT_ROUNDS=500 scripts/fault-long.sh
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${KESTRA_BUILD_DIR:-$root/build}"
"$root/scripts/build.sh"
KESTRA_FAULT_ROUNDS="${KESTRA_FAULT_ROUNDS:-100}" KESTRA_BIN_DIR="$build/bin" \
    QT_QPA_PLATFORM=offscreen "$build/tests/faults/test_fault_server_kill"
