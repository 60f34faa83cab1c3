#!/usr/bin/env python3
"""The program in its default mode on a cartridge that sleeps in the BIOS
every frame (VBlankIntrWait, IntrWait for a timer and for an HBlank DMA,
Halt, and an IntrWait entered with its interrupt already flagged, called
from IWRAM so that the interpreter makes the SWI into healed BIOS code).

Frame by frame over the debug server, every run must have forced
interpretation's state hash, picture and instruction ring: the bridge,
heals compiled at the miss (cold, then warm from the cache), background
heals (cold, then warm), and forced interpretation beside a warm cache,
which must run no native code at all. Bounded headless runs of each mode
end and leave the same picture and saved machine.

usage: intr_wait_run.py PROGRAM FIXTURE_DIR
Exits 77 (skipped) when no compiler for healing is found.
"""
import os
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import heal_program_run as h  # noqa: E402

CART = "cart_intr_wait.gba"
CODE = "QFXE"  # the cartridge's game code, which names its coverage file
FRAMES = 12


def read_or_empty(path):
    try:
        with open(path, errors="replace") as f:
            return f.read()
    except FileNotFoundError:
        return ""


def stamp(path):
    try:
        st = os.stat(path)
        return st.st_mtime_ns, st.st_size
    except FileNotFoundError:
        return None


def main(argv):
    h.PROGRAM, h.FIXTURES = (os.path.abspath(a) for a in argv[1:3])
    # What the program keeps beside itself (bios.cfg, rom.cfg, diagnostics/) stays out of the build.
    build = os.path.dirname(h.PROGRAM)
    h.PROGRAM = h.private_program(h.PROGRAM)
    kept = [os.path.join(*name) for name in (("bios.cfg",), ("rom.cfg",), ("diagnostics", f"quenlo_coverage_{CODE}.json"))]
    coverage, remembered = os.path.join(build, kept[2]), os.path.join(build, "rom.cfg")
    before = stamp(coverage), stamp(remembered)
    if not any(shutil.which(n) for n in ("tcc", "g++", "gcc", "cc", "clang")):
        print("no compiler for healing: skipped")
        return 77
    work = tempfile.mkdtemp(prefix="quenlo_intr_wait_")
    try:
        want, code, out, err, _ = h.frames_over_tcp(work, CART, h.forced_env(), FRAMES)
        h.check(code == 0 and len(want) == FRAMES, f"forced interpretation: exit {code}\n{err[-800:]}")
        h.check(want and want[-1][3] and want[-1][3] > 0, "the instruction ring holds records")
        got, code, out, err, _ = h.frames_over_tcp(work, CART, h.bridge_env(), FRAMES)
        h.compare_frames("the bridge", want, got, FRAMES)

        sync_cache = os.path.join(work, "cache_sync")
        sync = {"XDG_CACHE_HOME": sync_cache, "CORVANTEL_SYNC_OVERLAY_HEAL": "1"}
        for run in ("cold", "warm"):
            got, code, out, err, _ = h.frames_over_tcp(work, CART, sync, FRAMES)
            h.check(code == 0, f"heals at the miss, {run}: exit {code}\n{err[-800:]}")
            h.check(h.coverage(out)[2] > 0, f"heals at the miss, {run}: native code ran ({h.coverage(out)})")
            loaded = h.warm_loaded(out)[1]
            h.check(loaded == 0 if run == "cold" else loaded > 0, f"heals at the miss, {run}: warm_loaded={loaded}")
            # Interrupts due when a healed handler returns are taken before
            # the code it returns to runs on, as interpretation takes them.
            h.compare_frames(f"heals at the miss, {run}", want, got, FRAMES)

        # Forced interpretation beside a warm cache loads and runs none of it.
        got, code, out, err, _ = h.frames_over_tcp(work, CART, {"XDG_CACHE_HOME": sync_cache,
                                                                 "CORVANTEL_FORCE_INTERP": "1"}, FRAMES)
        h.check("self_heal_recompile=DISABLED (CORVANTEL_FORCE_INTERP=1" in out,
                f"forced interpretation turns healing off\n{out[-600:]}")
        h.check(h.coverage(out)[1:] == (0, 0), f"forced interpretation ran native code: {h.coverage(out)}")
        h.compare_frames("forced interpretation beside a warm cache", want, got, FRAMES)

        background = {"XDG_CACHE_HOME": os.path.join(work, "cache_background")}
        for run in ("cold", "warm"):
            got, code, out, err, _ = h.frames_over_tcp(work, CART, background, FRAMES, pace=0.05)
            h.check(code == 0, f"background heals, {run}: exit {code}\n{err[-800:]}")
            h.compare_frames(f"background heals, {run}", want, got, FRAMES)

        frames = 120
        code, out, err, forced = h.bounded(work, CART, h.forced_env(), frames)
        h.check(code == 0 and f"end_frame={frames} " in out, f"bounded forced run: exit {code}\n{err[-600:]}")
        for what, env in (("at the miss", sync), ("in the background", background)):
            code, out, err, files = h.bounded(work, CART, env, frames)
            h.check(code == 0 and f"end_frame={frames} " in out, f"bounded run healed {what}: exit {code}\n{err[-600:]}")
            h.check(files[0] == forced[0], f"bounded run healed {what}: picture {files[0]} against {forced[0]}")
            # Down to what the BIOS left on the bus: healed BIOS code fetches
            # no opcodes, yet leaves the words interpretation's fetches do.
            h.check(files[1] == forced[1], f"bounded run healed {what}: the saved machine differs in "
                    f"{sorted(t for t in forced[1] or {} if (files[1] or {}).get(t) != forced[1][t])}")
        # The program's own files went beside the private link, none into the build's folder.
        private = os.path.dirname(h.PROGRAM)
        h.check(all(os.path.exists(os.path.join(private, name)) for name in kept),
                f"the program's files beside its private link: {sorted(os.listdir(private))}")
        # Only what names this cartridge, so that no other test's run is laid at this one's door.
        h.check(stamp(coverage) == before[0], f"the build folder gained or changed {coverage} (this run, or another test running the program in place)")
        h.check(stamp(remembered) == before[1] or CART not in read_or_empty(remembered),
                f"{remembered} was written naming {CART}")
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print(f"{len(h.FAILURES)} failure(s)")
    return 1 if h.FAILURES else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
