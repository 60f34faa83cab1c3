#!/usr/bin/env python3
"""Plain default runs of one image (self-heal on, background heals, a cache
of their own), as a user starts them, with no waiting for heals:

- A run that ends with heals still queued lets them finish into the cache:
  the next start compiles none of the functions the run before healed.
- The BIOS's start-up code is healed ahead of the misses: in the first warm
  run none of its steps (0x68, 0xB0) is interpreted, where before one more
  of them turned native per run.
- The code that the cold run reached only inside bridge runs (the
  cartridge's, the BIOS's, a routine copied to work RAM) was healed ahead
  then: the first warm run starts no compiler at all, where before each
  start healed one more link of the chain.
- The warm run ends on forced interpretation's picture.

usage: warm_settle_run.py PROGRAM FIXTURE_DIR WORKLOAD_DIR FAKE_COMPILER
Exits 77 (skipped) when no gcc-compatible compiler or tcc is found.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from run_support import FAILURES, sha1, check, private_program  # noqa: E402

PROGRAM = FIXTURES = WORKLOADS = FAKE_CC = None
FRAMES = 300
LOCK = threading.Lock()


def base_env(extra):
    env = {k: v for k, v in os.environ.items() if not k.startswith(("CORVANTEL_", "QUENLO_"))}
    env.update({"QUENLO_RTC_EPOCH": "1000000000", "SDL_VIDEODRIVER": "dummy", "SDL_AUDIODRIVER": "dummy"})
    env.update(extra)
    return env


def bounded(program, work, rom, env_extra):
    bios = os.path.join(FIXTURES, "test_bios.bin")
    picture = os.path.join(work, "frame.png")
    if os.path.exists(picture):
        os.remove(picture)
    args = [program, "--no-launcher", "--bios", bios, "--bios-sha1", sha1(bios), "--rom", rom, "--rom-sha1",
            sha1(rom), "--save", os.path.join(work, "run.sav"), "--frames", str(FRAMES), "--uncapped", "--dump-png",
            picture]
    p = subprocess.run(args, cwd=work, env=base_env(env_extra), stdin=subprocess.DEVNULL, capture_output=True,
                       timeout=300)
    out = p.stdout.decode("utf-8", "replace")
    return p.returncode, out, p.stderr.decode("utf-8", "replace"), sha1(picture) if os.path.exists(picture) else None


def coverage(out):
    m = re.search(r"self_heal_coverage=\S+ dispatch_misses=\d+ interpreted_insns=(\d+) healed_native=(\d+) "
                  r"native_calls=(\d+) inflight=(\d+) failed=(\d+)", out)
    return tuple(int(x) for x in m.groups()) if m else None


def bridged(out):
    """The pcs the exit report lists as bridged: {pc: healed}."""
    return {int(m.group(1), 16): m.group(2) is not None
            for m in re.finditer(r"bridged 0x([0-9A-F]{8}) \((?:arm|thumb)\) x\d+( \[HEALED->native\])?", out)}


def compiled_pcs(record):
    """The pcs whose sources the recording compiler was given."""
    if not os.path.exists(record):
        return set()
    with open(record) as f:
        return {int(m.group(1), 16) for m in re.finditer(r"^arg:\S*/([0-9A-F]{8})_[0-9A-F]{8}_[at][^/\s]*\.c$",
                                                          f.read(), re.M)}


def warm_loaded(out):
    m = re.search(r"self_heal_recompile=ENABLED backend=\w+ cache=\"[^\"]*\" warm_loaded=(\d+)", out)
    return int(m.group(1)) if m else -1


def settles(program, work, rom):
    name = os.path.basename(rom)
    cache = os.path.join(work, "cache")
    notes = []

    def note(ok, text):
        notes.append((ok, text))
        return ok

    code, _, err, forced_picture = bounded(program, work, rom, {"CORVANTEL_FORCE_INTERP": "1"})
    note(code == 0 and forced_picture is not None, f"{name} forced: exit {code}\n{err[-600:]}")
    # On a loaded machine the end's bound for queued heals can run out; the
    # program says so and the next start takes them. Only then is a cold
    # run repeated, a few times at most.
    healed = set()
    for attempt in range(3):
        code, out, err, _ = bounded(program, work, rom, {"XDG_CACHE_HOME": cache})
        note(code == 0 and "self_heal_recompile=ENABLED" in out, f"{name} cold run: exit {code}\n{err[-600:]}")
        healed |= {pc for pc, done in bridged(out).items() if done}
        if "left for the next start" not in err:
            break
        print(f"warm_settle: {name} cold run {attempt + 1} left queued heals for the next start; running it again")
    note("left for the next start" not in err, f"{name} cold runs: queued heals still left after 3 runs\n{err[-600:]}")
    note(0 in healed, f"{name} cold run: the BIOS entry healed ({sorted(healed)})")
    numbers = coverage(out)
    note(numbers is not None and numbers[3] == 0, f"{name} cold run: no heal left in flight at the end\n{out[-800:]}")
    record = os.path.join(work, "compiler_starts.txt")
    env = {"XDG_CACHE_HOME": cache, "FAKE_CC_RECORD": record, "FAKE_CC_EXIT": "1", "CORVANTEL_HEAL_TCC": FAKE_CC,
           "CORVANTEL_HEAL_CXX": FAKE_CC}
    code, out, err, picture = bounded(program, work, rom, env)
    note(code == 0 and f"end_frame={FRAMES} " in out, f"{name} warm run: exit {code}\n{err[-600:]}")
    again = compiled_pcs(record) & healed
    note(not again, f"{name} warm run: compiled again {sorted(hex(pc) for pc in again)}")
    late = compiled_pcs(record)
    note(not late, f"{name} warm run: compiled {sorted(hex(pc) for pc in late)}, healed ahead by none")
    note(warm_loaded(out) >= len(healed), f"{name} warm run: warm_loaded={warm_loaded(out)} of {len(healed)} healed")
    steps = {0x68, 0xB0} & set(bridged(out))
    note(not steps, f"{name} warm run: BIOS start-up interpreted at {sorted(hex(pc) for pc in steps)}\n{out[-1500:]}")
    note(picture == forced_picture, f"{name} warm run: picture {picture} against forced {forced_picture}")
    with LOCK:
        for ok, text in notes:
            check(ok, text)


def main():
    global PROGRAM, FIXTURES, WORKLOADS, FAKE_CC
    if len(sys.argv) != 5:
        print(__doc__)
        return 2
    PROGRAM, FIXTURES, WORKLOADS, FAKE_CC = (os.path.abspath(a) for a in sys.argv[1:])
    if not (shutil.which("g++") or shutil.which("c++") or shutil.which("tcc")):
        print("warm_settle: no compiler to heal with; skipped")
        return 77
    # A CPU-bound loop, a renderer copied to IWRAM once, and a busy
    # background drawn before a spin.
    roms = [os.path.join(FIXTURES, "cart_cpu_bound.gba"), os.path.join(FIXTURES, "cart_iwram_renderer.gba"),
            os.path.join(WORKLOADS, "bench_video.gba")]
    with tempfile.TemporaryDirectory(prefix="quenlo_warm_settle_") as root:
        threads = []
        for i, rom in enumerate(roms):
            work = os.path.join(root, str(i))
            os.makedirs(work)
            # A program of its own per image: its diagnostics folder lies beside it.
            program = private_program(PROGRAM)
            threads.append(threading.Thread(target=settles, args=(program, work, rom)))
        for t in threads:
            t.start()
        for t in threads:
            t.join()
    if FAILURES:
        print(f"warm_settle: {len(FAILURES)} check(s) failed")
        return 1
    print(f"warm_settle: OK ({len(roms)} images)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
