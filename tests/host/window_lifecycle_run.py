#!/usr/bin/env python3
"""A window session on SDL's dummy video driver whose outside world is
scripted by the lifecycle driver: a controller plugged in, pressed,
unplugged with a button down and plugged in again, then the application
sent to the background, back to the foreground and terminated. Checks what
the guest saw (the key probe's SRAM), the lines of each step and the files
the background and terminate handling leave.

usage: window_lifecycle_run.py DRIVER FIXTURE_DIR
"""
import os
import shutil
import subprocess
import sys
import tempfile
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from run_support import sha1, private_program  # noqa: E402

# Times count from the session's first key-trace line; "=0xKEYS" makes the
# driver wait until the trace shows that key word before the next step.
SCRIPT = """\
400 plug
700 press a =0x3FE
1000 release a =0x3FF
1100 press x
1200 press dpup =0x3BF
1300 unplug =0x3FF
1600 plug
1900 press b =0x3FD
2200 release b =0x3FF
2300 background
2800 foreground
3200 terminate
"""


def main(argv):
    driver, fixtures = private_program(os.path.abspath(argv[1])), os.path.abspath(argv[2])
    work = tempfile.mkdtemp(prefix="quenlo_window_lifecycle_")
    failures = []
    try:
        rom = os.path.join(work, "probe.gba")
        shutil.copy2(os.path.join(fixtures, "session_key_probe.gba"), rom)
        bios = os.path.join(fixtures, "test_bios.bin")
        env = {k: v for k, v in os.environ.items() if not k.startswith(("CORVANTEL_", "QUENLO_"))}
        trace = os.path.join(work, "keys.trace")
        # Run-time healing off: the driver is the program, and this is about the window.
        env.update({"SDL_VIDEODRIVER": "dummy", "SDL_AUDIODRIVER": "dummy", "QUENLO_DRIVER_SCRIPT": SCRIPT,
                    "CORVANTEL_INPUT_RECORD": trace, "CORVANTEL_SELFHEAL_RECOMPILE": "0"})
        p = subprocess.run([driver, "--no-launcher", "--window", "--bios", bios, "--bios-sha1", sha1(bios), "--rom",
                            rom, "--rom-sha1", sha1(rom), "--save", "game.sav"],
                           cwd=work, env=env, stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=60)
        out = p.stdout + p.stderr

        def expect(condition, what):
            if not condition:
                failures.append(what)

        expect(p.returncode == 0, f"exit code {p.returncode}")
        expect("driver: no key" not in out, "every scripted step reached the session in time")
        expect(out.count("host_window: controller=") == 2, "the controller is taken at each plug-in")
        with open(os.path.join(work, "game.sav"), "rb") as f:
            data = f.read(4)
        pressed = data[0] | data[1] << 8
        # A, then Up (X is no console key), then B after the second plug-in.
        expect(pressed == 0x043, f"keys ever pressed 0x{pressed:03x}, want 0x043")
        # A button held at the unplug is not held afterwards: the last key word has nothing pressed.
        current = data[2] | data[3] << 8
        expect(current == 0x3FF, f"last KEYINPUT 0x{current:03x}, want 0x3ff")
        state = os.path.join(work, "probe.suspend.state")
        marker = os.path.join(work, "probe.suspend.pending")
        expect(f"[corvantel:runtime] entering background: save=flushed suspend_state={state}\n" in out,
               "the background line names the suspend state")
        expect("host_window: background \u2014 emulation suspended\n" in out, "the suspension line")
        expect("host_window: foreground \u2014 emulation resumed\n" in out, "the resume line")
        expect(f"[corvantel:runtime] terminating: save=flushed suspend_state={state}\n" in out,
               "the terminate line names the suspend state")
        # Terminated with a state written: the shutdown keeps state and marker for the next start.
        expect(os.path.exists(state) and os.path.exists(marker), "suspend state and marker kept after terminate")
        if os.path.exists(marker):
            with open(marker) as f:
                lines = f.read().split("\n")
            expect(len(lines) >= 2 and lines[0].isdigit() and lines[1] == sha1(os.path.join(work, "game.sav")),
                   f"marker lines {lines[:2]}")
        # The key trace: one line per change of the key word, frames rising, no line twice.
        with open(trace) as f:
            lines = [line.strip() for line in f if not line.startswith("#")]
        frames = [int(line.split(",")[0]) for line in lines]
        words = [int(line.split(",")[1], 16) for line in lines]
        expect(frames == sorted(set(frames)), f"trace frames {frames}")
        expect(all(a != b for a, b in zip(words, words[1:])), f"trace repeats a key word: {lines}")
        expect(words[:1] == [0x3FF] and 0x3FE in words and 0x3BF in words and 0x3FD in words,
               f"trace key words {lines}")
        for what in failures:
            print(f"FAILED: {what}")
        if failures:
            print(out[-4000:])
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print(f"{1 if not failures else 0} passed, {1 if failures else 0} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
