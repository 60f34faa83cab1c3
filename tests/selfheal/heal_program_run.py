#!/usr/bin/env python3
"""The real program with run-time healing against interpretation alone.

- Frame by frame over the debug server: forced interpretation, then heals
  compiled at once with tcc and with the gcc-compatible backend; picture,
  state hash and instruction ring must agree at every frame, and the healed
  runs must have run native code.
- A second healed run takes its code from the cache (warm_loaded > 0) and
  starts no compiler (the compiler named is one that records every start).
- The plain default run (background heals) of a guest that never halts
  completes its bounded run with the picture and state of interpretation.
- Heals made to land at fixed frame steps (also out of order, and in the
  interrupt vector while the loop it interrupts is interpreted): frame by
  frame the run is the bridge's own.
- Code that the guest replaces in IWRAM: both routines' results stay right.
- Default runs (background heals) of one image settle the cache within a
  few runs; a run after that compiles nothing and heals nothing new, and a
  renderer copied to IWRAM once runs native with the picture of forced
  interpretation.
- The compiler includes only the cache's copy of the program's own headers.

usage: heal_program_run.py PROGRAM FIXTURE_DIR FAKE_COMPILER
Exits 77 (skipped) when tcc or a gcc-compatible compiler is missing.
"""
import hashlib
import json
import os
import re
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import time
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from run_support import FAILURES, sha1, check, private_program, state_machine  # noqa: E402

PROGRAM = FIXTURES = FAKE_CC = None
FRAMES = 10


def base_env(extra):
    env = {k: v for k, v in os.environ.items() if not k.startswith(("CORVANTEL_", "QUENLO_"))}
    env.update({"QUENLO_RTC_EPOCH": "1000000000", "SDL_VIDEODRIVER": "dummy", "SDL_AUDIODRIVER": "dummy"})
    env.update(extra)
    return env


def base_args(cart):
    bios = os.path.join(FIXTURES, "test_bios.bin")
    rom = os.path.join(FIXTURES, cart)
    return [PROGRAM, "--no-launcher", "--bios", bios, "--bios-sha1", sha1(bios), "--rom", rom,
            "--rom-sha1", sha1(rom)]


def bridge_env():
    """Interpretation alone through the bridge: it leaves for the frame loop
    wherever native code yields, so it is held to every instruction."""
    return {"CORVANTEL_SELFHEAL_RECOMPILE": "0"}


def forced_env():
    """Forced interpretation yields at any instruction: the pictures agree."""
    return {"CORVANTEL_FORCE_INTERP": "1", "CORVANTEL_SELFHEAL_RECOMPILE": "0"}


def healed_env(backend, cache, sync=True):
    env = {"CORVANTEL_HEAL_BACKEND": backend, "XDG_CACHE_HOME": cache, "CORVANTEL_RAM_OVERLAY_HEAL": "1"}
    if sync:
        env["CORVANTEL_SYNC_OVERLAY_HEAL"] = "1"
    return env


# A reply can wait for every heal its frame compiles at the miss (dozens of
# g++ runs on a loaded machine): bounded, but well inside the tests' own limit.
REPLY_SECONDS = 400


class Client:
    def __init__(self, port):
        self.s = socket.create_connection(("127.0.0.1", port), timeout=REPLY_SECONDS)
        self.buf = b""

    def ask(self, request):
        self.s.sendall((json.dumps(request) + "\n").encode())
        while b"\n" not in self.buf:
            chunk = self.s.recv(1 << 20)
            if not chunk:
                raise RuntimeError(f"no reply to {request}")
            self.buf += chunk
        line, self.buf = self.buf.split(b"\n", 1)
        return json.loads(line.decode())


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def ring_digest(path):
    """Records and SHA-1 of a "GFP1" ring file (everything after the header
    is the records, oldest first)."""
    with open(path, "rb") as f:
        data = f.read()
    return len(data), hashlib.sha1(data).hexdigest()


