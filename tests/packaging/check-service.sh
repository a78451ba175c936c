#!/usr/bin/env bash
# The server's Debian package under a real systemd: boots Debian 12 in a
# container (systemd-nspawn), installs both packages made from this build,
# and checks what an operator relies on: kestra-server.service is active as
# its own user, answers a login, keeps a message across `systemctl
# restart`, raises its open-file limit under the unit's hardening (its log
# says so), and `apt-get purge` leaves the users' messages in place.
#
# The Debian system is made once with debootstrap from the mirror apt uses
# and kept in $KESTRA_ROOTFS_CACHE (default /var/cache/kestra-test-rootfs),
# with the packages it downloads; each run boots a copy of it. Needs root
# and a machine that can boot a container: otherwise it prints SKIP and
# why, and exits 77 (ctest counts it as skipped).
# Usage: check-service.sh BUILD_DIR
set -euo pipefail
build="$1"
here="$(cd "$(dirname "$0")" && pwd)"
cache="${KESTRA_ROOTFS_CACHE:-/var/cache/kestra-test-rootfs}"
skip() { echo "SKIP: $*"; exit 77; }
fail() { echo "FAIL: $*" >&2; exit 1; }
log() { echo "--- $* ($(date +%T))"; }

[ "$(id -u)" = 0 ] || skip "booting a container needs root"
for program in systemd-nspawn debootstrap nsenter cpack; do
    command -v "$program" >/dev/null || skip "$program is not installed"
done
[ -d /sys/fs/cgroup ] || skip "no cgroup file system"
unshare --mount --pid --fork true 2>/dev/null || skip "this machine cannot make namespaces"

# The base system, made once (and by one run at a time).
mkdir -p "$cache/archives/partial"
exec 9>"$cache/lock"
flock 9
base="$cache/bookworm"
if [ ! -x "$base/lib/systemd/systemd" ]; then
    mirror="$(grep -hoE 'https?://[^ ]+/debian/?' /etc/apt/sources.list /etc/apt/sources.list.d/* \
        2>/dev/null | grep -v security | head -n 1)"
    mirror="${mirror:-http://deb.debian.org/debian}"
    log "debootstrap from $mirror into $base"
    rm -rf "$base.partial"
    debootstrap --variant=minbase --include=systemd,systemd-sysv,dbus,ca-certificates \
        bookworm "$base.partial" "$mirror" >"$cache/debootstrap.log" 2>&1 ||
        skip "debootstrap failed (no mirror reachable?); see $cache/debootstrap.log"
    mv "$base.partial" "$base"
fi
flock -u 9

work="$(mktemp -d /var/tmp/kestra-service.XXXXXX)"
machine="kestra-test-$$"
root="$work/root"
nspawn_pid=""
leader=""
cgroups_before="$work/cgroups-before"
find /sys/fs/cgroup -mindepth 1 -type d 2>/dev/null | sort >"$cgroups_before" || true
cleanup() {
    if [ -n "$leader" ] && kill -0 "$leader" 2>/dev/null; then
        nsenter -t "$leader" -m -u -i -p -- systemctl poweroff >/dev/null 2>&1 || true
    fi
    if [ -n "$nspawn_pid" ]; then
        for _ in $(seq 100); do kill -0 "$nspawn_pid" 2>/dev/null || break; sleep 0.2; done
        kill -KILL "$nspawn_pid" 2>/dev/null || true
        wait "$nspawn_pid" 2>/dev/null || true
    fi
    # A container that never finished booting ignores the poweroff; its
    # init (and with it everything inside) goes now.
    if [ -n "$leader" ] && kill -0 "$leader" 2>/dev/null; then
        kill -KILL "$leader"
        for _ in $(seq 50); do kill -0 "$leader" 2>/dev/null || break; sleep 0.1; done
    fi
    # What the container left: its cgroups (deepest first) and nspawn's
    # runtime folders.
    find /sys/fs/cgroup -mindepth 1 -type d 2>/dev/null | sort | comm -13 "$cgroups_before" - |
        sort -r | while read -r dir; do rmdir "$dir" 2>/dev/null || true; done
    rm -rf "/run/systemd/nspawn/propagate/$machine" "/run/systemd/nspawn/unix-export/$machine"
    [ -d "$root" ] && rm -f "/run/systemd/nspawn/locks/$(stat -c 'inode-%d:%i' "$root")"
    rmdir /run/systemd/nspawn/propagate /run/systemd/nspawn/unix-export \
        /run/systemd/nspawn/locks /run/systemd/nspawn 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

log "packages"
(cd "$build" && cpack -G DEB -B "$work/debs" >"$work/cpack.log" 2>&1) ||
    { cat "$work/cpack.log"; fail "cpack"; }
cp -a "$base" "$root"
mkdir -p "$root/root/debs"
cp "$work"/debs/kestra_*.deb "$work"/debs/kestra-server_*.deb "$root/root/debs/"
install -m 755 "$here/kestra-talk.sh" "$root/usr/local/bin/kestra-talk"
echo "$machine" >"$root/etc/hostname"

nspawn=(systemd-nspawn -q -D "$root" --register=no --keep-unit -M "$machine"
    --bind="$cache/archives:/var/cache/apt/archives")
# The packages' dependencies, fetched before the boot (the booted container
# has a network of its own, without the mirror).
log "dependencies"
"${nspawn[@]}" --pipe sh -c 'apt-get -q update && apt-get -qy --no-install-recommends --download-only install \
    /root/debs/kestra-server_*.deb /root/debs/kestra_*.deb' >"$work/download.log" 2>&1 ||
    { tail -n 30 "$work/download.log"; fail "downloading the dependencies"; }

log "boot"
"${nspawn[@]}" -b --private-network --console=passive >"$work/boot.log" 2>&1 &
nspawn_pid=$!
# The container's init: the descendant of nspawn that runs systemd.
for _ in $(seq 100); do
    for pid in $(pgrep -P "$nspawn_pid") $(for p in $(pgrep -P "$nspawn_pid"); do pgrep -P "$p"; done); do
        [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = systemd ] && leader=$pid
    done
    [ -n "$leader" ] && break
    kill -0 "$nspawn_pid" 2>/dev/null || break
    sleep 0.1
done
[ -n "$leader" ] || { cat "$work/boot.log"; skip "this machine cannot boot a container"; }
inside() { nsenter -t "$leader" -m -u -i -p -n -- env PATH=/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin "$@"; }
state="$(inside timeout 120 systemctl is-system-running --wait 2>/dev/null || true)"
case "$state" in
running | degraded) ;;
*) cat "$work/boot.log"; fail "the container did not boot: '$state'" ;;
esac

