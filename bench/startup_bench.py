#!/usr/bin/env python3
"""Start-up time, idle memory and idle processor use of the client beside a
minimal Qt Widgets window (the floor), side by side in one run under Xvfb.

The client runs as users start it: a fresh program folder holding the stored
address, server.ini and the prompt sounds, pointed at the reference server.
A pass-through relay in front of the server notes when the login request
arrives (the server itself only reports it after its quiet wait) and can cut
the link, which makes the client play its "server offline" prompt.

Prints markdown table rows: | measure | client | floor | ratio | goal | result |
"""
import argparse
import os
import shutil
import socket
import statistics
import struct
import subprocess
import sys
import tempfile
import threading
import time

ADDRESS = "bench@example.org"
CLIENT_TITLE = "Kestra/Paging System"
LAUNCHER_TITLE = "Kestra System Setup"  # the launcher's first-run window
QT_LIBS_BEYOND_THE_FLOOR = ["libQt6Network.so.6", "libQt6Multimedia.so.6"]
FLOOR_TITLE = "Kestra Bench Floor"
TICK = os.sysconf("SC_CLK_TCK")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Relay:
    """Forwards loopback connections to the server and notes the moment the
    whole login request has passed."""

    def __init__(self, upstream_port):
        self.upstream = upstream_port
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.port = self.listener.getsockname()[1]
        self.login_at = None
        self.login_seen = threading.Event()
        self.links = []
        threading.Thread(target=self._accept, daemon=True).start()

    def reset(self):
        self.login_at = None
        self.login_seen.clear()

    def cut(self):
        for a, b in self.links:
            for s in (a, b):
                try:
                    s.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass
        self.links = []

    def _accept(self):
        while True:
            down, _ = self.listener.accept()
            up = socket.create_connection(("127.0.0.1", self.upstream))
            for s in (down, up):
                s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            self.links.append((down, up))
            threading.Thread(target=self._pump, args=(down, up, True), daemon=True).start()
            threading.Thread(target=self._pump, args=(up, down, False), daemon=True).start()

    def _pump(self, src, dst, watch):
        want = b"L" + ADDRESS.encode("latin-1")
        seen = b""
        while True:
            try:
                data = src.recv(65536)
            except OSError:
                data = b""
            if watch and self.login_at is None:
                seen += data
                if seen.startswith(want):
                    self.login_at = time.monotonic()
                    self.login_seen.set()
            if not data:
                try:
                    dst.shutdown(socket.SHUT_WR)
                except OSError:
                    pass
                return
            try:
                dst.sendall(data)
            except OSError:
                return


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICK  # utime + stime


def memory_kib(pid):
    out = {}
    with open(f"/proc/{pid}/smaps_rollup") as f:
        for line in f:
            key, _, rest = line.partition(":")
            if key in ("Rss", "Pss"):
                out[key] = int(rest.split()[0])
    return out


# Where the idle client's resident memory lies, by mapping: the libraries and
# shared memory of the sound stack, Qt's other libraries, anonymous memory
# (the heap: widgets, pictures, decoded sounds), fonts.
MEMORY_PARTS = (
    ("sound stack", ("Multimedia", "pulse", "sndfile", "FLAC", "vorbis", "opus", "ogg",
                     "mp3lame", "mpg123", "asyncns", "kestra_sound", "memfd:pulseaudio")),
    ("other Qt libraries", ("libQt6",)),
    ("fonts", (".ttf", ".otf", ".pcf", "fontconfig")),
    ("other libraries", (".so",)),
)


def memory_parts_kib(pid):
    """Resident KiB by MEMORY_PARTS, the rest (anonymous, heap, stack) as "anonymous"."""
    parts = {name: 0 for name, _ in MEMORY_PARTS}
    parts["anonymous"] = 0
    name = "anonymous"
    with open(f"/proc/{pid}/smaps") as f:
        for line in f:
            first = line.split(None, 1)[0]
            if "-" in first and not first.endswith(":"):  # a mapping's header line
                fields = line.split(None, 5)
                path = fields[5].strip() if len(fields) > 5 else ""
                name = next((n for n, keys in MEMORY_PARTS if any(k in path for k in keys)),
                            "anonymous")
            elif first == "Rss:":
                parts[name] += int(line.split()[1])
    return parts


