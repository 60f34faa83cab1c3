#!/usr/bin/env python3
"""Records real sessions of the key probe cartridge and plays them back.

A window session (SDL's dummy video driver) of 3,000 frames with scripted
keys, battery writes and a state save and load in the middle records
itself; the headless player reproduces it ("MATCHED", exit 0). Then the
same recording damaged in its checkpoint (dd conv=notrunc), diverged
through a test poke of work RAM, cut or given a blank line; a recording
into a 64 KiB tmpfs (skipped when mount is refused); an unwritable
diagnostics folder that falls back to a private temporary folder; every
test cartridge in the default mode (healing on, cold and warm cache), whose
recordings play back and match the machine of healing off frame by frame;
and a record and replay in a real window under Xvfb (skipped without Xvfb).

usage: replay_session_run.py PROGRAM FIXTURE_DIR [--interrupt-guests | --fixed-landings [INDEX...]]

With --interrupt-guests, instead: the guests that live in their interrupt
handlers (nested without end, never acknowledged, woken from a halt) with
every heal made at once; with --fixed-landings, those and the other
interrupt guests with heals landing at fixed frame steps (all, or the
landings named by their index in FIXED_LANDINGS); each as above.
"""
import glob
import os
import re
import shutil
import stat
import subprocess
import sys
import tempfile
import time
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from run_support import sha1, private_program  # noqa: E402

FRAMES = 3000


class Failure(Exception):
    pass


M64 = (1 << 64) - 1
P1, P2, P3 = 0x9E3779B185EBCA87, 0xC2B2AE3D27D4EB4F, 0x165667B19E3779F9


def rotl(x, r):
    return ((x << r) | (x >> (64 - r))) & M64


def fingerprint_hash(data):
    """The recording's checkpoint hash, to forge a checkpoint that passes it."""
    acc = P1
    whole = len(data) // 8 * 8
    for i in range(0, whole, 8):
        acc = rotl((acc + int.from_bytes(data[i:i + 8], "little") * P2) & M64, 31) * P1 & M64
    acc ^= len(data) * P1 & M64
    for b in data[whole:]:
        acc = rotl(acc ^ (b * P3 & M64), 11) * P1 & M64
    acc ^= acc >> 33
    acc = acc * P2 & M64
    acc ^= acc >> 29
    acc = acc * P3 & M64
    acc ^= acc >> 32
    return acc


class Run:
    def __init__(self, program, fixtures, work):
        self.program, self.work = program, work
        self.rom = os.path.join(work, "probe.gba")
        shutil.copy2(os.path.join(fixtures, "session_key_probe.gba"), self.rom)
        self.bios = os.path.join(fixtures, "test_bios.bin")
        self.keys = os.path.join(work, "keys.trace")
        with open(self.keys, "w") as f:
            f.write("# corvantel-keyinput-v1\n# frame,keyinput_active_low\n")
            for frame in range(50, FRAMES, 97):
                f.write(f"{frame},0x{0x3FF & ~(1 << (frame // 97 % 10)):x}\n")
                f.write(f"{frame + 20},0x3ff\n")

    def __call__(self, args, env=None, cwd=None, timeout=300, rom=None):
        e = {k: v for k, v in os.environ.items() if not k.startswith(("CORVANTEL_", "QUENLO_"))}
        # Healing off unless a run turns it on (with a cache folder of its own).
        e.update({"SDL_VIDEODRIVER": "dummy", "SDL_AUDIODRIVER": "dummy", "CORVANTEL_SELFHEAL_RECOMPILE": "0"})
        e.update(env or {})
        if e.get("CORVANTEL_SELFHEAL_RECOMPILE") is None:
            del e["CORVANTEL_SELFHEAL_RECOMPILE"]
        rom = rom or self.rom
        cmd = [self.program, "--no-launcher", "--bios", self.bios, "--bios-sha1", sha1(self.bios), "--rom", rom,
               "--rom-sha1", sha1(rom)] + args
        p = subprocess.run(cmd, cwd=cwd or self.work, env=e, stdin=subprocess.DEVNULL, capture_output=True,
                           text=True, timeout=timeout)
        return p.returncode, p.stdout + p.stderr

    def record(self, directory, extra_env=None, window_env=None, save="game.sav"):
        env = {"CORVANTEL_DIAGNOSTICS_DIR": directory, "CORVANTEL_INPUT_REPLAY": self.keys,
               "CORVANTEL_ASSIST_SCRIPT": "700:save1;1500:load1"}
        env.update(window_env or {})
        env.update(extra_env or {})
        return self(["--window", "--uncapped", "--frames", str(FRAMES), "--save", save], env)

    def replay(self, segment, env=None, window=False):
        mode = ["--window", "--uncapped"] if window else ["--no-window"]
        return self(mode + ["--replay-diagnostic", segment, "--save", "replay.sav"], env)


