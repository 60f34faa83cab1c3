#!/usr/bin/env python3
"""Debug server round trips over loopback against the real program, in "--tcp"
mode (the machine on the core runner) and in "--tcp-observe" mode (beside the
headless loop): "ping" (touches no machine state: the loopback's own cost),
"registers" and a 4 KiB "read_ewram" (target: under 100 us each), each timed
from the Python client and from the C++ client bench_tcp_client, which takes
the script's own cost out of the figure. Then "run_frames" of 1000 frames in
"--tcp" mode against the uncapped headless rate of the same cartridge
(target: within 5%).

usage: tcp_debug.py PROGRAM FIXTURE_DIR [CART] [--client BENCH_TCP_CLIENT]
"""
import hashlib
import json
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time

REQUESTS = (("ping", {"cmd": "ping"}), ("registers", {"cmd": "registers"}),
            ("read_ewram 4 KiB", {"cmd": "read_ewram", "addr": 0, "len": 4096}))


def sha1(path):
    with open(path, "rb") as f:
        return hashlib.sha1(f.read()).hexdigest()


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Client:
    def __init__(self, port):
        self.c = socket.create_connection(("127.0.0.1", port))
        self.c.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.f = self.c.makefile("rb")

    def ask(self, obj):
        self.c.sendall((json.dumps(obj) + "\n").encode())
        return json.loads(self.f.readline())

    def close(self):
        self.f.close()
        self.c.close()


def verdict(us):
    return "ok" if us < 100 else "over 100 us"


def round_trips(mode, port, client_program, count):
    c = Client(port)
    if mode == "--tcp":
        c.ask({"cmd": "run_frames", "n": 30})
    for label, req in REQUESTS:
        reply = c.ask(req)
        if reply.get("ok") is not True:
            raise SystemExit(f"{mode} {label}: {reply}")
        t = time.perf_counter()
        for _ in range(count):
            c.ask(req)
        us = (time.perf_counter() - t) / count * 1e6
        print(f"{mode:13s} python {label:17s} {us:8.1f} us per round trip ({verdict(us)})")
    # One client at a time: the C++ client gets the server next.
    c.close()
    if client_program:
        lines = [json.dumps(req) for _, req in REQUESTS]
        out = subprocess.run([client_program, str(port), str(count)] + lines, capture_output=True, text=True,
                             timeout=300)
        if out.returncode != 0:
            raise SystemExit(f"{mode} bench_tcp_client: {out.stderr.strip()}")
        for (label, _), row in zip(REQUESTS, out.stdout.splitlines()):
            us = float(row.split()[-3])
            print(f"{mode:13s} c++    {label:17s} {us:8.1f} us per round trip ({verdict(us)})")
    return Client(port)


def start(base, extra, work, env):
    port = free_port()
    proc = subprocess.Popen(base + [a.replace("{port}", str(port)) for a in extra], cwd=work, env=env,
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
    while b"listening on" not in proc.stdout.readline():
        if proc.poll() is not None:
            raise SystemExit(f"program ended before listening: {extra}")
    return proc, port


def main(argv):
    args = list(argv[1:])
    client_program = None
    if "--client" in args:
        i = args.index("--client")
        client_program = os.path.abspath(args[i + 1])
        del args[i:i + 2]
    program, fixtures = os.path.abspath(args[0]), os.path.abspath(args[1])
    cart = args[2] if len(args) > 2 else "cart_vblank_counter.gba"
    if client_program is None:
        beside = os.path.join(os.path.dirname(program), "bench", "bench_tcp_client")
        client_program = beside if os.path.exists(beside) else None
    if client_program is None:
        print("bench_tcp_client not found: Python figures only")
    bios, rom = os.path.join(fixtures, "test_bios.bin"), os.path.join(fixtures, cart)
    base = [program, "--no-launcher", "--bios", bios, "--bios-sha1", sha1(bios), "--rom", rom, "--rom-sha1",
            sha1(rom), "--save", "bench.sav"]
    env = {k: v for k, v in os.environ.items() if not k.startswith(("CORVANTEL_", "QUENLO_"))}
    env["SDL_VIDEODRIVER"] = "dummy"
    env["SDL_AUDIODRIVER"] = "dummy"
    work = tempfile.mkdtemp(prefix="quenlo_bench_tcp_")
    count = 5000
    try:
        proc, port = start(base, ["--tcp", "{port}"], work, env)
        c = round_trips("--tcp", port, client_program, count)
        t = time.perf_counter()
        r = c.ask({"cmd": "run_frames", "n": 1000})
        tcp_fps = r["frames"] / (time.perf_counter() - t)
        c.ask({"cmd": "quit"})
        proc.wait(timeout=30)

        proc, port = start(base, ["--no-window", "--frames", "100000000", "--tcp-observe", "{port}"], work, env)
        c = round_trips("--tcp-observe", port, client_program, count)
        c.ask({"cmd": "quit"})
        c.close()
        proc.terminate()
        proc.wait(timeout=30)

        out = subprocess.run(base + ["--no-window", "--uncapped", "--frames", "1030"], cwd=work, env=env,
                             capture_output=True, text=True, timeout=300).stdout
        m = re.search(r"bounded_run .*guest_fps=([0-9.]+)", out)
        headless = float(m.group(1)) if m else 0.0
        ratio = tcp_fps / headless if headless else 0.0
        print(f"--tcp         run_frames 1000: {tcp_fps:.1f} fps, headless uncapped {headless:.1f} fps, "
              f"ratio {ratio:.3f} ({'within 5%' if ratio >= 0.95 else 'more than 5% slower'})")
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
