#!/usr/bin/env python3
"""Runs the program on every test cartridge and writes what it leaves behind
(normalised output lines and the SHA-1 of each file it wrote) as one text per
run, so that a later build can be held to the bytes an earlier one made.

usage: golden_run.py PROGRAM FIXTURE_DIR OUT_DIR
       golden_run.py --check PROGRAM FIXTURE_DIR GOLDEN_DIR
"""
import atexit
import hashlib
import os
import re
import shutil
import subprocess
import sys
import tempfile

FRAMES = "40"
# Cartridges that stop the start-up on purpose still leave their messages.
MODES = [("interp", {"CORVANTEL_FORCE_INTERP": "1"}), ("default", {})]
# Every cartridge runs in both modes: a bridge that never returns still ends
# its frames, so a default run of a guest that never halts is as quick.
SKIP_DEFAULT = set()
TIMING = re.compile(r"(seconds|guest_fps|present_fps)=[0-9.]+")


def sha1(path):
    with open(path, "rb") as f:
        return hashlib.sha1(f.read()).hexdigest()


def run_one(program, fixtures, cart, env_extra):
    program, fixtures = os.path.abspath(program), os.path.abspath(fixtures)
    work = tempfile.mkdtemp(prefix="quenlo_golden_")
    cache = tempfile.mkdtemp(prefix="quenlo_golden_cache_")
    try:
        bios = os.path.join(fixtures, "test_bios.bin")
        rom = os.path.join(fixtures, cart)
        args = [program, "--no-launcher", "--bios", bios, "--bios-sha1", sha1(bios), "--rom", rom,
                "--rom-sha1", sha1(rom), "--save", "game.sav", "--frames", FRAMES,
                "--dump-png", "frame.png", "--dump-state", "frame.state"]
        env = {k: v for k, v in os.environ.items() if not k.startswith(("CORVANTEL_", "QUENLO_"))}
        # The clock chip would otherwise start from the host's time.
        env["QUENLO_RTC_EPOCH"] = "1000000000"
        # Healing off (a background compile would make the output depend on
        # timing), and a cache folder of its own should anything reach it.
        env["CORVANTEL_SELFHEAL_RECOMPILE"] = "0"
        env["XDG_CACHE_HOME"] = cache
        env.update(env_extra)
        p = subprocess.run(args, cwd=work, env=env, stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
        out = [f"exit={p.returncode}"]
        for name, text in (("out", p.stdout), ("err", p.stderr)):
            text = text.decode("utf-8", "replace").replace(work, "<work>").replace(fixtures, "<fixtures>").replace(cache, "<cache>")
            for line in text.splitlines():
                out.append(f"{name}: {TIMING.sub(lambda m: m.group(1) + '=*', line)}")
        for f in sorted(os.listdir(work)):
            out.append(f"file {f} sha1={sha1(os.path.join(work, f))}")
        return "\n".join(out) + "\n"
    finally:
        shutil.rmtree(work, ignore_errors=True)
        shutil.rmtree(cache, ignore_errors=True)


def all_runs(program, fixtures):
    for cart in sorted(f for f in os.listdir(fixtures) if f.endswith(".gba")):
        for mode, env in MODES:
            if mode == "default" and cart in SKIP_DEFAULT:
                continue
            yield f"{cart[:-4]}.{mode}.txt", run_one(program, fixtures, cart, env)


def private_program(program):
    """A link to the program in a folder of its own, removed at exit: what
    the program keeps beside itself (bios.cfg, rom.cfg, diagnostics/) stays
    out of the build's folder."""
    folder = tempfile.mkdtemp(prefix="quenlo_program_")
    atexit.register(shutil.rmtree, folder, True)
    link = os.path.join(folder, os.path.basename(program))
    try:
        os.link(program, link)  # a hard link is the program itself, crash.log beside it included
    except OSError:
        shutil.copy2(program, link)
    return link


def main(argv):
    if argv[1:2] == ["--check"]:
        program, fixtures, golden = argv[2:5]
        program = private_program(program)
        bad = 0
        for name, text in all_runs(program, fixtures):
            path = os.path.join(golden, name)
            if not os.path.exists(path):
                bad += 1
                print(f"no expected output: {name} (a new cartridge: make its file with this script)")
                continue
            with open(path) as f:
                want = f.read()
            if want != text:
                bad += 1
                print(f"differs: {name}\n--- expected\n{want}--- got\n{text}")
        print(f"{bad} of the runs differ")
        return 1 if bad else 0
    program, fixtures, out_dir = argv[1:4]
    program = private_program(program)
    os.makedirs(out_dir, exist_ok=True)
    for name, text in all_runs(program, fixtures):
        with open(os.path.join(out_dir, name), "w") as f:
            f.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
