#!/usr/bin/env python3
"""The real program in its default mode with a heal cache it cannot use as
it should: libraries in it damaged (cut short, overwritten, emptied), the
folder read-only (empty, and holding a warm cache), the disk under it full
and then freed. Each run ends normally with forced interpretation's
picture, machine and battery save, and says what it could not do in one
line per damaged library or one line for the folder.

Root ignores permission bits, so as root the read-only runs go without the
capability that overrides them (setpriv); the full disk is a small tmpfs
(left out when mount is refused).

usage: heal_cache_places_run.py PROGRAM FIXTURE_DIR
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from run_support import FAILURES, check, confined, private_program, set_folder_modes, sha1, state_machine  # noqa: E402

CART = "session_sram_writer.gba"  # stores its frame count's low byte into SRAM byte 0 every frame
FRAMES = 60


class Runner:
    def __init__(self, program, fixtures, work):
        self.program, self.work = program, work
        self.bios = os.path.join(fixtures, "test_bios.bin")
        self.rom = os.path.join(work, "game.gba")
        shutil.copy2(os.path.join(fixtures, CART), self.rom)
        self.count = 0

    def run(self, env_extra, prefix=()):
        self.count += 1
        out_dir = os.path.join(self.work, f"run{self.count}")
        os.makedirs(out_dir)
        os.chmod(out_dir, 0o777)
        env = {k: v for k, v in os.environ.items() if not k.startswith(("CORVANTEL_", "QUENLO_", "XDG_"))}
        env.update({"HOME": os.path.join(self.work, "home"), "CORVANTEL_HEAL_BACKEND": "gcc",
                    "QUENLO_RTC_EPOCH": "1000000000"})
        env.update(env_extra)
        save = os.path.join(out_dir, "game.sav")
        cmd = [*prefix, self.program, "--no-launcher", "--no-window", "--bios", self.bios, "--bios-sha1",
               sha1(self.bios), "--rom", self.rom, "--rom-sha1", sha1(self.rom), "--save", save, "--frames",
               str(FRAMES), "--dump-png", os.path.join(out_dir, "last.png"), "--dump-state",
               os.path.join(out_dir, "last.state")]
        p = subprocess.run(cmd, cwd=out_dir, env=env, capture_output=True, text=True, timeout=300,
                           stdin=subprocess.DEVNULL)
        files = []
        for name in ("last.png", "game.sav"):
            path = os.path.join(out_dir, name)
            files.append(sha1(path) if os.path.exists(path) else None)
        files.append(state_machine(os.path.join(out_dir, "last.state")))
        return p.returncode, p.stdout, p.stderr, files


def coverage(out):
    m = re.search(r"self_heal_coverage=\S+ .*healed_native=(\d+)", out)
    return int(m.group(1)) if m else None


def libraries(cache):
    return sorted(os.path.join(base, f) for base, _, names in os.walk(cache) for f in names if f.endswith(".so"))


def same_as_forced(what, got, want):
    code, out, err, files = got
    check(code == 0 and f"end_frame={FRAMES} " in out, f"{what}: the run ends normally ({code}): {err[-600:]}")
    for name, a, b in zip(("picture", "battery save", "machine"), files, want):
        check(a is not None and a == b, f"{what}: the {name} is not forced interpretation's")


def damaged_libraries(r, want, work):
    cache = os.path.join(work, "damaged")
    got = r.run({"CORVANTEL_HEAL_CACHE": cache, "CORVANTEL_SYNC_OVERLAY_HEAL": "1"})
    same_as_forced("cold cache", got, want)
    libs = libraries(cache)
    if not check(coverage(got[1]) and len(libs) >= 3, f"cold cache: healed {coverage(got[1])}, {len(libs)} libraries"):
        return
    spoil = [lambda f: os.truncate(f, 100), lambda f: open(f, "wb").write(os.urandom(3000)),
             lambda f: open(f, "wb").close()]
    for i, lib in enumerate(libs):
        spoil[i % 3](lib)
    for run in ("first", "second"):
        got = r.run({"CORVANTEL_HEAL_CACHE": cache, "CORVANTEL_SYNC_OVERLAY_HEAL": "1"})
        same_as_forced(f"damaged libraries, {run} start", got, want)
        said = [line for line in got[2].splitlines() if "FAILED" in line]
        named = [next((lib for lib in libs if lib in line), None) for line in said]
        check(said and None not in named and len(set(named)) == len(named),
              f"damaged libraries, {run} start: one line naming each library reached: {said[:4]}")
        check(all(re.search(r"too short for a shared object|not an ELF file|damaged program headers", line)
                  for line in said), f"damaged libraries, {run} start: the lines say what is wrong: {said[:3]}")
        print(f"damaged libraries, {run} start: {len(libs)} damaged, {len(said)} reached and named")


def read_only_folder(r, want, work, prefix):
    empty = os.path.join(work, "locked")
    os.makedirs(empty)
    os.chmod(empty, 0o555)
    got = r.run({"CORVANTEL_HEAL_CACHE": empty}, prefix)
    same_as_forced("read-only cache folder", got, want)
    said = [line for line in (got[1] + got[2]).splitlines() if empty in line]
    check(len(said) == 1 and "self_heal_recompile=DISABLED (cannot create" in said[0],
          f"read-only cache folder: one line: {said}")
    check(os.listdir(empty) == [], "read-only cache folder: nothing written")
    os.chmod(empty, 0o755)

    warm = os.path.join(work, "warm")
    same_as_forced("warm cache filled", r.run({"CORVANTEL_HEAL_CACHE": warm}), want)
    set_folder_modes(warm, 0o555)
    got = r.run({"CORVANTEL_HEAL_CACHE": warm}, prefix)
    same_as_forced("read-only warm cache", got, want)
    loaded = re.search(r"warm_loaded=(\d+)", got[1])
    check(loaded and int(loaded.group(1)) > 0 and coverage(got[1]),
          f"read-only warm cache: loaded {loaded and loaded.group(0)}")
    print(f"read-only folders: {said[:1]}; the warm cache {loaded and loaded.group(0)}")
    set_folder_modes(warm, 0o755)


def full_disk(r, want, work):
    disk = os.path.join(work, "disk")
    os.makedirs(disk)
    if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=4m,mode=700", "tmpfs", disk],
                      capture_output=True).returncode != 0:
        print("left out: a full disk (mount refused)")
        return
    try:
        filler = os.path.join(disk, "filler")
        with open(filler, "wb") as f:
            try:
                while True:
                    f.write(bytes(65536))
                    f.flush()
            except OSError:
                pass
        got = r.run({"CORVANTEL_HEAL_CACHE": disk, "CORVANTEL_SYNC_OVERLAY_HEAL": "1"})
        same_as_forced("full disk", got, want)
        check(coverage(got[1]) == 0, f"full disk: nothing healed ({coverage(got[1])})")
        full_lines = len([line for line in got[2].splitlines() if "FAILED" in line])
        os.remove(filler)
        got = r.run({"CORVANTEL_HEAL_CACHE": disk, "CORVANTEL_SYNC_OVERLAY_HEAL": "1"})
        same_as_forced("disk freed", got, want)
        check(coverage(got[1]) and "FAILED" not in got[2], f"disk freed: heals again: {got[2][-600:]}")
        print(f"full disk: {full_lines} lines, then {coverage(got[1])} functions healed once freed")
    finally:
        subprocess.run(["umount", disk], capture_output=True)


def main(argv):
    program, fixtures = private_program(os.path.abspath(argv[1])), os.path.abspath(argv[2])
    work = tempfile.mkdtemp(prefix="quenlo_heal_places_")
    os.chmod(work, 0o755)
    try:
        r = Runner(program, fixtures, work)
        code, out, err, want = r.run({"CORVANTEL_FORCE_INTERP": "1"})
        if not check(code == 0 and None not in want, f"forced interpretation: exit {code}: {err[-600:]}"):
            return 1
        damaged_libraries(r, want, work)
        prefix = confined()
        if prefix is None:
            print("left out: the read-only folders (setpriv is not installed)")
        else:
            read_only_folder(r, want, work, prefix)
        if os.geteuid() == 0:
            full_disk(r, want, work)
        else:
            print("left out: a full disk (mount needs root)")
    finally:
        set_folder_modes(work, 0o755)
        shutil.rmtree(work, ignore_errors=True)
    print(f"{len(FAILURES)} failures")
    return 1 if FAILURES else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
