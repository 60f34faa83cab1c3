#!/usr/bin/env python3
"""Kills the real program with SIGKILL at random moments while two instances
share one battery save, one state file and one picture, and checks after
every kill that each file is absent-before-first-write or a complete version
(exact size, expected content), and that files reached through links planted
at the temporary names are never touched. Whole runs with healing off and
with healing on (a cold and a warm cache) leave the battery save, the
machine in the state file and the picture of forced interpretation.

usage: save_kill_loop.py PROGRAM FIXTURE_DIR [--kills N] [--seconds S]
"""
import argparse
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import time
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from run_support import sha1, private_program, state_machine  # noqa: E402

SAVE_SIZE = 32768  # SRAM image of session_sram_writer.gba
REFERENCE_FRAMES = 700
PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


def read(path):
    with open(path, "rb") as f:
        return f.read()


class Failure(Exception):
    pass


def check_save(path, seen_once):
    if not os.path.lexists(path):
        if seen_once:
            raise Failure("save file went missing")
        return False
    data = read(path)
    if len(data) != SAVE_SIZE:
        raise Failure("save file has %d bytes, not %d" % (len(data), SAVE_SIZE))
    # The cartridge stores a frame counter's low byte at offset 0 and never
    # touches the rest, which stays erased (0xFF) in every version.
    if data[1:] != b"\xff" * (SAVE_SIZE - 1):
        raise Failure("save file content is no version the program wrote")
    return True


