#!/usr/bin/env bash
# Installs what is missing, builds, starts the reference server on loopback
# and the client (through its launcher) against it. The server stops when
# the client ends.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh"
bin="${KESTRA_BUILD_DIR:-$root/build}/bin"
export KESTRA_HOME="${KESTRA_HOME:-$HOME/Kestra}"
data="${KESTRA_SERVER_DATA:-$HOME/.local/share/kestra-server}"
mkdir -p "$KESTRA_HOME" "$data"

pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; }
trap cleanup EXIT

"$bin/kestra-server" --listen 127.0.0.1:3300 --data "$data" &
pids+=($!)
echo "kestra-server listening on 127.0.0.1:3300 (data in $data)"

if [ -z "${DISPLAY:-}" ]; then
    # No desktop: run on a virtual screen so the programs still start.
    export DISPLAY=:77
    Xvfb "$DISPLAY" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
    pids+=($!)
    sleep 1
    echo "No DISPLAY: the client runs on the virtual screen $DISPLAY"
fi
# Sound: use the desktop's PulseAudio, or start the project's own.
pactl info >/dev/null 2>&1 || eval "$("$root/scripts/pulse-up.sh")"

launcher="$bin/kestrac"
[ -x "$launcher" ] || launcher="$bin/kestrac.dll"
echo "Program folder: $KESTRA_HOME"
"$launcher"
# The launcher starts the client detached and ends; wait for the client.
sleep 1
while pgrep -f "$bin/kestrac.dll" >/dev/null; do sleep 1; done