def wave_seconds(path):
    with open(path, "rb") as f:
        data = f.read()
    rate = bytes_per_sec = None
    pos = 12
    while pos + 8 <= len(data):
        cid, size = data[pos:pos + 4], struct.unpack("<I", data[pos + 4:pos + 8])[0]
        if cid == b"fmt ":
            bytes_per_sec = struct.unpack("<I", data[pos + 16:pos + 20])[0]
        if cid == b"data":
            return size / bytes_per_sec
        pos += 8 + size + (size & 1)
    raise ValueError(path)


def sounding():
    """Whether any stream plays on the sound server now."""
    r = subprocess.run(["pactl", "list", "short", "sink-inputs"], capture_output=True, text=True)
    return bool(r.stdout.strip())


def one_run(args, env, title, command, relay=None, home=None):
    watch = subprocess.Popen([args.watch, title, "30"], stdout=subprocess.PIPE, text=True, env=env)
    assert watch.stdout.readline().strip() == "ready"
    if relay:
        relay.reset()
    run_env = dict(env)
    if home:
        run_env["KESTRA_HOME"] = home
    t0 = time.monotonic()
    proc = subprocess.Popen(command, env=run_env, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    result = {}
    try:
        shown = watch.stdout.readline().strip()
        watch.wait(timeout=30)
        result["window"] = (float(shown) - t0) * 1000 if shown else None
        if relay:
            result["login"] = ((relay.login_at - t0) * 1000
                               if relay.login_seen.wait(20) else None)
        time.sleep(max(0.0, t0 + 5 - time.monotonic()))
        mem = memory_kib(proc.pid)
        result["rss"], result["pss"] = mem["Rss"] / 1024, mem["Pss"] / 1024
        for part, kib in memory_parts_kib(proc.pid).items():
            result["rss " + part] = kib / 1024
        c0 = cpu_seconds(proc.pid)
        time.sleep(args.idle_window)
        result["idle_cpu"] = (cpu_seconds(proc.pid) - c0) / args.idle_window * 100
        if relay:
            # Cutting the link makes the client play its offline prompt.
            c0, s0 = cpu_seconds(proc.pid), time.monotonic()
            relay.cut()
            time.sleep(0.5)
            result["played"] = sounding()
            time.sleep(max(0.0, s0 + args.prompt_seconds - time.monotonic()))
            result["prompt_cpu"] = ((cpu_seconds(proc.pid) - c0)
                                    / (time.monotonic() - s0) * 100)
        result["alive"] = proc.poll() is None
    finally:
        proc.terminate()
        proc.wait(timeout=10)
        if watch.poll() is None:
            watch.kill()
    return result


def prepare_home(root, relay_port, share):
    home = tempfile.mkdtemp(prefix="home-", dir=root)
    with open(os.path.join(home, "server.ini"), "w") as f:
        f.write(f"address=127.0.0.1\nport={relay_port}\npagerPort={free_port()}\n")
    with open(os.path.join(home, "kestra.ini"), "wb") as f:
        f.write(ADDRESS.encode("latin-1") + b" \r\n")
    for name in os.listdir(share):  # what the launcher copies in on a first run
        if name.endswith((".wav", ".reg")):
            shutil.copy(os.path.join(share, name), home)
    return home


def start_xvfb():
    read, write = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "1280x1024x24",
                             "-nolisten", "tcp"], pass_fds=(write,), stderr=subprocess.DEVNULL)
    os.close(write)
    with os.fdopen(read) as f:
        display = ":" + f.readline().strip()
    return xvfb, display


def start_server(args, root):
    port = free_port()
    log = open(os.path.join(root, "server.log"), "w")
    server = subprocess.Popen([os.path.join(args.bin, "kestra-server"), "--listen",
                               f"127.0.0.1:{port}", "--data", os.path.join(root, "data"),
                               "--pager-port", str(free_port())], stderr=log)
    for _ in range(100):
        with open(log.name) as f:
            if "listening on" in f.read():
                return server, port
        time.sleep(0.05)
    raise RuntimeError("kestra-server did not start")


def row(name, client, floor, goal, limit):
    """limit None: a figure reported without a goal."""
    ratio = client / floor if floor else None
    verdict = ("-" if limit is None else
               "holds" if ratio is not None and ratio <= limit else "does not hold")
    r = f"{ratio:.2f}x" if ratio is not None else "-"
    print(f"| {name} | {client:.1f} | {floor:.1f} | {r} | {goal} | {verdict} |")