def check_whole(path, reference, what):
    if not os.path.lexists(path):
        return
    data = read(path)
    if len(data) != len(reference):
        raise Failure("%s has %d bytes, a complete one %d" % (what, len(data), len(reference)))
    if what == "picture" and data != reference:
        raise Failure("picture differs from the complete one")
    if what == "state" and data[:4] != reference[:4]:
        raise Failure("state file does not start like a state file")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("program")
    parser.add_argument("fixtures")
    parser.add_argument("--kills", type=int, default=120)
    parser.add_argument("--seconds", type=float, default=240.0)
    parser.add_argument("--seed", type=int, default=None)
    args = parser.parse_args()
    args.program = private_program(os.path.abspath(args.program))
    args.fixtures = os.path.abspath(args.fixtures)

    seed = args.seed if args.seed is not None else random.randrange(1 << 30)
    rng = random.Random(seed)
    bios = os.path.join(args.fixtures, "test_bios.bin")
    rom = os.path.join(args.fixtures, "session_sram_writer.gba")
    work = tempfile.mkdtemp(prefix="quenlo_kill_loop_")
    try:
        save = os.path.join(work, "shared.sav")
        state = os.path.join(work, "shared.state")
        picture = os.path.join(work, "shared.png")

        def command(frames, save_path):
            return [args.program, "--no-launcher", "--bios", bios, "--bios-sha1", sha1(bios), "--rom", rom,
                    "--rom-sha1", sha1(rom), "--save", save_path, "--frames", str(frames), "--dump-state", state,
                    "--dump-png", picture]

        def start(frames, name, healing=False, forced=False, cache="heal_cache", save_path=save):
            run_dir = os.path.join(work, name)
            os.makedirs(run_dir, exist_ok=True)
            # Healing off: no compiler runs and no cache is written by runs that
            # are killed. Healing on: one cache folder of the test's own.
            env = {k: v for k, v in os.environ.items() if not k.startswith("CORVANTEL_")}
            # The clock chip starts from one fixed time, not the host's.
            env["QUENLO_RTC_EPOCH"] = "1000000000"
            if healing:
                env["XDG_CACHE_HOME"] = os.path.join(work, cache)
            else:
                env["CORVANTEL_SELFHEAL_RECOMPILE"] = "0"
            if forced:
                env["CORVANTEL_FORCE_INTERP"] = "1"
            return subprocess.Popen(command(frames, save_path), cwd=run_dir, stdin=subprocess.DEVNULL, env=env,
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

        def whole_run(what, timeout, **how):
            """The battery save, the machine in the state file and the
            picture a run of REFERENCE_FRAMES leaves."""
            proc = start(REFERENCE_FRAMES, what.replace(" ", "_"), **how)
            if proc.wait(timeout=timeout) != 0:
                raise Failure("%s run failed" % what)
            return read(how.get("save_path", save)), state_machine(state), read(picture)

        def same_as_forced(what, got):
            for name, a, b in zip(("battery save", "machine in the state file", "picture"), got, forced):
                if a != b:
                    detail = sorted(t for t in b if a.get(t) != b[t]) if isinstance(a, dict) else ""
                    raise Failure("a whole run %s left another %s than forced interpretation %s" %
                                  (what, name, detail))

        # One clean run gives the complete state and picture to compare with,
        # and the time a frame takes here: kill moments scale with it, so a
        # faster or slower program or machine still gets killed about as often.
        began = time.monotonic()
        first = start(REFERENCE_FRAMES, "ref")
        if first.wait(timeout=60) != 0:
            raise Failure("reference run failed")
        frame_seconds = (time.monotonic() - began) / REFERENCE_FRAMES
        check_save(save, True)
        state_ref = read(state)
        picture_ref = read(picture)
        off = (read(save), state_machine(state), picture_ref)
        # Forced interpretation from an absent save of its own, as the first.
        forced = whole_run("forced interpretation", 60, forced=True, save_path=os.path.join(work, "forced.sav"))
        same_as_forced("with healing off", off)

        # Links planted at the temporary names, pointing at files of their own.
        victims = {}
        for target in (save, state, picture):
            victim = target + ".victim"
            with open(victim, "wb") as f:
                f.write(b"must stay as it is")
            os.symlink(victim, target + ".tmp")
            victims[victim] = read(victim)

        kills = 0
        rounds = 0
        deadline = time.monotonic() + args.seconds
        while kills < args.kills and time.monotonic() < deadline:
            rounds += 1
            # 600 busy frames between flushes. Each run is killed at a moment
            # drawn over a little more than its expected life (start-up
            # included), so some end on their own and write the state and
            # picture, however fast the program runs.
            runs = []
            started = time.monotonic()
            for name in ("a", "b"):
                frames = rng.randrange(300, 4000)
                runs.append((rng.uniform(0.0, 1.3 * frames * frame_seconds), start(frames, name)))
            killed = 0
            for kill_at, proc in sorted(runs, key=lambda run: run[0]):
                time.sleep(max(0.0, started + kill_at - time.monotonic()))
                if proc.poll() is None:
                    proc.send_signal(signal.SIGKILL)
                    killed += 1
            kills += killed
            # Both runs ended before their moments: the machine runs faster
            # now than when the reference run was timed (a load that went).
            if killed == 0:
                frame_seconds *= 0.75
            procs = [proc for _, proc in runs]
            for proc in procs:
                proc.wait(timeout=60)
            check_save(save, True)
            check_whole(state, state_ref, "state")
            check_whole(picture, picture_ref, "picture")
            for victim, content in victims.items():
                if read(victim) != content:
                    raise Failure("file behind a planted link was written: " + victim)
            for target in (save, state, picture):
                if not os.path.islink(target + ".tmp"):
                    raise Failure("planted link replaced: " + target + ".tmp")
                if os.path.islink(target):
                    raise Failure("target became a link: " + target)

        if kills < args.kills:
            raise Failure("only %d kills in %.0f s" % (kills, args.seconds))

        # The default mode (healing on), killed as well, sharing one cache:
        # every file is still whole and the same as with healing off and
        # under forced interpretation.
        for _ in range(3):
            runs = []
            started = time.monotonic()
            for name in ("heal_a", "heal_b"):
                frames = rng.randrange(300, 2000)
                runs.append((rng.uniform(0.0, 1.3 * frames * frame_seconds), start(frames, name, healing=True)))
            for kill_at, proc in sorted(runs, key=lambda run: run[0]):
                time.sleep(max(0.0, started + kill_at - time.monotonic()))
                if proc.poll() is None:
                    proc.send_signal(signal.SIGKILL)
            for _, proc in runs:
                proc.wait(timeout=120)
            check_save(save, True)
            check_whole(state, state_ref, "state")
            check_whole(picture, picture_ref, "picture")
        warm = whole_run("healing on warm", 120, healing=True)
        check_save(save, True)
        check_whole(state, state_ref, "state")
        same_as_forced("with healing on and a warm cache", warm)
        cold = whole_run("healing on cold", 120, healing=True, cache="heal_cache_cold",
                         save_path=os.path.join(work, "cold.sav"))
        same_as_forced("with healing on and a cold cache", cold)
        left = [n for n in os.listdir(work) if n.endswith(".tmp") and not os.path.islink(os.path.join(work, n))]
        print("kill loop: %d kills in %d rounds, seed %d, %d temporary files of killed writers left" %
              (kills, rounds, seed, len(left)))
        return 0
    except Failure as failure:
        print("kill loop FAILED (seed %d): %s" % (seed, failure), file=sys.stderr)
        return 1
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
