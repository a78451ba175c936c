#!/usr/bin/env bash
# Starts a private PulseAudio daemon with a null sink "spk" and a virtual
# source "mic" on its monitor, so what is played can be recorded back.
# Prints the environment to use it (eval "$(scripts/pulse-up.sh)").
#
# An idle null sink renders in blocks of up to two seconds, and a recording
# that starts inside such a block misses the rest of it. A low-latency
# loopback from the monitor into a second null sink ("drain") keeps the
# blocks short, so recordings start when they are started.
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
if ! pactl list short sinks | grep -q $'\tdrain\t'; then
    pactl load-module module-null-sink sink_name=drain >/dev/null
    pactl load-module module-loopback source=spk.monitor sink=drain latency_msec=20 \
        source_dont_move=true sink_dont_move=true >/dev/null
fi
pactl set-default-sink spk >/dev/null
pactl set-default-source mic >/dev/null
echo "export XDG_RUNTIME_DIR='$runtime' PULSE_RUNTIME_PATH='$runtime/pulse'"