def expect(condition, what, out=""):
    if not condition:
        raise Failure(what + ("\n--- output ---\n" + out[-3000:] if out else ""))


def segments(directory):
    return sorted(glob.glob(os.path.join(directory, "*-[0-9][0-9][0-9][0-9][0-9][0-9].replay")))


def fingerprints(paths):
    n = 0
    for path in paths:
        with open(path) as f:
            n += sum(1 for line in f if line.startswith("H "))
    return n


# Columns of a fingerprint line: H, the frame, then one hash per region in
# the order the session lists them (the call-return stack is the fifth).
CALL_STACK_COLUMN = 6


def machine_fingerprints(directory):
    """The fingerprint lines of a recording without the call-return stack's
    hash, which is the core's bookkeeping: native code and the bridge keep
    it differently."""
    lines = []
    for path in segments(directory):
        with open(path) as f:
            for line in f:
                if line.startswith("H "):
                    words = line.split()
                    lines.append(" ".join(words[:CALL_STACK_COLUMN] + words[CALL_STACK_COLUMN + 1:]))
    return lines


# Guests that live in their interrupt handlers: one unmasks interrupts in
# its handler, so every entry nests in the one before without end; the other
# never acknowledges its interrupt and is entered again as soon as it returns.
# They run once more with every heal made at its first miss, so that native
# code runs the handlers from the first entry on.
NESTING = ("cart_irq_halt_nesting.gba", "cart_irq_halt_never_acked.gba", "cart_irq_nesting.gba",
           "cart_irq_never_acked.gba")
SYNC_HEALS = {"CORVANTEL_SYNC_OVERLAY_HEAL": "1"}
# Heals that land a fixed number of frame steps after they were asked for,
# whatever the machine's speed: the vector's own lands while the code it
# interrupts is still interpreted, inside a handler or at a frame start.
# The halting guests also with the landings that once put a frame start
# into the native handler's return to a vector still interpreted ("2",
# "16"), where the bridge ran on past it.
LANDING_CARTS = NESTING + ("cart_intr_wait.gba", "cart_timer_irq_counter.gba", "cart_vblank_counter.gba")
HALTING = ("cart_irq_halt_never_acked.gba", "cart_irq_halt_nesting.gba")
FIXED_LANDINGS = (("1", LANDING_CARTS), ("3,20,9", LANDING_CARTS), ("2", HALTING), ("16", HALTING))


def default_mode_sessions(run, fixtures, work, carts=None, heal_env=None):
    """Every test cartridge (or those named) in a window session of the
    default mode (healing on, background heals unless heal_env says
    otherwise), first with an empty cache of its own, then warm from it: each
    session ends, its recording plays back MATCHED, and frame by frame its
    machine regions are those of the same session with healing off, as are
    those of a forced-interpretation session."""
    frames = "60"
    carts = carts or sorted(f for f in os.listdir(fixtures) if f.endswith(".gba"))
    for cart in carts:
        rom = os.path.join(fixtures, cart)
        base = os.path.join(work, "default_" + cart[:-4])
        os.makedirs(base)
        off = os.path.join(base, "off")
        code, out = run(["--window", "--uncapped", "--frames", frames, "--save", os.path.join(base, "off.sav")],
                        {"CORVANTEL_DIAGNOSTICS_DIR": off}, cwd=base, rom=rom)
        if not segments(off):
            # A cartridge that refuses the start records nothing in either mode.
            continue
        # Forced interpretation takes its fingerprints at the same frames too.
        forced = os.path.join(base, "forced")
        code, out = run(["--window", "--uncapped", "--frames", frames, "--save", os.path.join(base, "forced.sav")],
                        {"CORVANTEL_DIAGNOSTICS_DIR": forced, "CORVANTEL_FORCE_INTERP": "1"}, cwd=base, rom=rom)
        expect(machine_fingerprints(forced) == machine_fingerprints(off),
               f"{cart} forced: the machine at every frame as with healing off", out)
        cache = {"XDG_CACHE_HOME": os.path.join(base, "cache"), "CORVANTEL_SELFHEAL_RECOMPILE": None}
        cache.update(heal_env or {})
        for run_name in ("cold", "warm"):
            rec = os.path.join(base, run_name)
            code, out = run(["--window", "--uncapped", "--frames", frames, "--save",
                             os.path.join(base, run_name + ".sav")], dict(cache, CORVANTEL_DIAGNOSTICS_DIR=rec),
                            cwd=base, rom=rom)
            expect(code == 0 and f"presented={frames}" in out, f"{cart} {run_name}: exit {code}", out)
            expect("self_heal_recompile=ENABLED" in out, f"{cart} {run_name}: healing is on", out)
            if heal_env and run_name == "cold":
                expect(re.search(r"healed_native=[1-9]", out), f"{cart} {run_name}: heals landed", out)
            segs = segments(rec)
            expect(segs, f"{cart} {run_name}: recorded", out)
            expect(machine_fingerprints(rec) == machine_fingerprints(off),
                   f"{cart} {run_name}: the machine at every frame as with healing off", out)
            code, out = run(["--no-window", "--replay-diagnostic", segs[0], "--save",
                             os.path.join(base, run_name + "-replay.sav")], cache, cwd=base, rom=rom)
            expect(code == 0 and "replay MATCHED" in out, f"{cart} {run_name}: replay exit {code}", out)
        shutil.rmtree(base, ignore_errors=True)


