#!/usr/bin/env python3
"""The settings menu and the window hotkeys of the real program under Xvfb:
the menu's window scale resizes the window at once and comes back at the
next start (config.ini [Display], read here by configparser); Alt+Return
toggles fullscreen and back; F puts the frame rate into the UTF-8 title
(_NET_WM_NAME, read by xprop); an open menu holds the game and sleeps
between polls.

usage: window_settings_run.py PROGRAM FIXTURE_DIR
Exits 77 (skipped) when Xvfb, xdotool or xprop is missing.
"""
import configparser
import os
import re
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from window_input_run import SKIP, Failure, Session, Xvfb, missing_tool, run_checks, window_size  # noqa: E402


def wait_for(what, test, seconds=15):
    deadline = time.time() + seconds
    while True:
        value = test()
        if value:
            return value
        if time.time() > deadline:
            raise Failure(f"waited {seconds} s for {what}")
        time.sleep(0.05)


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def read_display_section(work):
    config = configparser.ConfigParser()
    config.read(os.path.join(work, "config.ini"))
    if not config.has_section("Display"):
        raise Failure("config.ini has no [Display] section")
    return config["Display"]


def check_window_scale_is_kept(xvfb, program, fixtures, work):
    kept = "[Launcher]\nlast = kept\n\n[KeyMap]\nPause = Shift+P\n"
    s = Session(xvfb, program, fixtures, work, config=kept)
    try:
        w, h = window_size(s)
        if (w, h) != (720, 480):
            raise Failure(f"first start: {w}x{h}, want the default 720x480")
        # Escape opens the menu on the Display section; Return enters it,
        # Down selects "Window scale" and Right makes it one larger.
        s.press("Escape", "Return", "Down", "Right")
        wait_for("the window at 4x", lambda: window_size(s) == (960, 640))
        display = wait_for("[Display] in config.ini",
                           lambda: os.path.exists(os.path.join(s.work, "config.ini")) and
                           "[Display]" in open(os.path.join(s.work, "config.ini")).read())
        del display
        section = read_display_section(work)
        if section.get("window_scale") != "4":
            raise Failure(f"config.ini [Display] window_scale = {section.get('window_scale')}, want 4")
        s.press("Escape", "Escape")
        s.quit()
    finally:
        s.close()
    text = open(os.path.join(work, "config.ini")).read()
    if not text.startswith(kept):
        raise Failure(f"the other sections were not kept:\n{text}")
    # The next start opens at the saved scale; an option given still wins.
    s = Session(xvfb, program, fixtures, work)
    try:
        if window_size(s) != (960, 640):
            raise Failure(f"second start: {window_size(s)}, want the saved 960x640")
        s.quit()
    finally:
        s.close()
    s = Session(xvfb, program, fixtures, work, extra=["--scale", "2"])
    try:
        if window_size(s) != (480, 320):
            raise Failure(f"--scale 2 over the saved scale: {window_size(s)}, want 480x320")
        s.quit()
    finally:
        s.close()
    return f"[Display] {dict(read_display_section(work))}"


def check_alt_return_and_title(xvfb, program, fixtures, work):
    s = Session(xvfb, program, fixtures, work)
    try:
        # Xvfb has no window manager to resize the window: the window's own
        # lines say what SDL made of it.
        s.xdo("key", "alt+Return")
        wait_for("fullscreen", lambda: re.search(r"host_window: fullscreen-borderless display=0 .*\n"
                                                 r"(.*\n)*host_window: presentation drawable=1280x1024", s.stderr()))
        s.xdo("key", "alt+Return")
        wait_for("windowed again", lambda: re.search(r"host_window: fullscreen-borderless display=0 .*\n"
                                                     r"(.*\n)*host_window: windowed display=0 ", s.stderr()))
        s.tap("f")

        def title():
            p = subprocess.run(["xprop", "-id", s.window, "_NET_WM_NAME"], env=xvfb.env(), capture_output=True)
            m = re.search(rb'_NET_WM_NAME\(UTF8_STRING\) = "(.*)"', p.stdout)
            return m and m.group(1).decode("utf-8")

        shown = wait_for("the frame rate in _NET_WM_NAME", lambda: (t := title()) and "fps" in t and t)
        if not re.fullmatch(r"Orrivane \u2014 \d+\.\d fps", shown):
            raise Failure(f"_NET_WM_NAME is {shown!r}")
        s.tap("f")
        wait_for("the plain title again", lambda: title() == "Orrivane")
        s.quit()
    finally:
        s.close()
    return shown


def check_open_menu_sleeps(xvfb, program, fixtures, work):
    s = Session(xvfb, program, fixtures, work)
    try:
        s.tap("Escape")
        time.sleep(0.5)  # the menu's first frames settle
        start_cpu, start = cpu_seconds(s.proc.pid), time.time()
        time.sleep(3)
        share = (cpu_seconds(s.proc.pid) - start_cpu) / (time.time() - start)
        if share > 0.10:
            raise Failure(f"an open menu takes {share:.0%} of a core")
        s.tap("Escape")
        s.quit()
    finally:
        s.close()
    return f"{share:.1%} of a core with the menu open"


def main(argv):
    program, fixtures = os.path.abspath(argv[1]), os.path.abspath(argv[2])
    if missing_tool("Xvfb", "xdotool", "xwd", "xprop"):
        return SKIP
    xvfb = Xvfb()
    root = tempfile.mkdtemp(prefix="quenlo_window_settings_")
    checks = [
        ("window scale kept", lambda w: check_window_scale_is_kept(xvfb, program, fixtures, w)),
        ("alt+return and title", lambda w: check_alt_return_and_title(xvfb, program, fixtures, w)),
        ("open menu sleeps", lambda w: check_open_menu_sleeps(xvfb, program, fixtures, w)),
    ]
    return run_checks(xvfb, root, checks)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
