#!/usr/bin/env python3
"""Debug server round trips over loopback against the real program in "--tcp"
mode: "registers" and a 4 KiB "read_ewram" (targets: under 100 us each; "ping",
which touches no machine state, gives the loopback's own cost), and
"run_frames" of 1000 frames against the uncapped headless rate of the same
cartridge (target: within 5%).

usage: tcp_debug.py PROGRAM FIXTURE_DIR [CART]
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


def sha1(path):
    with open(path, "rb") as f:
        return hashlib.sha1(f.read()).hexdigest()


def main(argv):
    program, fixtures = os.path.abspath(argv[1]), os.path.abspath(argv[2])
    cart = argv[3] if len(argv) > 3 else "cart_vblank_counter.gba"
    bios, rom = os.path.join(fixtures, "test_bios.bin"), os.path.join(fixtures, cart)
    base = [program, "--no-launcher", "--bios", bios, "--bios-sha1", sha1(bios), "--rom", rom, "--rom-sha1",
            sha1(rom), "--save", "bench.sav"]
    env = {k: v for k, v in os.environ.items() if not k.startswith(("CORVANTEL_", "QUENLO_"))}
    work = tempfile.mkdtemp(prefix="quenlo_bench_tcp_")
    try:
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            port = s.getsockname()[1]
        proc = subprocess.Popen(base + ["--tcp", str(port)], cwd=work, env=env, stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
        while b"listening on" not in proc.stdout.readline():
            pass
        c = socket.create_connection(("127.0.0.1", port))
        c.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        f = c.makefile("rb")

        def ask(obj):
            c.sendall((json.dumps(obj) + "\n").encode())
            return json.loads(f.readline())

        ask({"cmd": "run_frames", "n": 30})
        # ping touches no machine state: the loopback's own cost on this host.
        for label, req in (("ping", {"cmd": "ping"}), ("registers", {"cmd": "registers"}),
                           ("read_ewram 4 KiB", {"cmd": "read_ewram", "addr": 0, "len": 4096})):
            n = 5000
            t = time.perf_counter()
            for _ in range(n):
                ask(req)
            us = (time.perf_counter() - t) / n * 1e6
            print(f"tcp {label:17s} {us:8.1f} us per round trip ({'ok' if us < 100 else 'over 100 us'})")
        t = time.perf_counter()
        r = ask({"cmd": "run_frames", "n": 1000})
        tcp_fps = r["frames"] / (time.perf_counter() - t)
        ask({"cmd": "quit"})
        proc.wait(timeout=30)
        out = subprocess.run(base + ["--no-window", "--uncapped", "--frames", "1030"], cwd=work, env=env,
                             capture_output=True, text=True, timeout=300).stdout
        m = re.search(r"bounded_run .*guest_fps=([0-9.]+)", out)
        headless = float(m.group(1)) if m else 0.0
        ratio = tcp_fps / headless if headless else 0.0
        print(f"run_frames 1000: {tcp_fps:.1f} fps, headless uncapped {headless:.1f} fps, ratio {ratio:.3f} "
              f"({'within 5%' if ratio >= 0.95 else 'more than 5% slower'})")
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
