#!/usr/bin/env bash
# Configures and builds into build/ (or $KESTRA_BUILD_DIR); $KESTRA_CMAKE_ARGS
# adds configure options (a compiler, KESTRA_SANITIZE, KESTRA_FUZZ).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${KESTRA_BUILD_DIR:-$root/build}"
# A compiler cache, where one is installed, makes rebuilds of other checkouts cheap.
launcher=""
command -v ccache >/dev/null && launcher="-DCMAKE_CXX_COMPILER_LAUNCHER=ccache"
# Paths below the checkout count as relative, so another clone hits the cache.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$root}"
cmake -S "$root" -B "$build" -G Ninja $launcher -DCMAKE_BUILD_TYPE="${KESTRA_BUILD_TYPE:-RelWithDebInfo}" \
    ${KESTRA_CMAKE_ARGS:-} >/dev/null
# KESTRA_BUILD_JOBS caps the parallel jobs where several builds share a machine.
cmake --build "$build" -j "${KESTRA_BUILD_JOBS:-$(nproc)}"
