#!/usr/bin/env python3
"""The controller view of the real program under Xvfb, driven by its debug
script (ZUB_SCRIPT): a capture of A followed by the key S stores A = S in
keybinds.ini (Python's configparser) and the next game session takes xdotool's
S as A (the key probe cartridge keeps the keys it saw); "Auto Map All" and ten
keys fill all ten slots in order; "Reset to Defaults" brings the keys a fresh
keybinds.ini has back.

usage: launcher_controller_run.py RUN_SCRIPT PROGRAM FIXTURE_DIR CLOSE_SCRIPT
Exits 77 (skipped) when Xvfb or xdotool is missing.
"""
import configparser
import os
import shutil
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "host"))
import launcher_window_run as lw  # noqa: E402
import window_input_run as w  # noqa: E402

# The controller view at 1100x880: the two buttons under the grid.
AUTO_MAP_ALL = "107,492"
RESET_TO_DEFAULTS = "257,492"
SLOTS = ("up", "down", "left", "right", "a", "b", "l", "r", "start", "select")


def player1(text):
    c = configparser.ConfigParser()
    c.read_string(text)
    return dict(c["player1"])


def launcher_run(tools, display, script, keybinds=None):
    """The launcher with a script; the keybinds.ini it leaves."""
    def prepare(work):
        if keybinds is not None:
            with open(os.path.join(work, "keybinds.ini"), "w") as f:
                f.write(keybinds)
    r = lw.Run(tools, display, {"ZUB_SCRIPT": script}, prepare=prepare)
    try:
        code = r.wait(120)
        if code != 0:
            raise w.Failure(f"the script ends with {code}: {r.stderr()[-800:]}")
        return r.read("keybinds.ini").decode()
    finally:
        r.done()


def check_capture_reaches_the_session(tools, xvfb, work):
    fresh = launcher_run(tools, xvfb.display, "wait:2;quit")
    text = launcher_run(tools, xvfb.display, "view:controller;wait:3;capbtn:4;key:S;wait:3;quit")
    got, want = player1(text), dict(player1(fresh), a="S")
    if got != want:
        raise w.Failure(f"after capbtn:4 and S: {got}, want {want}")
    keys = dict(w.DEFAULT_KEYS)
    del keys["x"]
    keys["s"] = 0
    s = w.Session(xvfb, tools["program"], tools["fixtures"], work, keybinds=text, keys=keys)
    try:
        s.held(("x",), "s", "Down")
        s.quit()
        mask = w.bits(0, w.DEFAULT_KEYS["Down"])
        if s.pressed_mask() != mask:
            raise w.Failure(f"the session saw 0x{s.pressed_mask():03x}, want 0x{mask:03x} (S as A, X no more)")
    finally:
        s.close()


def check_auto_map_and_reset(tools, xvfb, _work):
    keys = ("1", "2", "3", "4", "5", "6", "7", "8", "9", "0")
    script = f"view:controller;wait:3;click:{AUTO_MAP_ALL};wait:3;" + "".join(f"key:{k};wait:2;" for k in keys)
    text = launcher_run(tools, xvfb.display, script + "wait:2;quit")
    got = player1(text)
    for slot, key in zip(SLOTS, keys):
        if got[slot] != key:
            raise w.Failure(f"Auto Map All: {slot} = {got[slot]}, want {key} ({got})")
    fresh = player1(launcher_run(tools, xvfb.display, "wait:2;quit"))
    reset = player1(launcher_run(tools, xvfb.display, f"view:controller;wait:3;click:{RESET_TO_DEFAULTS};wait:3;quit",
                                 keybinds=text))
    if reset != fresh:
        raise w.Failure(f"Reset to Defaults: {reset}, want {fresh}")


def main(argv):
    tools = {"run": os.path.abspath(argv[1]), "program": w.private_program(os.path.abspath(argv[2])),
             "fixtures": os.path.abspath(argv[3]), "close": os.path.abspath(argv[4])}
    for name in ("Xvfb", "xdotool"):
        if shutil.which(name) is None:
            print(f"skipped: {name} is not installed")
            return w.SKIP
    xvfb = w.Xvfb()
    root = tempfile.mkdtemp(prefix="quenlo_launcher_controller_")
    checks = [
        ("capture reaches the session", lambda d: check_capture_reaches_the_session(tools, xvfb, d)),
        ("auto map and reset", lambda d: check_auto_map_and_reset(tools, xvfb, d)),
    ]
    return w.run_checks(xvfb, root, checks)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
