#!/usr/bin/env python3
"""What the real program leaves behind: a compiler it started dies with it
(SIGKILL or SIGTERM during a compile), temporary files that a killed write
left are removed at the next start once they are a day old (and nothing
else is), and recordings of past sessions are pruned to the budget that
config.ini's [Diagnostics] section sets.

usage: leak_run.py PROGRAM FIXTURE_DIR FAKE_COMPILER
"""
import glob
import hashlib
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

PROGRAM = FIXTURES = FAKE_CC = None
FAILURES = []
CART = "session_sram_writer.gba"
DEADLINE = 60
DAY = 24 * 60 * 60


def check(cond, what):
    if not cond:
        FAILURES.append(what)
        print("FAIL:", what, flush=True)
    return cond


def sha1(path):
    with open(path, "rb") as f:
        return hashlib.sha1(f.read()).hexdigest()


def env_for(work, extra=None):
    env = {k: v for k, v in os.environ.items() if not k.startswith(("CORVANTEL_", "QUENLO_", "FAKE_CC_"))}
    env.update({"QUENLO_RTC_EPOCH": "1000000000", "SDL_VIDEODRIVER": "dummy", "SDL_AUDIODRIVER": "dummy",
                "XDG_CACHE_HOME": os.path.join(work, "cache"), "XDG_STATE_HOME": os.path.join(work, "state"),
                "CORVANTEL_DIAGNOSTICS": "0"})
    env.update(extra or {})
    return env


def args_for(work, program=None, cart=CART):
    bios = os.path.join(FIXTURES, "test_bios.bin")
    rom = os.path.join(FIXTURES, cart)
    return [program or PROGRAM, "--no-launcher", "--bios", bios, "--bios-sha1", sha1(bios), "--rom", rom,
            "--rom-sha1", sha1(rom), "--save", os.path.join(work, "game.sav")]


