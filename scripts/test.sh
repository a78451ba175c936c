#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite with a real
# PulseAudio daemon (null sink + virtual source) that is stopped afterwards.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh"
build="${KESTRA_BUILD_DIR:-$root/build}"
eval "$("$root/scripts/pulse-up.sh")"
trap '"$root/scripts/pulse-down.sh"' EXIT
mkdir -p "$root/test-artifacts"
cd "$build"
ctest --output-on-failure -j "${KESTRA_TEST_JOBS:-2}" "$@"
