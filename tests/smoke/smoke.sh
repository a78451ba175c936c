#!/usr/bin/env bash
# The real programs as a user starts them, driven from outside: on a private
# X display, with a fresh program folder and a server on loopback, start the
# launcher, type the server (by host name) into its setup window and press
# "Welcome!", type an address into the client and click "Click Here To Save
# Your Email Address", check both settings files and the login at the server,
# open and hide the photo offer, switch to the pager and back, and close the
# client with its Close button.
# Screenshots go to <build>/test-artifacts/smoke (main-window.png and
# pager-window.png are the README's).
#
# Usage: smoke.sh <build dir>
# The server is build/bin/kestra-server when built, otherwise a small
# listener that records what the client sends.
set -euo pipefail

build="$(cd "${1:?usage: smoke.sh <build dir>}" && pwd)"
bin="$build/bin"
artifacts="$build/test-artifacts/smoke"
address_typed="Smoke.Tester@Example.ORG"
address="smoke.tester@example.org"
mkdir -p "$artifacts"
rm -f "$artifacts"/*.png

work="$(mktemp -d)"
home="$work/Kestra"
mkdir -p "$home"
pids=()
client_pid=""
cleanup() {
    local status=$?
    if [ -n "$client_pid" ]; then kill "$client_pid" 2>/dev/null || true; fi
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    wait 2>/dev/null || true
    if [ $status -ne 0 ]; then
        echo "--- server output"
        cat "$work/server.log" 2>/dev/null || true
        echo "--- launcher and client output"
        cat "$work/launcher.log" 2>/dev/null || true
    fi
    [ -n "${KEEP_WORK:-}" ] || rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "FAIL: $*" >&2
    shot failure || true
    exit 1
}

# Waits up to $1 seconds for the command after it to succeed.
wait_for() {
    local timeout=$1
    shift
    local end=$((SECONDS + timeout))
    until "$@"; do
        [ $SECONDS -lt $end ] || return 1
        sleep 0.2
    done
}

# A process has ended once it is gone or only its exit status is left.
ended() { [ ! -e "/proc/$1" ] || grep -q '^[0-9]* (.*) Z' "/proc/$1/stat" 2>/dev/null; }

shot() {
    local file="$artifacts/$1.png"
    import -window root "$file" && echo "screenshot: $file"
}

free_port() {
    python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# --- a display of our own
display=97
while [ -e "/tmp/.X$display-lock" ] || [ -e "/tmp/.X11-unix/X$display" ]; do
    display=$((display + 1))
done
export DISPLAY=":$display"
export QT_QPA_PLATFORM=xcb
unset KESTRA_SHARE_DIR
Xvfb "$DISPLAY" -screen 0 1024x768x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)
wait_for 20 xdpyinfo >/dev/null 2>&1 || fail "Xvfb did not start on $DISPLAY"

# --- the server on loopback
port="$(free_port)"
if [ -x "$bin/kestra-server" ]; then
    mkdir -p "$work/data"
    QT_LOGGING_RULES="kestra.*=true" "$bin/kestra-server" --listen "127.0.0.1:$port" \
        --data "$work/data" >"$work/server.log" 2>&1 &
    pids+=($!)
    peer="kestra-server"
else
    python3 - "$port" "$work/received" >"$work/server.log" 2>&1 <<'EOF' &
import socket, sys
port, out = int(sys.argv[1]), sys.argv[2]
srv = socket.socket()
srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
srv.bind(("127.0.0.1", port))
srv.listen(1)
print("listening", flush=True)
conn, _ = srv.accept()
with open(out, "ab", buffering=0) as f:
    while True:
        data = conn.recv(4096)
        if not data:
            break
        f.write(data)
EOF
    pids+=($!)
    peer="listener"
fi
port_open() { python3 -c "import socket; socket.create_connection(('127.0.0.1', $port), 1)" 2>/dev/null; }
if [ "$peer" = "kestra-server" ]; then
    wait_for 20 port_open || fail "kestra-server does not listen on port $port"
else
    wait_for 20 grep -qs listening "$work/server.log" || fail "the listener did not start"
fi
echo "server: $peer on 127.0.0.1:$port, program folder $home, display $DISPLAY"

# Window id by exact title, empty when none.
window() { xdotool search --name "^$1\$" 2>/dev/null | head -n 1; }
has_window() { [ -n "$(window "$1")" ]; }
# Clicks at a place given in twips inside a window's client area (no window
# manager runs, so the window's position is its client area's).
# Sets WX, WY to a window's position on the screen.
window_origin() {
    local geometry
    geometry="$(xdotool getwindowgeometry --shell "$1")"
    WX="$(sed -n 's/^X=//p' <<<"$geometry")"
    WY="$(sed -n 's/^Y=//p' <<<"$geometry")"
}
click_twips() {
    window_origin "$1"
    xdotool mousemove $((WX + $2 / 15)) $((WY + $3 / 15)) click 1
}

# --- the launcher: first run, so the welcome window waits
export KESTRA_HOME="$home"
"$bin/kestrac" >"$work/launcher.log" 2>&1 &
launcher_pid=$!
pids+=("$launcher_pid")
wait_for 30 has_window 'Kestra System Setup' || fail "the welcome window did not appear"
starter="$(window 'Kestra System Setup')"
sleep 0.5
shot 1-welcome
for prompt in Nonew.wav Wm1time.reg; do
    if [ -e "$build/share/kestra/$prompt" ]; then
        [ -e "$home/$prompt" ] || fail "the launcher did not copy $prompt into the program folder"
    fi
done

# The server as a newcomer types it: txtServer at 120, 2595, size 2910 x
# 300 (a host name, looked up by the client), txtPort at 720, 2985, size
# 900 x 300; then "Welcome!" at 840, 4110, size 1335 x 300.
type_into() {
    click_twips "$starter" "$1" "$2"
    xdotool key ctrl+a BackSpace
    xdotool type --delay 30 "$3"
}
type_into $((120 + 2910 / 2)) $((2595 + 300 / 2)) localhost
type_into $((720 + 900 / 2)) $((2985 + 300 / 2)) "$port"
shot 1-server-typed
click_twips "$starter" $((840 + 1335 / 2)) $((4110 + 300 / 2))
wait_for 30 has_window 'Kestra/Paging System' || fail "the client window did not appear"
main="$(window 'Kestra/Paging System')"
wait_for 10 ended "$launcher_pid" || fail "the launcher did not end after Welcome!"
printf 'address=localhost\nport=%s\ntls=off\n' "$port" | cmp -s - "$home/server.ini" ||
    fail "server.ini does not hold the server typed: $(cat "$home/server.ini" 2>/dev/null)"
echo "server.ini holds the server typed into the setup window"

# The client runs in the program folder.
find_client() {
    local p
    for p in $(pgrep -f "^$bin/kestrac.dll" || true); do
        if [ "$(readlink "/proc/$p/cwd")" = "$(readlink -f "$home")" ]; then
            client_pid=$p
            return 0
        fi
    done
    return 1
}
wait_for 10 find_client || fail "no client process runs with the program folder as working directory"
sleep 1
shot 2-address-prompt

# --- the address: txtYourEmail at 1320, 1200, size 3375 x 285
click_twips "$main" $((1320 + 3375 / 2)) $((1200 + 285 / 2))
xdotool windowfocus "$main" 2>/dev/null || true
xdotool type --delay 40 "$address_typed"
# Saved by a click on "Click Here To Save Your Email Address" (132, 5040,
# size 4455 x 255), which the window's 500 ms poll shows once something is
# typed; Enter in the box is the unit tests' part.
sleep 1.5
click_twips "$main" $((132 + 4455 / 2)) $((5040 + 255 / 2))

settings_written() { printf '%s \r\n' "$address" | cmp -s - "$home/kestra.ini"; }
wait_for 20 settings_written ||
    fail "kestra.ini does not hold '$address \\r\\n': $(od -c "$home/kestra.ini" 2>/dev/null | head -3)"
echo "kestra.ini holds the lower-cased address"

if [ "$peer" = "kestra-server" ]; then
    logged_in() { grep -q "login $address" "$work/server.log"; }
else
    logged_in() { printf 'L%s' "$address" | cmp -s - "$work/received"; }
fi
wait_for 30 logged_in || fail "the server did not see the login of $address"
echo "the server saw the login of $address"
sleep 1
shot 3-logged-in
import -window "$main" "$artifacts/main-window.png" && echo "screenshot: $artifacts/main-window.png"

# --- moving the mouse over the portrait (Picture1 at 4740, 120, size 1215 x
# 1335, above its captions) opens the photo offer; its OK hides it again
window_origin "$main"
xdotool mousemove $((WX + 4740 / 15 + 20)) $((WY + 120 / 15 + 20))
xdotool mousemove $((WX + 4740 / 15 + 40)) $((WY + 120 / 15 + 30))
wait_for 10 has_window 'Personal Photo for Kestra System' || fail "the photo offer did not open"
photo="$(window 'Personal Photo for Kestra System')"
sleep 0.5
shot 4-photo-offer
click_twips "$photo" $((2565 + 1185 / 2)) $((3210 + 300 / 2))
photo_hidden() { ! xdotool search --onlyvisible --name '^Personal Photo for Kestra System$' >/dev/null 2>&1; }
wait_for 10 photo_hidden || fail "OK did not hide the photo offer"

# --- Pager (in Modes at 4560, 1920; the button at 120, 240, size 975 x 255)
# switches to the pager window; its VoiceMail Program (3000, 3000, size
# 1575 x 255) comes back to the main window
visible() { xdotool search --onlyvisible --name "^$1\$" >/dev/null 2>&1; }
if [ "$peer" = "kestra-server" ]; then
    click_twips "$main" $((4560 + 120 + 975 / 2)) $((1920 + 240 + 255 / 2))
    wait_for 20 visible 'Kestra Pager' || fail "the pager window did not appear"
    pager="$(window 'Kestra Pager')"
    sleep 1
    import -window "$pager" "$artifacts/pager-window.png" &&
        echo "screenshot: $artifacts/pager-window.png"
    click_twips "$pager" $((3000 + 1575 / 2)) $((3000 + 255 / 2))
    wait_for 20 visible 'Kestra/Paging System' || fail "VoiceMail Program did not bring the main window back"
    main="$(xdotool search --onlyvisible --name '^Kestra/Paging System$' | head -n 1)"
    sleep 1
fi

# --- Close at 4785, 5040, size 975 x 255 ends the client
click_twips "$main" $((4785 + 975 / 2)) $((5040 + 255 / 2))
wait_for 20 ended "$client_pid" || fail "the client did not end on Close"
client_pid=""
shot 5-closed
echo "PASS: launcher, server setting, welcome, address, login, photo offer, pager and close"
