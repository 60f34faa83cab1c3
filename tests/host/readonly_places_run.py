#!/usr/bin/env python3
"""The real program, headless, with places it cannot write: the cartridge's
folder (the battery save goes to the user's data folder), a --save path in
such a folder (refused once before the run), the working folder (the miss
reports are left out with one line), the program's folder without any mod
(nothing written, nothing fails), a mods folder that is a file, and a
package whose manifest fails (reported at the start).

Root ignores permission bits, so as root the program runs without the
capability that overrides them (setpriv); as any other user the bits do.

usage: readonly_places_run.py PROGRAM FIXTURE_DIR
Exits 77 (skipped) when root cannot drop the capability.
"""
import os
import shutil
import subprocess
import sys
import tempfile
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from run_support import confined, sha1, set_folder_modes  # noqa: E402

SKIP = 77


class Failure(Exception):
    pass


class Places:
    def __init__(self, root, program, fixtures):
        self.root = root
        for name in ("prog", "roms", "work", "home"):
            os.makedirs(os.path.join(root, name))
        shutil.copy2(program, self.path("prog", "OrrivaneQuenlo"))
        shutil.copy2(os.path.join(fixtures, "session_key_probe.gba"), self.path("roms", "probe.gba"))
        shutil.copy2(os.path.join(fixtures, "test_bios.bin"), self.path("roms", "bios.bin"))

    def path(self, *parts):
        return os.path.join(self.root, *parts)

    def lock(self, *names):
        for name in names:
            os.chmod(self.path(name), 0o555)

    def run(self, *extra):
        bios, rom = self.path("roms", "bios.bin"), self.path("roms", "probe.gba")
        env = {k: v for k, v in os.environ.items() if not k.startswith(("CORVANTEL_", "QUENLO_", "XDG_"))}
        env["HOME"] = self.path("home")
        cmd = [*confined(), self.path("prog", "OrrivaneQuenlo"), "--no-launcher", "--no-window", "--bios", bios,
               "--bios-sha1", sha1(bios), "--rom", rom, "--rom-sha1", sha1(rom), "--frames", "30", *extra]
        p = subprocess.run(cmd, cwd=self.path("work"), env=env, capture_output=True, text=True, timeout=120,
                           stdin=subprocess.DEVNULL)
        return p.returncode, p.stdout, p.stderr

    def close(self):
        set_folder_modes(self.root, 0o755)


def lines_with(text, word):
    return [line for line in text.splitlines() if word in line]


def check_rom_folder(root, program, fixtures):
    p = Places(root, program, fixtures)
    old = bytes((i * 7) & 0xFF for i in range(32768))
    with open(p.path("roms", "probe.sav"), "wb") as f:
        f.write(old)
    p.lock("roms")
    try:
        code, out, err = p.run()
        kept = p.path("home", ".local", "share", "OrrivaneQuenlo", "saves", "probe.sav")
        said = lines_with(err, "battery save")
        if len(said) != 1 or kept not in said[0] or "cannot be written" not in said[0]:
            raise Failure(f"want one line naming {kept}: {said}")
        if f'save_loaded path="{p.path("roms", "probe.sav")}"' not in out:
            raise Failure(f"the older save beside the cartridge was not read: {out[-800:]}")
        if f'save_flushed path="{kept}"' not in out or not os.path.exists(kept):
            raise Failure(f"no save in the data folder: {out[-800:]}")
        if code != 0 or "could not open save file" in err:
            raise Failure(f"exit {code}: {err[-800:]}")
        with open(p.path("roms", "probe.sav"), "rb") as f:
            if f.read() != old:
                raise Failure("the save beside the cartridge changed")
        # The next start reads the kept save, not the old one.
        code, out, err = p.run()
        if f'save_loaded path="{kept}"' not in out:
            raise Failure(f"second start: {out[-800:]}")
        # A save path given in that folder is refused before the run.
        code, out, err = p.run("--save", p.path("roms", "given.sav"))
        said = lines_with(err, "given.sav")
        if code != 1 or len(said) != 1 or "final_pc=" in out:
            raise Failure(f"--save in a read-only folder: exit {code}, {said}, {out[-300:]}")
    finally:
        p.close()


