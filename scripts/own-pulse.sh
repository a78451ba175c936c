# Sourced by the test command and the benchmark: starts a sound daemon of the
# run's own, so that another run, a benchmark or a developer's pulse-down.sh
# on the same machine cannot stop it half-way. A folder named by
# KESTRA_PULSE_DIR is the caller's and is kept; one made here is removed by
# stop_pulse, which the caller runs on exit.
own_pulse=""
if [ -z "${KESTRA_PULSE_DIR:-}" ]; then
    own_pulse="$(mktemp -d /tmp/kestra-pulse-XXXXXX)"
    export KESTRA_PULSE_DIR="$own_pulse"
fi
stop_pulse() {
    "$root/scripts/pulse-down.sh"
    [ -z "$own_pulse" ] || rm -rf "$own_pulse"
}
pulse_env="$("$root/scripts/pulse-up.sh")" || {
    stop_pulse
    exit 1
}
eval "$pulse_env"