log "install"
inside sh -c 'DEBIAN_FRONTEND=noninteractive apt-get -qy --no-install-recommends install \
    /root/debs/kestra-server_*.deb /root/debs/kestra_*.deb' >"$work/install.log" 2>&1 ||
    { tail -n 30 "$work/install.log"; fail "installing the packages"; }

active() {
    for _ in $(seq 50); do
        [ "$(inside systemctl is-active kestra-server.service)" = active ] &&
            inside kestra-talk login probe@example.org | grep -q 'messages\|^ *[0-9]' && return 0
        sleep 0.2
    done
    inside journalctl -u kestra-server.service --no-pager | tail -n 20
    return 1
}
log "service"
active || fail "kestra-server.service is not active, or answers no login"
main_pid="$(inside systemctl show -p MainPID --value kestra-server.service)"
[ "$(inside stat -c %U "/proc/$main_pid")" = kestra-server ] || fail "the service does not run as kestra-server"
login="$(inside kestra-talk login alice@example.org)"
echo "$login" | grep -q '^ *0' || fail "no login reply: $login"

sent="$(inside kestra-talk send alice@example.org 'survives a restart')"
echo "$sent" | grep -q 'Message stored' || fail "the message was not stored: $sent"
inside systemctl restart kestra-server.service
active || fail "not active after a restart"
echo "$(inside kestra-talk login alice@example.org)" | grep -q '^ *1' || fail "the message did not survive the restart"

# The unit's hardening lets the server raise its soft open-file limit: a
# drop-in starts it at 1024 under a hard limit of 4096.
inside mkdir -p /etc/systemd/system/kestra-server.service.d
inside sh -c 'printf "[Service]\nLimitNOFILE=1024:4096\n" >/etc/systemd/system/kestra-server.service.d/limit.conf'
inside systemctl daemon-reload
inside systemctl restart kestra-server.service
active || fail "not active with the smaller limit"
limit_line="$(inside journalctl -u kestra-server.service --no-pager -o cat | grep 'open-file limit' | tail -n 1)"
echo "server: $limit_line"
echo "$limit_line" | grep -q 'raised from 1024 to 1256' || fail "the open-file limit was not raised"
[ "$(inside sh -c "grep 'Max open files' /proc/\$(systemctl show -p MainPID --value kestra-server)/limits | awk '{ print \$4 }'")" = 1256 ] ||
    fail "the process does not have the raised limit"

log "purge"
inside sh -c 'DEBIAN_FRONTEND=noninteractive apt-get -qy purge kestra-server' >"$work/purge.log" 2>&1 ||
    { tail -n 30 "$work/purge.log"; fail "purge"; }
inside test -s /var/lib/kestra-server/kestra-server.sqlite || fail "purge removed the users' messages"
inside systemctl is-active -q kestra-server.service && fail "still running after purge"
log "all checks passed"