def check_working_and_program_folders(root, program, fixtures):
    p = Places(root, program, fixtures)
    p.lock("work")
    try:
        # The miss reports and the coverage file go to the program's
        # diagnostics folder whatever the working folder is.
        code, out, err = p.run()
        reports = sorted(os.listdir(p.path("prog", "diagnostics"))) if os.path.isdir(p.path("prog", "diagnostics")) \
            else []
        if code != 0 or lines_with(err, "miss reports") or os.listdir(p.path("work")):
            raise Failure(f"read-only working folder: exit {code}, {err[-600:]}, {os.listdir(p.path('work'))}")
        if not any(f.startswith("quenlo_coverage_") for f in reports) or \
                not any(f.startswith("quenlo_master_misses_") for f in reports):
            raise Failure(f"the diagnostics folder holds {reports}")
        shutil.rmtree(p.path("prog", "diagnostics"))
        for name in ("bios.cfg", "rom.cfg"):
            os.remove(p.path("prog", name))
    finally:
        p.close()
    p.lock("work", "prog")
    try:
        code, out, err = p.run()
        # The reports go to the user's state folder instead, said once.
        kept = p.path("home", ".local", "state", "quenlo", "diagnostics")
        said = lines_with(err, "miss reports")
        if len(said) != 1 or f"go to {kept}:" not in said[0] or lines_with(err, "could not open"):
            raise Failure(f"working folder: {said} {lines_with(err, 'could not open')[:3]}")
        reports = sorted(os.listdir(kept)) if os.path.isdir(kept) else []
        if not any(f.startswith("quenlo_coverage_") for f in reports) or \
                not any(f.startswith("quenlo_master_misses_") for f in reports):
            raise Failure(f"the state folder's diagnostics hold {reports}")
        if os.stat(kept).st_mode & 0o077:
            raise Failure(f"{kept} is open to others: {oct(os.stat(kept).st_mode)}")
        if lines_with(err, "mod"):
            raise Failure(f"no mod is installed, yet: {lines_with(err, 'mod')}")
        # The remembered image paths: one line for the folder, not one a file.
        said = lines_with(err, "could not remember")
        if len(said) != 1 or f"the program's folder {p.path('prog')} cannot be written" not in said[0]:
            raise Failure(f"program folder: {said}")
        if "final_pc=" not in out:
            raise Failure(f"the run did not end normally (exit {code}): {err[-800:]}")
        if os.listdir(p.path("work")) or os.path.exists(p.path("prog", "mods")) or \
                os.path.exists(p.path("prog", "diagnostics")):
            raise Failure(f"written: {os.listdir(p.path('work'))}, {os.listdir(p.path('prog'))}")
    finally:
        p.close()


def check_mods_folders(root, program, fixtures):
    p = Places(root, program, fixtures)
    try:
        with open(p.path("prog", "mods"), "w") as f:
            f.write("not a folder\n")
        code, out, err = p.run()
        said = lines_with(err, "mods")
        if code != 0 or len(said) != 1 or "cannot scan mods directory" not in said[0]:
            raise Failure(f"mods folder that is a file: exit {code}, {said}")
        os.remove(p.path("prog", "mods"))
        version = p.path("prog", "mods", "packages", "broken", "1.0")
        os.makedirs(version)
        with open(os.path.join(version, "manifest.toml"), "w") as f:
            f.write("id = oops\n")
        code, out, err = p.run()
        said = lines_with(err, "mod package broken 1.0 left out: ")
        if code != 0 or len(said) != 1 or not said[0].startswith("[corvantel:runtime] mod package broken 1.0"):
            raise Failure(f"left-out package: exit {code}, {lines_with(err, 'mod')}")
    finally:
        p.close()


CHEAT_MANIFEST = """format_version = 1
id = "demo"
version = "1.0.0"
name = "Demo"
[[target]]
game_id = "orrivane-us"
rom_sha1 = "{sha1}"
[[feature]]
id = "lives"
name = "Lives"
[[cheat]]
feature = "lives"
format = "codebreaker"
codes = ["83001000 BEEF"]
"""


def check_mod_state_folder(root, program, fixtures):
    """A package unpacked by hand into a mods folder that cannot be written:
    with nothing chosen the start writes nothing and goes on; a choice whose
    file must be written again refuses the start with the reason."""
    p = Places(root, program, fixtures)
    try:
        version = p.path("prog", "mods", "packages", "demo", "1.0.0")
        os.makedirs(version)
        with open(os.path.join(version, "manifest.toml"), "w") as f:
            f.write(CHEAT_MANIFEST.format(sha1=sha1(p.path("roms", "probe.gba"))))
        p.lock("prog/mods")
        code, out, err = p.run()
        if code != 0 or lines_with(err, "mod") or os.path.exists(p.path("prog", "mods", "state.toml")):
            raise Failure(f"nothing chosen: exit {code}, {lines_with(err, 'mod')}")
        os.chmod(p.path("prog", "mods"), 0o755)
        # The feature chosen by hand, in a form the program writes otherwise.
        with open(p.path("prog", "mods", "state.toml"), "w") as f:
            f.write('format_version = 1\n[[package]]\nid = "demo"\nversion = "1.0.0"\n'
                    '[[feature]]\npackage_id = "demo"\nid = "lives"\nenabled = true\n')
        p.lock("prog/mods")
        code, out, err = p.run()
        said = lines_with(err, "mod")
        if code != 1 or len(said) != 1 or "cannot write mod state" not in said[0] or "final_pc=" in out:
            raise Failure(f"a choice to write again: exit {code}, {said}")
        os.chmod(p.path("prog", "mods"), 0o755)
        code, out, err = p.run()
        if code != 0 or not lines_with(err, "mod cheats ENABLED count=1: demo/lives"):
            raise Failure(f"the choice written: exit {code}, {lines_with(err, 'mod')}")
    finally:
        p.close()


def main(argv):
    program, fixtures = os.path.abspath(argv[1]), os.path.abspath(argv[2])
    if confined() is None:
        print("skipped: setpriv is not installed")
        return SKIP
    root = tempfile.mkdtemp(prefix="quenlo_readonly_")
    failures = 0
    checks = [("rom folder", check_rom_folder), ("working and program folders", check_working_and_program_folders),
              ("mods folders", check_mods_folders), ("mod state folder", check_mod_state_folder)]
    try:
        for name, check in checks:
            try:
                check(os.path.join(root, name.replace(" ", "_")), program, fixtures)
                print(f"ok: {name}")
            except Failure as e:
                failures += 1
                print(f"FAILED: {name}: {e}")
    finally:
        set_folder_modes(root, 0o755)
        shutil.rmtree(root, ignore_errors=True)
    print(f"{len(checks) - failures} passed, {failures} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