def processes_with(marker):
    """Pids of processes whose environment holds `marker`."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/environ", "rb") as f:
                if marker.encode() in f.read().split(b"\0"):
                    found.append(int(entry))
        except OSError:
            pass
    return found


def wait_until(condition, deadline=DEADLINE):
    end = time.time() + deadline
    while time.time() < end:
        if condition():
            return True
        time.sleep(0.05)
    return condition()


def compiler_dies_with_program(work, sig):
    record = os.path.join(work, f"fake_cc_{sig.name}.txt")
    marker = f"FAKE_CC_RECORD={record}"
    env = env_for(work, {"CORVANTEL_HEAL_BACKEND": "gcc", "CORVANTEL_HEAL_CXX": FAKE_CC,
                         "FAKE_CC_RECORD": record, "FAKE_CC_SLEEP_MS": "300000"})
    proc = subprocess.Popen(args_for(work) + ["--no-window", "--frames", "100000000"], cwd=work, env=env,
                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        started = wait_until(lambda: os.path.exists(record) and processes_with(marker))
        if not check(started, f"{sig.name}: the healing compiler started"):
            return
        compilers = [p for p in processes_with(marker) if p != proc.pid]
        proc.send_signal(sig)
        code = proc.wait(timeout=DEADLINE)
        if sig != signal.SIGKILL:
            check(code == 128 + sig, f"{sig.name} during a compile: exit {128 + sig}, got {code}")
        check(wait_until(lambda: not any(p in processes_with(marker) for p in compilers)),
              f"{sig.name} during a compile: the compiler {compilers} is gone with the program")
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
        for p in processes_with(marker):
            try:
                os.kill(p, signal.SIGKILL)
            except OSError:
                pass


def stale_temporaries(work):
    states = os.path.join(work, "states")
    outside = os.path.join(work, "outside")
    os.makedirs(states)
    os.makedirs(outside)
    old = time.time() - 2 * DAY
    files = {
        os.path.join(work, "game.sav.4242.1.tmp"): (old, False),     # a killed battery write: removed
        os.path.join(states, "x.state.4242.7.tmp"): (old, False),    # a killed --dump-state: removed
        os.path.join(work, "game.sav.4242.2.tmp"): (None, True),     # being written right now: kept
        os.path.join(work, "notes.tmp"): (old, True),                # not our naming: kept
        os.path.join(work, "game.sav.x.1.tmp"): (old, True),         # not our naming: kept
        os.path.join(work, "game.sav.4242.1.bak"): (old, True),      # a backup may hold the only old copy: kept
        os.path.join(outside, "target.4242.1.tmp"): (old, True),     # outside the folders written: kept
    }
    for path, (mtime, _) in files.items():
        with open(path, "wb") as f:
            f.write(b"x" * 1000)
        if mtime:
            os.utime(path, (mtime, mtime))
    link = os.path.join(work, "link.4242.3.tmp")
    os.symlink(os.path.join(outside, "target.4242.1.tmp"), link)
    os.utime(link, (old, old), follow_symlinks=False)
    p = subprocess.run(args_for(work) + ["--no-window", "--frames", "5", "--state-dir", states], cwd=work,
                       env=env_for(work), stdin=subprocess.DEVNULL, capture_output=True, timeout=DEADLINE)
    out = (p.stdout + p.stderr).decode("utf-8", "replace")
    check(p.returncode == 0, f"the run with stale temporaries ends ({p.returncode}): {out[-400:]}")
    for path, (_, kept) in files.items():
        check(os.path.exists(path) == kept, f"{os.path.relpath(path, work)} {'kept' if kept else 'removed'}")
    check(os.path.islink(link), "a link of our naming is no file of ours: kept")
    check("removed 1 stale temporary file from" in out, f"the removal is reported: {out[-600:]}")


def plant_session(directory, stem, stamp, pid, size, age):
    base = os.path.join(directory, f"{stem}-{stamp}-{pid}-000001.replay")
    paths = [base, base + ".state", base + ".config.ini"]
    for i, path in enumerate(paths):
        with open(path, "wb") as f:
            f.write(b"r" * (size if i == 1 else 100))
        t = time.time() - age
        os.utime(path, (t, t))
    return paths


def recordings_pruned(work):
    """A copy of the program with its own config.ini beside it."""
    program_dir = os.path.join(work, "program")
    os.makedirs(program_dir)
    program = os.path.join(program_dir, "OrrivaneQuenlo")
    shutil.copy2(PROGRAM, program)
    recordings = os.path.join(work, "recordings")
    os.makedirs(recordings)
    stem = "OrrivaneQuenlo"
    for keep_sessions, keep_mib, sizes, kept in (
            (3, 2048, [1000, 1000, 1000, 1000], [0, 1]),      # the newest two past ones beside the running one
            (20, 1, [300000, 300000, 600000, 100], [0, 1]),   # 1 MiB: the third newest no longer fits
            (20, 2048, [1000, 1000], [0, 1])):                # within the budget: nothing goes
        for f in glob.glob(os.path.join(recordings, "*")):
            os.remove(f)
        with open(os.path.join(program_dir, "config.ini"), "w") as f:
            f.write(f"[Video]\nscale=3\n[Diagnostics]\nreplay_keep_sessions = {keep_sessions}\n"
                    f"replay_keep_mib={keep_mib}\n")
        planted = [plant_session(recordings, stem, f"20200101-00000{i}", 100 + i, size, 1000 * (i + 1))
                   for i, size in enumerate(sizes)]
        other = os.path.join(recordings, "other-20200101-000000-1-000001.replay")
        with open(other, "w") as f:
            f.write("another program's recording")
        os.utime(other, (0, 0))
        env = env_for(work, {"CORVANTEL_DIAGNOSTICS": "1", "CORVANTEL_DIAGNOSTICS_DIR": recordings})
        p = subprocess.run(args_for(work, program) + ["--window", "--uncapped", "--frames", "30"], cwd=work,
                           env=env, stdin=subprocess.DEVNULL, capture_output=True, timeout=DEADLINE)
        out = (p.stdout + p.stderr).decode("utf-8", "replace")
        what = f"keep {keep_sessions} sessions / {keep_mib} MiB"
        check(p.returncode == 0, f"{what}: the recording session ends ({p.returncode}): {out[-400:]}")
        for i, paths in enumerate(planted):
            want = i in kept
            check(all(os.path.exists(x) == want for x in paths),
                  f"{what}: past session {i} {'kept' if want else 'removed'} whole")
        check(os.path.exists(other), f"{what}: another program's recording is kept")
        current = [f for f in glob.glob(os.path.join(recordings, f"{stem}-*.replay"))
                   if "-20200101-" not in f]
        check(len(current) >= 1, f"{what}: the running session recorded itself")


def main(argv):
    global PROGRAM, FIXTURES, FAKE_CC
    PROGRAM, FIXTURES, FAKE_CC = (os.path.abspath(a) for a in argv[1:4])
    for case in (lambda w: compiler_dies_with_program(w, signal.SIGKILL),
                 lambda w: compiler_dies_with_program(w, signal.SIGTERM), stale_temporaries, recordings_pruned):
        work = tempfile.mkdtemp(prefix="quenlo_leak_")
        try:
            case(work)
        finally:
            shutil.rmtree(work, ignore_errors=True)
    print(f"{len(FAILURES)} failures")
    return 1 if FAILURES else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