def frames_over_tcp(work, cart, env_extra, frames=FRAMES, ring_every=1, pace=0.0):
    """One session driven frame by frame: per frame (state hash, picture
    digest, ring digest; the ring every `ring_every` frames and at the last),
    then the program's exit code, output and the first EWRAM words. `pace`
    seconds pass between frames (background heals land in wall time)."""
    port = free_port()
    env = base_env(dict(env_extra, CORVANTEL_INSN_TRACE="1"))
    proc = subprocess.Popen(base_args(cart) + ["--tcp", str(port), "--state-dir", work], cwd=work, env=env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    seen = []
    deadline = time.time() + 60
    while time.time() < deadline:
        line = proc.stdout.readline().decode("utf-8", "replace")
        if not line:
            break
        seen.append(line)
        if "listening on" in line:
            break
    per_frame = []
    guest = None
    try:
        c = Client(port)
        for i in range(frames):
            r = c.ask({"cmd": "run_frames", "n": 1})
            if not check(r.get("ok") is True, f"{cart} run_frames: {r}"):
                break
            h = c.ask({"cmd": "state_hash"})
            shot = c.ask({"cmd": "screenshot"})
            ring = (None, None)
            if (i + 1) % ring_every == 0 or i + 1 == frames:
                count = c.ask({"cmd": "fp_save", "path": "ring.gfp"}).get("count")
                ring = (count, ring_digest(os.path.join(work, "ring.gfp")))
            per_frame.append((r.get("frame"), json.dumps(h, sort_keys=True),
                              hashlib.sha1(shot.get("data", "").encode()).hexdigest()) + ring)
            if pace:
                time.sleep(pace)
        words = c.ask({"cmd": "read_ewram", "addr": 0, "len": 32})
        guest = struct.unpack("<8I", bytes.fromhex(words.get("data", "00" * 32)))
        c.ask({"cmd": "quit"})
    except (OSError, RuntimeError, ValueError) as e:
        check(False, f"{cart}: debug session failed: {e}")
    try:
        out, err = proc.communicate(timeout=120)
    except subprocess.TimeoutExpired:
        proc.kill()
        out, err = proc.communicate()
    return (per_frame, proc.returncode, "".join(seen) + out.decode("utf-8", "replace"), err.decode("utf-8", "replace"),
            guest)


def coverage(out):
    m = re.search(r"self_heal_coverage=\S+ dispatch_misses=\d+ interpreted_insns=(\d+) healed_native=(\d+) "
                  r"native_calls=(\d+)", out)
    return tuple(int(x) for x in m.groups()) if m else (0, 0, 0)


def warm_loaded(out):
    m = re.search(r"self_heal_recompile=ENABLED backend=(\w+) cache=\"[^\"]*\" warm_loaded=(\d+)", out)
    return (m.group(1), int(m.group(2))) if m else (None, -1)


def compare_frames(what, want, got, frames=FRAMES):
    check(len(got) == len(want) == frames, f"{what}: {len(got)} frames against {len(want)}")
    for i, (a, b) in enumerate(zip(want, got)):
        for name, x, y in zip(("frame", "state_hash", "picture", "ring records", "ring"), a, b):
            if not check(x == y, f"{what}: {name} differs at frame {i + 1}: {x} against {y}"):
                return


PASSES = 60000


def results_right(cart, what, guest):
    """The RAM cartridge's own account: rounds done and both sums right."""
    if cart != "cart_ram_swap.gba":
        return
    if not check(guest is not None, f"{cart} {what}: EWRAM read"):
        return
    frames, rounds, sum_a, sum_b, flag = guest[:5]
    check(frames >= FRAMES - 1 and rounds >= 2, f"{cart} {what}: {rounds} rounds in {frames} frames")
    # A frame may end between a routine's sum and the round count.
    check(flag == 1 and sum_a in (rounds * PASSES * 3, (rounds + 1) * PASSES * 3) and
          sum_b in (rounds * PASSES * 5, (rounds + 1) * PASSES * 5), f"{cart} {what}: results {guest[:5]}")


def frame_by_frame(work, cart, backends):
    want, code, out, err, guest = frames_over_tcp(work, cart, bridge_env())
    results_right(cart, "interpreted", guest)
    forced, code, out, err, guest = frames_over_tcp(work, cart, forced_env())
    results_right(cart, "forced interpretation", guest)
    check([f[:3] for f in forced] == [f[:3] for f in want], f"{cart}: the bridge and forced interpretation agree "
          "on every frame's end, state hash and picture")
    check(code == 0 and len(want) == FRAMES, f"{cart} interpreted: exit {code}\n{err[-800:]}")
    check(want and want[-1][3] and want[-1][3] > 0, f"{cart}: the instruction ring holds records")
    for backend in backends:
        cache = os.path.join(work, "cache_" + backend)
        got, code, out, err, guest = frames_over_tcp(work, cart, healed_env(backend, cache))
        results_right(cart, backend, guest)
        check(code == 0, f"{cart} healed with {backend}: exit {code}\n{err[-800:]}")
        check(warm_loaded(out) == (backend, 0), f"{cart} {backend}: a cold start names its backend: {out[-600:]}")
        interpreted, healed, native_calls = coverage(out)
        check(healed > 0 and native_calls > 0, f"{cart} {backend}: native code ran ({healed}, {native_calls})")
        check("FAILED" not in err, f"{cart} {backend}: no heal failed\n{err[-1200:]}")
        compare_frames(f"{cart} healed with {backend}", want, got)
        if cart == "cart_ram_swap.gba":
            check(re.search(r"bridged 0x0300100[0-9A-F] \(thumb\) x\d+ \[HEALED->native\]", out) is not None,
                  f"{cart} {backend}: IWRAM code was healed\n{out[-1500:]}")

        # The same run again: everything from the cache, no compiler started.
        record = os.path.join(work, "compiler_starts.txt")
        if os.path.exists(record):
            os.remove(record)
        warm_env = dict(healed_env(backend, cache), FAKE_CC_RECORD=record, FAKE_CC_EXIT="1")
        warm_env["CORVANTEL_HEAL_TCC" if backend == "tcc" else "CORVANTEL_HEAL_CXX"] = FAKE_CC
        again, code, out, err, guest = frames_over_tcp(work, cart, warm_env)
        results_right(cart, "warm " + backend, guest)
        check(code == 0, f"{cart} warm {backend}: exit {code}\n{err[-800:]}")
        name, count = warm_loaded(out)
        check(name == backend and count > 0, f"{cart} warm {backend}: warm_loaded > 0 ({out[-600:]})")
        check(not os.path.exists(record), f"{cart} warm {backend}: no compiler was started")
        check(coverage(out)[1] > 0, f"{cart} warm {backend}: native code ran")
        compare_frames(f"{cart} warm-loaded with {backend}", want, got=again)


def bounded(work, cart, env_extra, frames):
    args = base_args(cart) + ["--frames", str(frames), "--uncapped", "--dump-png", "frame.png", "--dump-state",
                              "frame.state"]
    for f in ("frame.png", "frame.state"):
        if os.path.exists(os.path.join(work, f)):
            os.remove(os.path.join(work, f))
    p = subprocess.run(args, cwd=work, env=base_env(env_extra), stdin=subprocess.DEVNULL, capture_output=True,
                       timeout=300)
    out = p.stdout.decode("utf-8", "replace")
    # The picture's digest and the machine the state file holds.
    picture = os.path.join(work, "frame.png")
    files = (sha1(picture) if os.path.exists(picture) else None, state_machine(os.path.join(work, "frame.state")))
    return p.returncode, out, p.stderr.decode("utf-8", "replace"), files


def plain_default_run(work):
    """No switch but a cache of its own: heals go to the worker and land
    whenever they are done. Frame by frame the run must still be the
    bridge's own, and a bounded run ends with forced interpretation's
    picture; the second run warm-loads."""
    cart, frames = "cart_cpu_bound.gba", 60
    want, code, out, err, guest = frames_over_tcp(work, cart, bridge_env(), frames, ring_every=frames)
    cache = os.path.join(work, "cache_default")
    # Paced so that heals land inside the run, wherever a frame then ends.
    got, code, out, err, guest = frames_over_tcp(work, cart, {"XDG_CACHE_HOME": cache}, frames, ring_every=frames,
                                                 pace=0.1)
    check(code == 0 and warm_loaded(out)[0] is not None, f"default run: healing on ({out[-400:]})")
    check(coverage(out)[2] > 0, f"default run: native code ran ({coverage(out)})")
    compare_frames("default run with background heals", want, got, frames)

    frames = 600
    code, out, err, forced = bounded(work, cart, forced_env(), frames)
    check(code == 0 and f"end_frame={frames} " in out, f"forced interpretation: exit {code}\n{err[-600:]}")
    for run in ("second", "third"):
        code, out, err, files = bounded(work, cart, {"XDG_CACHE_HOME": cache}, frames)
        check(code == 0 and f"end_frame={frames} " in out, f"default {run} run: exit {code}\n{err[-600:]}")
        check(warm_loaded(out)[1] > 0, f"default {run} run warm-loads ({out[-400:]})")
        check(coverage(out)[2] > 0, f"default {run} run: native code ran ({coverage(out)})")
        check(files[0] == forced[0], f"default {run} run: picture {files[0]} against forced {forced[0]}")
        check(files[1] == forced[1], f"default {run} run: the saved machine differs from forced interpretation's "
              f"in {sorted(t for t in forced[1] or {} if (files[1] or {}).get(t) != forced[1][t])}")


# Landings made fixed by CORVANTEL_HEAL_LAND_STEPS ("steps[,spread,seed]"):
# heals of the IRQ vector that land while the loop it interrupts is still
# interpreted, others in the order asked for and long after.
LANDINGS = ("1,8000,12", "1,300,5", "40")


def fixed_landings(work):
    """Background heals made to land at fixed frame steps, whatever the
    machine's speed: frame by frame the run is the bridge's own."""
    cart, frames = "cart_cpu_bound.gba", 12
    want = frames_over_tcp(work, cart, bridge_env(), frames, ring_every=frames)[0]
    for landing in LANDINGS:
        cache = os.path.join(work, "cache_landing_" + landing.replace(",", "_"))
        got, code, out, err, guest = frames_over_tcp(work, cart, {"XDG_CACHE_HOME": cache,
                                                                  "CORVANTEL_HEAL_LAND_STEPS": landing},
                                                     frames, ring_every=frames)
        check(code == 0 and coverage(out)[1] > 0, f"landing {landing}: heals landed ({coverage(out)})")
        compare_frames(f"heals landing at {landing}", want, got, frames)


def settled_run(work, cart, cache, quiet_frames=30, deadline=180):
    """A default run over the debug server, frame by frame, until no heal
    has been in flight for `quiet_frames` frames in a row; True when it got
    there before the deadline (each heal found may uncover more code)."""
    port = free_port()
    proc = subprocess.Popen(base_args(cart) + ["--tcp", str(port)], cwd=work, env=base_env({"XDG_CACHE_HOME": cache}),
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    until = time.time() + 60
    while time.time() < until:
        line = proc.stdout.readline().decode("utf-8", "replace")
        if not line or "listening on" in line:
            break
    settled = False
    try:
        c = Client(port)
        quiet = 0
        until = time.time() + deadline
        while time.time() < until:
            if not check(c.ask({"cmd": "run_frames", "n": 1}).get("ok") is True, f"{cart} settling: run_frames"):
                break
            quiet = quiet + 1 if c.ask({"cmd": "misses"}).get("inflight") == 0 else 0
            if quiet >= quiet_frames:
                settled = True
                break
        c.ask({"cmd": "quit"})
    except (OSError, RuntimeError, ValueError) as e:
        check(False, f"{cart}: settling session failed: {e}")
    try:
        proc.communicate(timeout=120)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.communicate()
    return settled


def libraries(cache):
    return sorted(os.path.relpath(os.path.join(d, f), cache) for d, _, files in os.walk(cache) for f in files
                  if f.endswith(".so"))


def warm_runs_settle(work, most_runs=8):
    """Resumes inside healed functions are no misses, so the cache settles:
    default runs of one image each wait until no heal is left in flight,
    and within a few runs (code that runs once, at start, turns native one
    step per run) one heals nothing new. From then on a run compiles
    nothing and heals nothing new, and a renderer copied to IWRAM once runs
    native from its first call."""
    frames = 300
    for cart in ("cart_cpu_bound.gba", "cart_iwram_renderer.gba"):
        cache = os.path.join(work, "cache_settle_" + cart)
        runs, settled = 0, False
        while runs < most_runs and not settled:
            before = libraries(cache)
            quiet = settled_run(work, cart, cache)
            runs += 1
            settled = quiet and runs > 1 and libraries(cache) == before
        if not check(settled, f"{cart}: no run of {runs} left the cache as it found it ({len(libraries(cache))} "
                     "libraries)"):
            continue
        before = libraries(cache)
        record = os.path.join(work, "compiler_starts.txt")
        if os.path.exists(record):
            os.remove(record)
        env = {"XDG_CACHE_HOME": cache, "FAKE_CC_RECORD": record, "FAKE_CC_EXIT": "1", "CORVANTEL_HEAL_TCC": FAKE_CC,
               "CORVANTEL_HEAL_CXX": FAKE_CC}
        code, out, err, files = bounded(work, cart, env, frames)
        check(code == 0 and f"end_frame={frames} " in out, f"{cart} settled run: exit {code}\n{err[-600:]}")
        check(not os.path.exists(record), f"{cart} settled run: no compiler was started\n{out[-1500:]}")
        check(libraries(cache) == before, f"{cart} settled run: no new cached library")
        check("FAILED" not in err, f"{cart} settled run: no heal failed\n{err[-1200:]}")
        interpreted, healed, native_calls = coverage(out)
        code, forced_out, err, forced = bounded(work, cart, forced_env(), frames)
        forced_insns = coverage(forced_out)[0]
        if cart == "cart_cpu_bound.gba":
            check(files[0] == forced[0], f"{cart} settled run: picture {files[0]} against forced {forced[0]}")
            check(healed == warm_loaded(out)[1], f"{cart} settled run heals nothing new\n{out[-1500:]}")
        else:
            # The renderer comes from the cache at its first call.
            check(re.search(r"bridged 0x03000100 \(arm\) x1 \[HEALED->native\]", out) is not None,
                  f"{cart}: the IWRAM renderer runs native\n{out[-1500:]}")
        check(native_calls > 0 and interpreted * 20 < forced_insns,
              f"{cart} settled run: {interpreted} instructions interpreted of {forced_insns}")


def headers_from_the_program(work):
    """The overlay compiler's only include folder is the cache's own copy of
    the headers the program carries, the user's alone; the build's source
    tree is never on its path."""
    cart = "cart_cpu_bound.gba"
    cache = os.path.join(work, "cache_headers")
    record = os.path.join(work, "header_compiles.txt")
    env = dict(healed_env("tcc", cache), CORVANTEL_HEAL_TCC=FAKE_CC, FAKE_CC_RECORD=record, FAKE_CC_EXIT="1")
    code, out, err, files = bounded(work, cart, env, 30)
    check(code == 0, f"headers run: exit {code}\n{err[-600:]}")
    if not os.path.exists(record):
        check(False, f"headers run: a compile was started\n{err[-600:]}")
        return
    with open(record) as f:
        includes = [line[len("arg:-I"):] for line in f.read().splitlines() if line.startswith("arg:-I")]
    source = os.path.realpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
    check(includes and all(i.startswith(cache + "/") and i.endswith("/include") for i in includes),
          f"headers run: include folders {includes} lie in the cache")
    check(not any(os.path.realpath(i).startswith(source + "/") for i in includes),
          f"headers run: no include folder in the source tree {source}: {includes}")
    if not includes:
        return
    for name in ("overlay_runtime_arm.h", "codegen/emitted_abi.h"):
        copy = os.path.join(includes[0], name)
        with open(copy, "rb") as a, open(os.path.join(source, "src", "runtime", name), "rb") as b:
            check(a.read() == b.read(), f"headers run: {name} is the program's copy")
        st = os.lstat(copy)
        check(not os.path.islink(copy) and st.st_mode & 0o022 == 0 and st.st_uid == os.getuid(),
              f"headers run: {name} is the user's own (mode {oct(st.st_mode)})")


def main(argv):
    global PROGRAM, FIXTURES, FAKE_CC
    PROGRAM, FIXTURES, FAKE_CC = (os.path.abspath(a) for a in argv[1:4])
    PROGRAM = private_program(PROGRAM)
    backends = [b for b, names in (("tcc", ["tcc"]), ("gcc", ["g++", "gcc", "cc", "clang"]))
                if any(shutil.which(n) for n in names)]
    if len(backends) < 2:
        print("tcc or a gcc-compatible compiler is missing: skipped")
        return 77
    work = tempfile.mkdtemp(prefix="quenlo_heal_program_")
    try:
        for cart in ("cart_cpu_bound.gba", "cart_ram_swap.gba"):
            frame_by_frame(work, cart, backends)
        plain_default_run(work)
        fixed_landings(work)
        warm_runs_settle(work)
        headers_from_the_program(work)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print(f"{len(FAILURES)} failure(s)")
    return 1 if FAILURES else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
