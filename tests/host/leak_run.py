#!/usr/bin/env python3
"""What the real program leaves behind: a compiler it started dies with it
(SIGKILL or SIGTERM during a compile), temporary files that a killed write
or compile left are removed at the next start once they are a day old (and
nothing else is), and recordings of past sessions are pruned to the budget that
config.ini's [Diagnostics] section sets.

usage: leak_run.py PROGRAM FIXTURE_DIR FAKE_COMPILER
"""
import glob
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from run_support import FAILURES, sha1, check, private_program  # noqa: E402

PROGRAM = FIXTURES = FAKE_CC = None
CART = "session_sram_writer.gba"
DEADLINE = 60
DAY = 24 * 60 * 60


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


def process_group(pid):
    """The process group of `pid`, or None once it is gone."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return int(f.read().rsplit(")", 1)[1].split()[2])
    except (OSError, IndexError, ValueError):
        return None


def live_in_group(group):
    """Pids of processes of `group` that still run (zombies ended)."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if fields[0] != "Z" and int(fields[2]) == group:
            found.append(int(entry))
    return found


def recorded_grandchild(record):
    try:
        with open(record) as f:
            return [int(line.split(":", 1)[1]) for line in f if line.startswith("grandchild:")]
    except OSError:
        return []


def wait_until(condition, deadline=DEADLINE):
    end = time.time() + deadline
    while time.time() < end:
        if condition():
            return True
        time.sleep(0.05)
    return condition()


def end_all(proc, marker):
    """Whatever a failed check left running: the program and every process
    that carries the fake compiler's marker."""
    if proc.poll() is None:
        proc.kill()
        proc.wait()
    for p in processes_with(marker):
        try:
            os.kill(p, signal.SIGKILL)
        except OSError:
            pass