def interrupt_guest_sessions(run, fixtures, work):
    """The guests that live in their interrupt handlers with every heal made
    at once."""
    sync = os.path.join(work, "sync")
    os.makedirs(sync)
    default_mode_sessions(run, fixtures, sync, NESTING, SYNC_HEALS)


def fixed_landing_sessions(run, fixtures, work, which):
    """The guests with interrupt handlers with heals landing at fixed frame
    steps: the landing steps named by index, each its own test so that they
    run side by side."""
    for landing, carts in [FIXED_LANDINGS[i] for i in which]:
        landed = os.path.join(work, "landed_" + landing.replace(",", "_"))
        os.makedirs(landed)
        default_mode_sessions(run, fixtures, landed, carts, {"CORVANTEL_HEAL_LAND_STEPS": landing})


def main(argv):
    program, fixtures = private_program(os.path.abspath(argv[1])), os.path.abspath(argv[2])
    work = tempfile.mkdtemp(prefix="quenlo_replay_")
    skipped = []
    try:
        run = Run(program, fixtures, work)
        if argv[3:] == ["--interrupt-guests"]:
            interrupt_guest_sessions(run, fixtures, work)
            print("interrupt guest sessions: ok")
            return 0
        if argv[3:4] == ["--fixed-landings"]:
            which = [int(i) for i in argv[4:]] or list(range(len(FIXED_LANDINGS)))
            fixed_landing_sessions(run, fixtures, work, which)
            print("fixed landing sessions: ok")
            return 0
        rec = os.path.join(work, "rec")
        code, out = run.record(rec)
        expect(code == 0, f"recording exit {code}", out)
        expect("replay capture on: recording to " in out and "CORVANTEL_DIAGNOSTICS=0" in out,
               "the start-up line says where capture writes and how to turn it off", out)
        expect("assist_script_event pump=1500 action=load1" in out, "the state load ran", out)
        segs = segments(rec)
        expect(len(segs) >= 5, f"{len(segs)} segments", out)
        # An uncapped run may outpace the disk thread; a gap resumes at the next segment.
        m = re.search(r"replay saved: (\S+)-\*\.replay \(segments 1\.\.(\d+), gaps=\d+\)", out)
        expect(m and int(m.group(2)) == len(segs), "the saved line names every segment", out)
        text = "".join(open(p).read() for p in segs)
        expect(re.search(r"\nS \d+ \d+ [0-9a-f]{16} R\nT ", text) is not None,
               "the state load left a resynchronisation checkpoint")
        expect(re.search(r"\nI \d+ (?!03ff)[0-9a-f]{4} ", text) is not None, "a key press was recorded")
        first = segs[0]
        for suffix in (".sav", ".args.txt", ".game.toml"):
            path = first + suffix
            if os.path.exists(path):
                mode = stat.S_IMODE(os.stat(path).st_mode)
                expect(mode & 0o077 == 0, f"{suffix} copy is mode {oct(mode)}")
        expect(os.path.exists(first + ".args.txt"), "the command line is kept beside the segment")
        saves_hashed = set(re.findall(r"\nH \d+(?: [0-9a-f]{16}){8} ([0-9a-f]{16})", text))
        expect(len(saves_hashed) > 2, "the battery save changed during the recording")

        # Playback, headless: every fingerprint matches.
        code, out = run.replay(first)
        matched = fingerprints(segs)
        expect(code == 0, f"replay exit {code}", out)
        expect(f"replay MATCHED: all {matched} recorded frames reproduced bit-identically; the session ended normally"
               in out, f"MATCHED with {matched} frames", out)

        # Native sets are outside input too: the player hands a recorded set
        # to run-time healing, which refuses a key that has no code to heal,
        # and a malformed set is refused whole; coverage differs, the
        # fingerprints still match.
        native = os.path.join(work, "native")
        shutil.copytree(rec, native)
        nsegs = segments(native)
        for path, record in ((nsegs[0], "N 14000200"), (nsegs[1], "N 1,2")):
            ntext = open(path).read()
            expect(re.search(r"\nN[^\n]*\n", ntext) is not None, f"{path} holds a native set")
            with open(path, "w") as f:
                f.write(re.sub(r"\nN[^\n]*\n", "\n" + record + "\n", ntext, count=1))
        code, out = run.replay(nsegs[0])
        expect(code == 0 and f"replay MATCHED: all {matched} recorded frames" in out, f"native sets exit {code}", out)
        expect("WARNING: cannot make native here: 0x0A000100(arm)" in out, "the mirror key is refused", out)
        expect("WARNING: invalid native-set record; native-code coverage differs from the recording" in out,
               "the malformed set is refused", out)

        # One flipped byte of a checkpoint.
        damaged = os.path.join(work, "damaged")
        shutil.copytree(rec, damaged)
        dseg = segments(damaged)[0]
        with open(dseg + ".state", "rb") as f:
            f.seek(100)
            flipped = bytes([f.read(1)[0] ^ 0x20])
        byte_file = os.path.join(work, "byte")
        with open(byte_file, "wb") as f:
            f.write(flipped)
        subprocess.run(["dd", f"if={byte_file}", f"of={dseg}.state", "bs=1", "seek=100", "count=1", "conv=notrunc"],
                       check=True, capture_output=True)
        code, out = run.replay(dseg)
        expect(code == 3, f"damaged checkpoint exit {code}", out)
        expect("missing or damaged machine checkpoint in segment 1" in out, "the damaged checkpoint is named", out)

        # A checkpoint that passes its hash but is no whole machine state: the
        # container is cut in half and its record rewritten to match.
        forged = os.path.join(work, "forged")
        shutil.copytree(rec, forged)
        fseg = segments(forged)[0]
        ftext = open(fseg).read()
        m = re.search(r"\nS 0 (\d+) ([0-9a-f]{16}) C\n", ftext)
        expect(m is not None, "segment 1 opens with a C checkpoint")
        with open(fseg + ".state", "rb") as f:
            half = f.read(int(m.group(1)) // 2)
        ftext = ftext.replace(m.group(0), f"\nS 0 {len(half)} {fingerprint_hash(half):016x} C\n", 1)
        with open(fseg, "w") as f:
            f.write(ftext)
        code, out = run.replay(fseg)
        expect(code == 3 and "checkpoint does not load in this build: " in out, f"forged checkpoint exit {code}", out)

        # One byte of work RAM changed at frame K during the playback.
        # The divergent machine goes into the diagnostics folder, replacing a
        # link planted at its name instead of writing through it.
        k = 1234
        diverged = os.path.join(work, "diverged")
        os.makedirs(diverged)
        victim = os.path.join(work, "victim.txt")
        with open(victim, "w") as f:
            f.write("not a state")
        state = os.path.join(diverged, "replay-divergence.state")
        os.symlink(victim, state)
        code, out = run.replay(first, {"CORVANTEL_DIAGNOSTICS_TEST_POKE": f"{k}:0x02000010",
                                       "CORVANTEL_DIAGNOSTICS_DIR": diverged})
        expect(code == 3, f"poked replay exit {code}", out)
        expect(f"FIRST DIVERGENCE after recorded frame {k} (machine frame {k}," in out, "diverges at frame K", out)
        expect(" EWRAM=DIFFERS IWRAM=match CPU=match" in out, "names the region", out)
        expect(f"saved the divergent machine to {state}" in out, "names where the state went", out)
        expect(not os.path.exists(os.path.join(work, "replay-divergence.state")), "nothing in the working folder", out)
        expect(os.path.isfile(state) and not os.path.islink(state), "replay-divergence.state written in place", out)
        with open(victim) as f:
            expect(f.read() == "not a state", "the planted link's target is untouched", out)
        code, out = run(["--no-window", "--frames", "1", "--load-state", state, "--save", "loaded.sav"])
        expect(code == 0 and "savestate_loaded" in out, "the divergence state loads", out)

        # The last segment cut at line boundaries and inside lines, and a blank line.
        last = segs[-1]
        whole = open(last, "rb").read()
        bounds = [i + 1 for i, c in enumerate(whole) if c == 10 and i + 1 < len(whole)]
        cuts = bounds[-6:] + [b - 2 for b in bounds[-6:]] + [len(whole) - 1, bounds[len(bounds) // 2]]
        for cut in cuts:
            cut_dir = os.path.join(work, f"cut{cut}")
            shutil.copytree(rec, cut_dir)
            with open(os.path.join(cut_dir, os.path.basename(last)), "wb") as f:
                f.write(whole[:cut])
            code, out = run.replay(os.path.join(cut_dir, os.path.basename(first)))
            expect(code in (3, 4) and "MATCHED" not in out, f"cut at {cut}: exit {code}", out)
            shutil.rmtree(cut_dir)
        blank = os.path.join(work, "blank")
        shutil.copytree(rec, blank)
        at = bounds[len(bounds) // 3]
        with open(os.path.join(blank, os.path.basename(last)), "wb") as f:
            f.write(whole[:at] + b"\n" + whole[at:])
        code, out = run.replay(os.path.join(blank, os.path.basename(first)))
        expect(code == 3 and "MATCHED" not in out, f"blank line: exit {code}", out)

        # A full disk: capture stops with its reason, the session runs on.
        tiny = os.path.join(work, "tiny")
        os.makedirs(tiny)
        if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", tiny],
                          capture_output=True).returncode == 0:
            try:
                code, out = run.record(tiny, save="tiny.sav")
                expect(code == 0, f"full-disk session exit {code}", out)
                expect("replay capture stopped: replay file write failed" in out, "the reason is printed", out)
                expect(f"bounded_window start_frame=" in out and f"presented={FRAMES}" in out,
                       "the session went on to its last frame", out)
            finally:
                subprocess.run(["umount", tiny], capture_output=True)
        else:
            skipped.append("tmpfs (mount refused)")

        # An unwritable folder: a private folder under the temporary directory.
        tmp = os.path.join(work, "tmp")
        os.makedirs(tmp)
        code, out = run.record("/proc/quenlo-not-writable", {"TMPDIR": tmp}, save="fallback.sav")
        expect(code == 0, f"fallback exit {code}", out)
        made = glob.glob(os.path.join(tmp, "*-replays-*"))
        expect(len(made) == 1, f"one private folder in TMPDIR: {made}", out)
        expect(stat.S_IMODE(os.stat(made[0]).st_mode) == 0o700, "the fallback folder is mode 0700")
        expect(segments(made[0]), "the recording is in the fallback folder", out)

        default_mode_sessions(run, fixtures, work)

        # A real window under Xvfb: record and replay.
        if shutil.which("Xvfb"):
            read_end, write_end = os.pipe()
            xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1024x768x24", "-nolisten",
                                     "tcp"], pass_fds=(write_end,), stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL)
            os.close(write_end)
            with os.fdopen(read_end) as pipe:
                number = pipe.readline().strip()
            try:
                expect(number.isdigit(), "Xvfb did not start")
                xenv = {"DISPLAY": f":{number}", "SDL_VIDEODRIVER": "x11"}
                wrec = os.path.join(work, "wrec")
                code, out = run.record(wrec, window_env=xenv, save="window.sav")
                expect(code == 0, f"window recording exit {code}", out)
                wsegs = segments(wrec)
                code, out = run.replay(wsegs[0], env=xenv, window=True)
                expect(code == 0 and f"replay MATCHED: all {fingerprints(wsegs)} recorded frames" in out,
                       f"window replay exit {code}", out)
            finally:
                xvfb.kill()
                xvfb.wait()
        else:
            skipped.append("window under Xvfb (no Xvfb)")
    except Failure as f:
        print(f"FAIL: {f}")
        return 1
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("replay sessions: ok" + (f" (skipped: {', '.join(skipped)})" if skipped else ""))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
