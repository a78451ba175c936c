#!/usr/bin/env bash
# Starts a private PulseAudio daemon with a null sink "spk" and a virtual
# source "mic" on its monitor, so what is played can be recorded back.
# Prints the environment to use it (eval "$(scripts/pulse-up.sh)").
set -euo pipefail
runtime="${KESTRA_PULSE_DIR:-/tmp/kestra-pulse-$(id -u)}"
mkdir -p "$runtime"
chmod 700 "$runtime"
export XDG_RUNTIME_DIR="$runtime"
export PULSE_RUNTIME_PATH="$runtime/pulse"
export HOME="${HOME:-/root}"
if ! pactl info >/dev/null 2>&1; then
    pulseaudio --daemonize=yes --exit-idle-time=-1 --disallow-exit --disable-shm=yes \
        --log-target=file:"$runtime/pulse.log" -n \
        --load="module-native-protocol-unix" \
        --load="module-null-sink sink_name=spk" \
        --load="module-virtual-source source_name=mic master=spk.monitor" 2>>"$runtime/pulse-start.log"
    for _ in $(seq 1 50); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done
fi
pactl set-default-sink spk >/dev/null
pactl set-default-source mic >/dev/null
echo "export XDG_RUNTIME_DIR='$runtime' PULSE_RUNTIME_PATH='$runtime/pulse'"
