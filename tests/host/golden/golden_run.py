#!/usr/bin/env python3
"""Runs the program on every test cartridge and writes what it leaves behind
(normalised output lines and the SHA-1 of each file it wrote) as one text per
run, so that a later build can be held to the bytes an earlier one made.
With --check the state files of forced interpretation and of healing off
must also hold the same machine.

With --heal-check it holds the default mode (healing on, background heals,
first with an empty cache of its own and then warm from it) and
interpretation through the bridge (healing off) to forced interpretation
instead, over the debug server: frame by frame the state hash and the
picture, and at the end the machine in a saved state and the battery save.

usage: golden_run.py PROGRAM FIXTURE_DIR OUT_DIR
       golden_run.py --check PROGRAM FIXTURE_DIR GOLDEN_DIR
       golden_run.py --heal-check PROGRAM FIXTURE_DIR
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
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from run_support import sha1, private_program, state_machine  # noqa: E402

FRAMES = "40"
# Cartridges that stop the start-up on purpose still leave their messages.
MODES = [("interp", {"CORVANTEL_FORCE_INTERP": "1"}), ("default", {})]
# Every cartridge runs in both modes: a bridge that never returns still ends
# its frames, so a default run of a guest that never halts is as quick.
SKIP_DEFAULT = set()
TIMING = re.compile(r"(seconds|guest_fps|present_fps)=[0-9.]+")


def run_one(program, fixtures, cart, env_extra, machines=None):
    """The run's text; the machine its state file holds goes to machines[cart]."""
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
        # The program's diagnostics folder (miss reports, coverage) holds
        # this run's files only.
        home = os.path.dirname(program)
        diagnostics = os.path.join(home, "diagnostics")
        shutil.rmtree(diagnostics, ignore_errors=True)
        p = subprocess.run(args, cwd=work, env=env, stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
        out = [f"exit={p.returncode}"]
        for name, text in (("out", p.stdout), ("err", p.stderr)):
            text = text.decode("utf-8", "replace").replace(work, "<work>").replace(fixtures, "<fixtures>").replace(cache, "<cache>").replace(home, "<program>")
            for line in text.splitlines():
                out.append(f"{name}: {TIMING.sub(lambda m: m.group(1) + '=*', line)}")
        for f in sorted(os.listdir(work)):
            out.append(f"file {f} sha1={sha1(os.path.join(work, f))}")
        for f in sorted(os.listdir(diagnostics)) if os.path.isdir(diagnostics) else []:
            out.append(f"file <program>/diagnostics/{f} sha1={sha1(os.path.join(diagnostics, f))}")
        if machines is not None:
            machines.setdefault(cart, []).append(state_machine(os.path.join(work, "frame.state")))
        return "\n".join(out) + "\n"
    finally:
        shutil.rmtree(work, ignore_errors=True)
        shutil.rmtree(cache, ignore_errors=True)


def all_runs(program, fixtures, machines=None):
    for cart in sorted(f for f in os.listdir(fixtures) if f.endswith(".gba")):
        for mode, env in MODES:
            if mode == "default" and cart in SKIP_DEFAULT:
                continue
            yield f"{cart[:-4]}.{mode}.txt", run_one(program, fixtures, cart, env, machines)


HEAL_FRAMES = 6


def frames_over_tcp(program, fixtures, cart, env_extra, work):
    """(exit code, [(state hash, picture digest)] per frame, the machine in a
    state saved after the last frame, the battery save's digest) of a session
    driven one frame at a time, or no frames when it refuses to start."""
    bios = os.path.join(fixtures, "test_bios.bin")
    rom = os.path.join(fixtures, cart)
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        port = probe.getsockname()[1]
    env = {k: v for k, v in os.environ.items() if not k.startswith(("CORVANTEL_", "QUENLO_"))}
    env["QUENLO_RTC_EPOCH"] = "1000000000"
    env.update(env_extra)
    args = [program, "--no-launcher", "--bios", bios, "--bios-sha1", sha1(bios), "--rom", rom, "--rom-sha1",
            sha1(rom), "--save", "game.sav", "--tcp", str(port)]
    # A folder of its own: a battery save one run leaves is no input of the next.
    work = tempfile.mkdtemp(dir=work)
    args += ["--state-dir", work]
    proc = subprocess.Popen(args, cwd=work, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL)
    frames = []
    try:
        listening = False
        deadline = time.time() + 60
        while time.time() < deadline:
            line = proc.stdout.readline().decode("utf-8", "replace")
            if not line:
                break
            if "listening on" in line:
                listening = True
                break
        if listening:
            conn = socket.create_connection(("127.0.0.1", port), timeout=120)
            reader = conn.makefile("rb")

            def ask(request):
                conn.sendall((json.dumps(request) + "\n").encode())
                return json.loads(reader.readline().decode())

            for _ in range(HEAL_FRAMES):
                if ask({"cmd": "run_frames", "n": 1}).get("ok") is not True:
                    break
                state = ask({"cmd": "state_hash"})
                picture = hashlib.sha1(ask({"cmd": "screenshot"}).get("data", "").encode()).hexdigest()
                frames.append((state.get("hash"), picture))
            if frames:
                saved = ask({"cmd": "savestate_save", "path": "end.state"})
                if saved.get("ok") is not True:
                    frames.append(f"no state saved: {saved}")
            ask({"cmd": "quit"})
            conn.close()
        proc.stdout.read()
        proc.wait(timeout=120)
    except (OSError, ValueError, subprocess.TimeoutExpired) as e:
        frames.append(f"debug session failed: {e}")
        proc.kill()
        proc.wait()
    save = os.path.join(work, "game.sav")
    return (proc.returncode, frames, state_machine(os.path.join(work, "end.state")),
            sha1(save) if os.path.exists(save) else None)


def changed_sections(a, b):
    a, b = a or {}, b or {}
    return sorted(t for t in set(a) | set(b) if a.get(t) != b.get(t))


def differences(want, got):
    """What differs between two runs of frames_over_tcp, in words."""
    code, frames, machine, save = want
    out = []
    if got[0] != code:
        out.append(f"exit {got[0]} against {code}")
    for i, (a, b) in enumerate(zip(frames, got[1])):
        if a != b:
            out.append(f"frame {i + 1}: {b} against {a}")
            break
    if len(got[1]) != len(frames):
        out.append(f"{len(got[1])} frames against {len(frames)}")
    if got[2] != machine:
        out.append(f"the saved machine differs in {changed_sections(machine, got[2]) or got[2]}")
    if got[3] != save:
        out.append(f"battery save {got[3]} against {save}")
    return out


def heal_check(program, fixtures):
    program, fixtures = private_program(os.path.abspath(program)), os.path.abspath(fixtures)
    bad = 0
    for cart in sorted(f for f in os.listdir(fixtures) if f.endswith(".gba")):
        work = tempfile.mkdtemp(prefix="quenlo_golden_heal_")
        try:
            forced = frames_over_tcp(program, fixtures, cart, {"CORVANTEL_FORCE_INTERP": "1",
                                                               "CORVANTEL_SELFHEAL_RECOMPILE": "0"}, work)
            runs = [("healing off", {"CORVANTEL_SELFHEAL_RECOMPILE": "0"})]
            cache = {"XDG_CACHE_HOME": os.path.join(work, "cache")}
            runs += [("default, cold cache", cache), ("default, warm cache", cache)]
            for name, env in runs:
                wrong = differences(forced, frames_over_tcp(program, fixtures, cart, env, work))
                if wrong:
                    bad += 1
                    print(f"differs: {cart} {name} from forced interpretation: " + "; ".join(wrong))
        finally:
            shutil.rmtree(work, ignore_errors=True)
    print(f"{bad} of the runs differ from forced interpretation")
    return 1 if bad else 0


def main(argv):
    if argv[1:2] == ["--heal-check"]:
        return heal_check(*argv[2:4])
    if argv[1:2] == ["--check"]:
        program, fixtures, golden = argv[2:5]
        program = private_program(program)
        bad = 0
        # Forced interpretation and the bridge end the run at the same
        # instruction: their state files hold the same machine.
        machines = {}
        for name, text in all_runs(program, fixtures, machines):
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
        for cart, (first, *others) in sorted(machines.items()):
            for other in others:
                if other != first:
                    bad += 1
                    print(f"differs: {cart}: the state file with healing off holds another machine than forced "
                          f"interpretation's, in {changed_sections(first, other)}")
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
