#!/usr/bin/env bash
# Installs what is missing and runs the whole test suite, with a real
# PulseAudio daemon (null sink + virtual source) and a private PostgreSQL
# cluster (scripts/pg-up.sh), started once for the run and stopped afterwards.
# Three steps, each failing the script:
#   1. the normal build (build/) and all its tests;
#   2. the same tests built with ASan + UBSan by clang (build-sanitize/),
#      a build that also makes the fuzz programs (without the "system" ones);
#   3. a short run of each fuzz program from its corpus (ctest label "fuzz").
# Both builds treat compiler warnings as errors (KESTRA_WERROR).
# KESTRA_QUICK=1 runs step 1 only. Arguments go to each ctest run.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install-deps.sh"
build="${KESTRA_BUILD_DIR:-$root/build}"
sanitize="${KESTRA_SANITIZE_BUILD_DIR:-$root/build-sanitize}"
jobs="${KESTRA_TEST_JOBS:-2}"
. "$root/scripts/own-pulse.sh"
trap stop_pulse EXIT
eval "$("$root/scripts/pg-up.sh")"
trap '"$root/scripts/pg-down.sh"; stop_pulse' EXIT
mkdir -p "$root/test-artifacts"

step() { echo "=== $1 ($(date +%T))"; }

step "normal build and tests"
KESTRA_CMAKE_ARGS="-DKESTRA_WERROR=ON ${KESTRA_CMAKE_ARGS:-}" "$root/scripts/build.sh"
(cd "$build" && ctest --output-on-failure -j "$jobs" "$@")
[ "${KESTRA_QUICK:-0}" = 1 ] && exit 0

step "ASan + UBSan build and tests"
KESTRA_BUILD_DIR="$sanitize" KESTRA_BUILD_TYPE=RelWithDebInfo \
    KESTRA_CMAKE_ARGS="-DCMAKE_CXX_COMPILER=clang++-14 -DKESTRA_SANITIZE=ON -DKESTRA_FUZZ=ON -DKESTRA_WERROR=ON" \
    "$root/scripts/build.sh"
# Container boots and replicated clusters (label "system") test packaging
# and processes, which the sanitizer build adds nothing to.
(cd "$sanitize" && ctest --output-on-failure -j "$jobs" -LE 'fuzz|system' "$@")

step "short fuzz runs"
(cd "$sanitize" && ctest --output-on-failure -j "$jobs" -L fuzz "$@")
step "done"
