#!/usr/bin/env python3
"""The launcher's rebinding reaches the game: a tool rebinds A to S and
Fast-forward to Ctrl+Tab as the launcher's pages do, then the real program
plays the key probe cartridge under Xvfb with the files it wrote. xdotool's
S must reach the guest as A (the probe keeps the keys ever pressed in SRAM,
flushed to the battery save), X no more, and Ctrl+Tab held must run the
guest faster than plain play, Tab alone not.

usage: launcher_bind_session_run.py BIND_TOOL PROGRAM FIXTURE_DIR
Exits 77 (skipped) when Xvfb or xdotool is missing.
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "host"))
import window_input_run as w  # noqa: E402


def bound_files(tool, work):
    os.makedirs(work)
    out = subprocess.run([tool, work], capture_output=True, text=True)
    if out.returncode != 0:
        raise w.Failure(f"bind tool failed: {out.stdout} {out.stderr}")
    texts = []
    for name in ("keybinds.ini", "config.ini"):
        with open(os.path.join(work, name)) as f:
            texts.append(f.read())
    return texts


def frames_for(xvfb, program, fixtures, work, keybinds, config, hold):
    os.makedirs(work)
    s = w.Session(xvfb, program, fixtures, work, keybinds=keybinds, config=config)
    try:
        for key in hold:
            s.xdo("keydown", key)
        time.sleep(2.0)
        for key in reversed(hold):
            s.xdo("keyup", key)
        s.quit()
        return s.final_frames()
    finally:
        s.close()


def check_rebound_keys(tool, xvfb, program, fixtures, work):
    keybinds, config = bound_files(tool, os.path.join(work, "files"))
    game = os.path.join(work, "game")
    os.makedirs(game)
    keys = dict(w.DEFAULT_KEYS)
    del keys["x"]
    keys["s"] = 0
    s = w.Session(xvfb, program, fixtures, game, keybinds=keybinds, config=config, keys=keys)
    try:
        s.held(("x",), "s", "Down")
        s.quit()
        want = w.bits(0, w.DEFAULT_KEYS["Down"])
        if s.pressed_mask() != want:
            raise w.Failure(f"after the rebind: pressed 0x{s.pressed_mask():03x}, want 0x{want:03x}")
    finally:
        s.close()


def check_rebound_fast_forward(tool, xvfb, program, fixtures, work):
    keybinds, config = bound_files(tool, os.path.join(work, "files"))
    plain = frames_for(xvfb, program, fixtures, os.path.join(work, "plain"), keybinds, config, ())
    turbo = frames_for(xvfb, program, fixtures, os.path.join(work, "turbo"), keybinds, config, ("Control_L", "Tab"))
    tab = frames_for(xvfb, program, fixtures, os.path.join(work, "tab"), keybinds, config, ("Tab",))
    if turbo < plain * 2:
        raise w.Failure(f"Ctrl+Tab: {turbo} frames held, {plain} without")
    if tab > plain * 1.5:
        raise w.Failure(f"Tab alone still fast-forwards: {tab} frames, {plain} without")
    return f"frames in 2 s: {plain} plain, {turbo} with Ctrl+Tab, {tab} with Tab"


def main(argv):
    tool = os.path.abspath(argv[1])
    program, fixtures = w.private_program(os.path.abspath(argv[2])), os.path.abspath(argv[3])
    for name in ("Xvfb", "xdotool"):
        if shutil.which(name) is None:
            print(f"skipped: {name} is not installed")
            return w.SKIP
    xvfb = w.Xvfb()
    root = tempfile.mkdtemp(prefix="quenlo_launcher_bind_")
    checks = [
        ("rebound A", lambda d: check_rebound_keys(tool, xvfb, program, fixtures, d)),
        ("rebound fast-forward", lambda d: check_rebound_fast_forward(tool, xvfb, program, fixtures, d)),
    ]
    return w.run_checks(xvfb, root, checks)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
