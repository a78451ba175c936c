#!/usr/bin/env bash
# Stops the daemon that pulse-up.sh started.
runtime="${KESTRA_PULSE_DIR:-/tmp/kestra-pulse-$(id -u)}"
XDG_RUNTIME_DIR="$runtime" PULSE_RUNTIME_PATH="$runtime/pulse" pulseaudio --kill 2>/dev/null || true