def compiler_dies_with_program(work, sig):
    record = os.path.join(work, f"fake_cc_{sig.name}.txt")
    marker = f"FAKE_CC_RECORD={record}"
    env = env_for(work, {"CORVANTEL_HEAL_BACKEND": "gcc", "CORVANTEL_HEAL_CXX": FAKE_CC,
                         "FAKE_CC_RECORD": record, "FAKE_CC_SLEEP_MS": "300000", "FAKE_CC_CHILD": "1"})
    proc = subprocess.Popen(args_for(work) + ["--no-window", "--frames", "100000000"], cwd=work, env=env,
                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        # The driver starts a program of its own, as g++ starts cc1plus and as.
        started = wait_until(lambda: recorded_grandchild(record) and processes_with(marker))
        if not check(started, f"{sig.name}: the healing compiler started"):
            return
        grandchild = recorded_grandchild(record)[0]
        group = process_group(grandchild)
        compilers = [p for p in processes_with(marker) if p != proc.pid]
        check(group is not None and group != process_group(proc.pid),
              f"{sig.name}: the compiler runs in a group of its own")
        proc.send_signal(sig)
        code = proc.wait(timeout=DEADLINE)
        if sig != signal.SIGKILL:
            check(code == 128 + sig, f"{sig.name} during a compile: exit {128 + sig}, got {code}")
        check(wait_until(lambda: not any(p in processes_with(marker) for p in compilers)),
              f"{sig.name} during a compile: the compiler {compilers} is gone with the program")
        check(wait_until(lambda: grandchild not in processes_with(marker)),
              f"{sig.name} during a compile: the program the compiler started ({grandchild}) is gone too")
        check(group is not None and wait_until(lambda: not live_in_group(group)),
              f"{sig.name} during a compile: nothing of the compiler's group {group} runs on")
    finally:
        end_all(proc, marker)


def window_ends_during_a_compile(work):
    """A window session that reaches its end while a heal compiles ends at
    once: the compile stops with it, and the function waits in heals_pending
    for the next start."""
    record = os.path.join(work, "fake_cc_window.txt")
    marker = f"FAKE_CC_RECORD={record}"
    env = env_for(work, {"CORVANTEL_HEAL_BACKEND": "gcc", "CORVANTEL_HEAL_CXX": FAKE_CC,
                         "FAKE_CC_RECORD": record, "FAKE_CC_SLEEP_MS": "300000", "FAKE_CC_CHILD": "1"})
    proc = subprocess.Popen(args_for(work) + ["--window", "--uncapped", "--frames", "30"], cwd=work, env=env,
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        try:
            out, err = proc.communicate(timeout=DEADLINE)
        except subprocess.TimeoutExpired:
            check(False, f"window: the session waited for the compile in progress (over {DEADLINE} s)")
            return
        text = (out + err).decode("utf-8", "replace")
        check(proc.returncode == 0 and "final_pc=" in text, f"window: the session ends ({proc.returncode}): "
                                                            f"{text[-400:]}")
        check(recorded_grandchild(record), "window: a compile was in progress at the end")
        check(wait_until(lambda: not processes_with(marker)), "window: the compiler is gone with the session")
        pending = glob.glob(os.path.join(work, "cache", "quenlo_cache", "*", "gcc", "*", "*", "heals_pending"))
        check(pending and open(pending[0]).read().strip(), f"window: the stopped heal is left for the next start "
                                                           f"({pending})")
        with open(os.path.join(work, "game.sav"), "rb") as f:
            last = f.read(1)  # the guest's count of the frames it finished
            check(last and abs(last[0] - 30) <= 1, f"window: the battery save of the last frame is on disk ({last})")
    finally:
        end_all(proc, marker)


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


def heal_cache_temporaries(work):
    """A compile killed midway leaves its own source, log and library names in the heal cache."""
    first = subprocess.run(args_for(work) + ["--no-window", "--frames", "5"], cwd=work, env=env_for(work),
                           stdin=subprocess.DEVNULL, capture_output=True, timeout=DEADLINE)
    out = first.stdout.decode("utf-8", "replace")
    marker = 'self_heal_recompile=ENABLED backend='
    line = next((l for l in out.splitlines() if l.startswith(marker)), "")
    if not check(' cache="' in line, f"the default run heals and names its cache: {out[-400:]}"):
        return
    cache = line.split(' cache="', 1)[1].split('"', 1)[0]
    include = os.path.join(cache, "include")
    # A run this short may end before its first compile wrote the headers.
    os.makedirs(include, mode=0o700, exist_ok=True)
    old = time.time() - 2 * DAY
    entry = "0800012A_1234ABCD_t"
    files = {
        os.path.join(cache, entry + ".4242.7.c"): (old, False),          # the compile's own source
        os.path.join(cache, entry + ".log.4242.7"): (old, False),        # its own log
        os.path.join(cache, entry + ".so.tmp.4242.7"): (old, False),     # its library before the rename
        os.path.join(cache, entry + ".key.4242.9.tmp"): (old, False),    # a key write
        os.path.join(include, "overlay_runtime_arm.h.4242.3.tmp"): (old, False),  # a header write
        os.path.join(cache, entry + ".so.tmp.4242.8"): (None, True),     # a compile running now: kept
        os.path.join(cache, entry + ".c"): (old, True),                  # the entry's source: kept
        os.path.join(cache, entry + ".log"): (old, True),                # the entry's log: kept
        os.path.join(cache, "notes.4242.7.c"): (old, True),              # no entry name: kept
        os.path.join(cache, entry + ".so.tmp.x.7"): (old, True),         # not our naming: kept
        os.path.join(cache, "0800012G_1234ABCD_t.4242.7.c"): (old, True),  # no hex PC: kept
    }
    for path, (mtime, _) in files.items():
        with open(path, "wb") as f:
            f.write(b"x" * 100)
        if mtime:
            os.utime(path, (mtime, mtime))
    p = subprocess.run(args_for(work) + ["--no-window", "--frames", "5"], cwd=work, env=env_for(work),
                       stdin=subprocess.DEVNULL, capture_output=True, timeout=DEADLINE)
    out = (p.stdout + p.stderr).decode("utf-8", "replace")
    check(p.returncode == 0, f"the run with stale cache files ends ({p.returncode}): {out[-400:]}")
    for path, (_, kept) in files.items():
        check(os.path.exists(path) == kept, f"heal cache {os.path.relpath(path, cache)} {'kept' if kept else 'removed'}")
    check(f"removed 4 stale temporary files from {cache}\n" in out, f"the cache sweep is reported: {out[-600:]}")
    check(f"removed 1 stale temporary file from {include}\n" in out, f"the header sweep is reported: {out[-600:]}")


def made_files_replace_links(work):
    """Dumps and traces the program makes replace a link planted at their name, never write through it."""
    outside = os.path.join(work, "outside")
    os.makedirs(outside)
    names = {"CORVANTEL_IWRAM_DUMP": "iwram.bin", "CORVANTEL_INPUT_RECORD": "keys.txt",
             "CORVANTEL_MMIO_DUMP": "mmio.csv"}
    extra = {}
    for variable, name in names.items():
        victim = os.path.join(outside, name)
        with open(victim, "w") as f:
            f.write("someone's file")
        os.symlink(victim, os.path.join(work, name))
        extra[variable] = os.path.join(work, name)
    p = subprocess.run(args_for(work) + ["--no-window", "--frames", "5"], cwd=work, env=env_for(work, extra),
                       stdin=subprocess.DEVNULL, capture_output=True, timeout=DEADLINE)
    out = (p.stdout + p.stderr).decode("utf-8", "replace")
    check(p.returncode == 0, f"the run with planted links ends ({p.returncode}): {out[-400:]}")
    for name in names.values():
        with open(os.path.join(outside, name)) as f:
            check(f.read() == "someone's file", f"{name}: the file a planted link names is untouched")
        path = os.path.join(work, name)
        check(os.path.isfile(path) and not os.path.islink(path), f"{name}: made as a file of its own")
    check(os.path.getsize(os.path.join(work, "iwram.bin")) == 32768, "the IWRAM dump holds 32 KiB")
    with open(os.path.join(work, "keys.txt")) as f:
        check(f.read().startswith("# corvantel-keyinput-v1\n"), "the input trace has its header")
    check(sorted(os.listdir(outside)) == sorted(names.values()), "nothing else was made outside")
    check(not [n for n in os.listdir(work) if n.endswith(".tmp")], "no temporary is left")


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
    PROGRAM = private_program(PROGRAM)
    for case in (lambda w: compiler_dies_with_program(w, signal.SIGKILL),
                 lambda w: compiler_dies_with_program(w, signal.SIGTERM), window_ends_during_a_compile,
                 stale_temporaries, heal_cache_temporaries,
                 made_files_replace_links, recordings_pruned):
        work = tempfile.mkdtemp(prefix="quenlo_leak_")
        try:
            case(work)
        finally:
            shutil.rmtree(work, ignore_errors=True)
    print(f"{len(FAILURES)} failures")
    return 1 if FAILURES else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
