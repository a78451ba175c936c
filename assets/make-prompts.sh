#!/usr/bin/env bash
# Makes the spoken prompt sounds with espeak-ng and sox: small mono 16-bit
# 11025 Hz wave files, silence trimmed. Wm1time.reg is a wave file despite its
# name. Run again after changing a text; the results are checked in.
set -euo pipefail
out="${1:-$(cd "$(dirname "$0")" && pwd)}"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

make_prompt() {
    local file="$1" text="$2"
    espeak-ng -v en-us -s 165 -w "$tmp/raw.wav" "$text"
    # Trim leading and trailing silence, then resample to the small format.
    sox "$tmp/raw.wav" -t wav -r 11025 -c 1 -b 16 -e signed-integer "$out/$file" \
        silence 1 0.02 0.5% reverse silence 1 0.02 0.5% reverse pad 0.05 0.1
}

make_prompt Nonew.wav "You have no new messages."
make_prompt Newmail.wav "You have new mail."
make_prompt Msgsent.wav "Your message was sent."
make_prompt Hostoff.wav "The server is offline."
make_prompt Inuse.wav "All ports are in use."
make_prompt Wm1time.reg "Welcome to Kestra voice mail."
