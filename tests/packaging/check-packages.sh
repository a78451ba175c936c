#!/usr/bin/env bash
# Makes the two Debian packages from this build and checks them as an
# operator would meet them: the files each holds (nothing missing, nothing of
# the other package), their control data, and the server's service unit
# (systemd-analyze verify, against the package's own files).
# Usage: check-packages.sh BUILD_DIR
set -euo pipefail
build="$1"
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

(cd "$build" && cpack -G DEB -B "$out" >"$out/cpack.log" 2>&1) || { cat "$out/cpack.log"; fail "cpack"; }
client=$(ls "$out"/kestra_*_*.deb) || fail "no kestra package"
server=$(ls "$out"/kestra-server_*_*.deb) || fail "no kestra-server package"

files() { dpkg-deb -c "$1" | awk '{ print $6 }' | grep -v '/$' | sed 's#^\./#/#' | sort; }
expect() {
    local deb="$1"; shift
    diff <(printf '%s\n' "$@" | sort) <(files "$deb") || fail "files of $(basename "$deb")"
}

expect "$client" \
    /usr/bin/kestrac /usr/bin/kestrac.dll /usr/lib/kestra/libkestra_keymaker.so \
    /usr/lib/kestra/libkestra_sealing.so /usr/lib/kestra/libkestra_sound.so \
    /usr/share/applications/kestra.desktop /usr/share/applications/kestra-setup.desktop \
    /usr/share/icons/hicolor/64x64/apps/kestra.png /usr/share/icons/hicolor/256x256/apps/kestra.png \
    /usr/share/kestra/Hostoff.wav /usr/share/kestra/Inuse.wav /usr/share/kestra/Msgsent.wav \
    /usr/share/kestra/Newmail.wav /usr/share/kestra/Nonew.wav /usr/share/kestra/Wm1time.reg \
    /usr/share/kestra/banner.png /usr/share/kestra/kestra-256.png /usr/share/kestra/kestra-64.png \
    /usr/share/kestra/portrait.png /usr/share/kestra/welcome.png
expect "$server" \
    /etc/default/kestra-server /usr/bin/kestra-server \
    /usr/lib/systemd/system/kestra-server.service /usr/share/man/man8/kestra-server.8.gz

field() { dpkg-deb -f "$1" "$2"; }
[ "$(field "$client" Package)" = kestra ] || fail "client package name"
[ "$(field "$server" Package)" = kestra-server ] || fail "server package name"
field "$client" Depends | grep -q libqt6widgets6 || fail "client depends on Qt (shlibdeps)"
# Read from the sound module, which the client loads itself.
field "$client" Depends | grep -q libqt6multimedia6 || fail "client depends on Qt Multimedia"
# Read from the key maker module, likewise.
field "$client" Depends | grep -q libssl3 || fail "client depends on OpenSSL"
# Read from the sealing module, likewise.
field "$client" Depends | grep -q libsodium23 || fail "client depends on libsodium"
field "$server" Depends | grep -q adduser || fail "server depends on adduser"
field "$server" Depends | grep -q libsqlite3 || fail "server depends on SQLite (shlibdeps)"

dpkg-deb -e "$server" "$out/control"
[ "$(cat "$out/control/conffiles")" = /etc/default/kestra-server ] || fail "conffiles"
for script in postinst prerm postrm; do
    [ -x "$out/control/$script" ] || fail "$script not executable"
    sh -n "$out/control/$script" || fail "$script syntax"
done
grep -q 'adduser --system' "$out/control/postinst" || fail "postinst makes no system user"

# The unit as installed: its programs and paths are the package's own.
dpkg-deb -x "$server" "$out/root"
unit="$out/root/usr/lib/systemd/system/kestra-server.service"
zcat "$out/root/usr/share/man/man8/kestra-server.8.gz" | grep -q '^\.TH KESTRA-SERVER 8' || fail "manual page"
# The system's own units beside it, for the targets it names; the manual
# page it names is the package's, checked above.
cp -rn /usr/lib/systemd/system/. "$out/root/usr/lib/systemd/system/"
SYSTEMD_LOG_LEVEL=warning systemd-analyze verify --man=no --root="$out/root" \
    /usr/lib/systemd/system/kestra-server.service 2>"$out/verify.log" ||
    { cat "$out/verify.log"; fail "systemd-analyze verify"; }
if [ -s "$out/verify.log" ]; then cat "$out/verify.log"; fail "systemd-analyze verify warned"; fi
echo "packages and unit OK: $(basename "$client") $(basename "$server")"
