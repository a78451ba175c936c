#!/bin/bash
# Runs inside the test container: one conversation with the server on
# 127.0.0.1:3300 over bash's /dev/tcp, printing each answer on a line.
#   kestra-talk.sh login ADDRESS           the login reply
#   kestra-talk.sh send ADDRESS TEXT       logs in, sends TEXT to ADDRESS
set -eu
exec 3<>/dev/tcp/127.0.0.1/3300
# Requests that carry an address end when the link goes quiet; an answer
# is whatever came within the second after a request.
ask() {
    printf "$1" >&3
    timeout 1 cat <&3 || true
    echo
}
ask "L$2"
if [ "$1" = send ]; then
    ask "S$2"
    size=${#3}
    ask "$(printf '\\x%02x\\x%02x\\x%02x\\x%02x' $((size & 255)) $((size >> 8 & 255)) 0 0)"
    ask "$3"
fi