def median(runs, key):
    values = [r[key] for r in runs if r.get(key) is not None]
    return statistics.median(values) if values else float("nan")


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--bin", required=True)
    p.add_argument("--share", required=True)
    p.add_argument("--watch", required=True)
    p.add_argument("--floor", required=True)
    p.add_argument("--runs", type=int, default=5)
    p.add_argument("--idle-window", type=float, default=5.0)
    a = p.parse_args()
    a.prompt_seconds = wave_seconds(os.path.join(a.share, "Hostoff.wav")) + 0.5

    root = tempfile.mkdtemp(prefix="kestra-startup-")
    xvfb, display = start_xvfb()
    server, port = start_server(a, root)
    relay = Relay(port)
    env = dict(os.environ, DISPLAY=display, QT_QPA_PLATFORM="xcb")
    # Where the client's time goes beyond the floor, each part measured on its
    # own: the floor with one line of text (fonts), and the floor with the
    # client's network and sound libraries loaded at start.
    extra_libs = ":".join(QT_LIBS_BEYOND_THE_FLOOR)
    preload_env = dict(env, LD_PRELOAD=extra_libs)
    client_runs, floor_runs, launcher_runs, label_runs, preload_runs = [], [], [], [], []
    picture_runs = []
    picture = os.path.join(a.share, "welcome.png")
    try:
        for i in range(a.runs):
            floor_runs.append(one_run(a, env, FLOOR_TITLE, [a.floor]))
            label_runs.append(one_run(a, env, FLOOR_TITLE, [a.floor, "--label"]))
            preload_runs.append(one_run(a, preload_env, FLOOR_TITLE, [a.floor]))
            picture_runs.append(one_run(a, env, FLOOR_TITLE, [a.floor, "--picture", picture]))
            # An empty program folder: the launcher shows its first-run window.
            launcher_runs.append(one_run(a, env, LAUNCHER_TITLE, [os.path.join(a.bin, "kestrac")],
                                         home=tempfile.mkdtemp(prefix="first-", dir=root)))
            home = prepare_home(root, relay.port, a.share)
            client_runs.append(one_run(a, env, CLIENT_TITLE, [os.path.join(a.bin, "kestrac.dll")],
                                       relay, home))
            print(f"  run {i + 1}: client {client_runs[-1]}  floor {floor_runs[-1]}"
                  f"  launcher {launcher_runs[-1]}",
                  file=sys.stderr)
    finally:
        server.terminate()
        xvfb.terminate()
        server.wait()
        xvfb.wait()
        shutil.rmtree(root, ignore_errors=True)

    floor_window = median(floor_runs, "window")
    row("start-up: window shown (ms)", median(client_runs, "window"), floor_window,
        "<= 1.3x floor", 1.3)
    row("start-up: login request at the server (ms; floor: its window)",
        median(client_runs, "login"), floor_window, "<= 1.3x floor", 1.3)
    for name, runs in (("floor with one line of text (fonts)", label_runs),
                       ("floor with Qt Network and Multimedia loaded", preload_runs),
                       ("floor with a picture and icon read the ordinary way", picture_runs)):
        row(f"breakdown: {name}: window shown (ms)", median(runs, "window"), floor_window,
            "reported", None)
        row(f"breakdown: {name}: idle RSS (MiB)", median(runs, "rss"),
            median(floor_runs, "rss"), "reported", None)
    row("launcher: its window shown (ms)", median(launcher_runs, "window"), floor_window,
        "<= 1.2x floor", 1.2)
    row("idle RSS 5 s after start (MiB)", median(client_runs, "rss"), median(floor_runs, "rss"),
        "<= 1.3x floor", 1.3)
    row("idle PSS 5 s after start (MiB)", median(client_runs, "pss"), median(floor_runs, "pss"),
        "<= 1.3x floor", 1.3)
    for part in [n for n, _ in MEMORY_PARTS] + ["anonymous"]:
        row(f"breakdown: idle RSS, {part} (MiB)", median(client_runs, "rss " + part),
            median(floor_runs, "rss " + part), "reported", None)
    idle, floor_idle = median(client_runs, "idle_cpu"), median(floor_runs, "idle_cpu")
    ok = "holds" if idle < 1.0 else "does not hold"
    print(f"| idle CPU, {a.idle_window:.0f} s window (% of a core) | {idle:.2f} | {floor_idle:.2f}"
          f" | - | ~0 (< 1%) | {ok} |")
    prompt = median(client_runs, "prompt_cpu")
    played = sum(1 for r in client_runs if r.get("played"))
    ok = "holds" if prompt < 5.0 else "does not hold"
    print(f"| CPU while the offline prompt plays (% of a core; heard in {played}/{len(client_runs)}"
          f" runs) | {prompt:.2f} | {floor_idle:.2f} | - | ~0 (< 5%) | {ok} |")


if __name__ == "__main__":
    main()
