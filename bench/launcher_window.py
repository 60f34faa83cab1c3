#!/usr/bin/env python3
"""The launcher window of the real program under Xvfb (llvmpipe): the time
from start to the first swapped frame (the boot marks), and the share of a
core an idle launcher takes. Targets: first swap under 500 ms, idle under
5% of a core. Prints the figures; run by hand.

usage: launcher_window.py PROGRAM FIXTURE_DIR [IDLE_SECONDS]
"""
import hashlib
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time


def sha1(path):
    with open(path, "rb") as f:
        return hashlib.sha1(f.read()).hexdigest()


def start_xvfb():
    read_end, write_end = os.pipe()
    proc = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1600x1200x24", "-nolisten", "tcp"],
                            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    with os.fdopen(read_end) as pipe:
        return proc, ":" + pipe.readline().strip()


def folder(program, fixtures):
    work = tempfile.mkdtemp(prefix="quenlo-launcher-bench-")
    os.symlink(program, os.path.join(work, "OrrivaneQuenlo"))
    rom = os.path.join(work, "game.gba")
    bios = os.path.join(work, "bios.bin")
    shutil.copy2(os.path.join(fixtures, "session_key_probe.gba"), rom)
    shutil.copy2(os.path.join(fixtures, "test_bios.bin"), bios)
    with open(os.path.join(work, "game.toml"), "w") as f:
        f.write(f'[rom]\npath = "game.gba"\nsha1 = "{sha1(rom)}"\n[bios]\npath = "bios.bin"\nsha1 = "{sha1(bios)}"\n')
    return work


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def main(argv):
    program, fixtures = os.path.abspath(argv[1]), os.path.abspath(argv[2])
    idle = float(argv[3]) if len(argv) > 3 else 5.0
    xvfb, display = start_xvfb()
    env = {k: v for k, v in os.environ.items() if not k.startswith(("SDL_", "ZUB_", "QUENLO_", "CORVANTEL_"))}
    env.update({"DISPLAY": display, "SDL_AUDIODRIVER": "dummy"})
    try:
        firsts = []
        for _ in range(5):
            work = folder(program, fixtures)
            p = subprocess.run([os.path.join(work, "OrrivaneQuenlo")], cwd=work, capture_output=True, text=True,
                               env=dict(env, ZUB_BOOT_TIMING="1", ZUB_SMOKE_FRAMES="2"))
            m = re.search(r"total +([\d.]+) ms  vui:first_swap", p.stderr)
            if m:
                firsts.append(float(m.group(1)))
            shutil.rmtree(work, ignore_errors=True)
        firsts.sort()
        print(f"launcher start to first swapped frame: median {firsts[len(firsts) // 2]:.1f} ms "
              f"(runs {', '.join(f'{v:.0f}' for v in firsts)}; target < 500 ms)")
        work = folder(program, fixtures)
        proc = subprocess.Popen([os.path.join(work, "OrrivaneQuenlo")], cwd=work, env=env,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.time() + 30
        while time.time() < deadline and not os.path.exists(os.path.join(work, "keybinds.ini")):
            time.sleep(0.05)
        time.sleep(1.0)  # settle after start-up before measuring
        c0, t0 = cpu_seconds(proc.pid), time.time()
        time.sleep(idle)
        c1, t1 = cpu_seconds(proc.pid), time.time()
        proc.terminate()
        proc.wait()
        shutil.rmtree(work, ignore_errors=True)
        print(f"idle launcher: {100 * (c1 - c0) / (t1 - t0):.1f}% of a core over {t1 - t0:.1f} s (target < 5%)")
    finally:
        xvfb.kill()
        xvfb.wait()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
