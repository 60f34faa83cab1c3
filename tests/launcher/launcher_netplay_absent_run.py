#!/usr/bin/env python3
"""The real program under Xvfb has no lobby service and no first-run setup:
a ZUB_SCRIPT session goes through every page, and "view:netplay",
"view:lobby" and "view:netplay_mode" reach views that draw the same empty
body (their shots are the same picture), "< Back" (a debug-script click)
leads out of each (netplay to the chooser, the others to the dashboard, the
same picture as the settings' Back gives), and nothing is written but the shots,
launcher-window.ini and keybinds.ini: no network settings file, no
moderation list. The same holds with no cartridge and no BIOS selected, the
case in which a port that builds would open "First-run setup": the clicks
reach the window, so no modal stands in front of it.

usage: launcher_netplay_absent_run.py RUN_SCRIPT PROGRAM FIXTURE_DIR CLOSE_SCRIPT
"""
import hashlib
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import launcher_window_run as W  # noqa: E402

AWAY = "click:550,40;wait:3"  # an empty spot of the header: no hover on any button
BACK = "click:1021,47;wait:4"  # the header's "< Back" at 1100x880


def script():
    steps = ["wait:5", AWAY, "shot:dash.png"]
    for view in ("settings", "controller", "assist_tools", "credits"):
        steps += [f"view:{view}", "wait:3", f"shot:{view}.png"]
    for view, shot in (("netplay", "netplay"), ("lobby", "lobby"), ("netplay_mode", "mode")):
        steps += [f"view:{view}", "wait:3", AWAY, f"shot:{shot}.png"]
    for view, shot in (("netplay_mode", "mode_back"), ("lobby", "lobby_back"), ("netplay", "netplay_back"),
                       ("settings", "settings_back")):
        steps += [f"view:{view}", "wait:3", BACK, AWAY, f"shot:{shot}.png"]
    steps.append("quit")
    return ";".join(steps)


def digest(run, name):
    with open(os.path.join(run.work, name), "rb") as f:
        return hashlib.sha1(f.read()).hexdigest()


def move_away(work):
    for name in ("game.gba", "bios.bin"):
        os.remove(os.path.join(work, "images", name))
    os.remove(os.path.join(work, "game.toml"))


def session(tools, display, prepare=None):
    r = W.Run(tools, display, {"ZUB_SCRIPT": script()}, prepare=prepare)
    try:
        code = r.wait(240)
        W.check(code == 0, f"the script ends with 0, got {code}: {r.stderr()[-800:]}")
        shots = {n[:-4]: digest(r, n) for n in r.new_files() if n.endswith(".png")}
        W.check(len(shots) == 12, f"twelve shots, got {sorted(shots)}")
        W.check(shots["netplay"] == shots["lobby"] == shots["mode"],
                "the three netplay views draw the same empty body")
        W.check(shots["mode"] != shots["dash"], "the chooser's shot is not the dashboard's")
        # The dashboard after a Back (PLAY no longer holds the first frame's
        # focus ring) is the one the settings' Back leads to.
        dashboard = shots["settings_back"]
        W.check(dashboard != shots["mode"], "the dashboard is not the chooser")
        W.check(shots["mode_back"] == dashboard, "< Back leads from the chooser to the dashboard")
        W.check(shots["lobby_back"] == dashboard, "< Back leads from the lobby view to the dashboard")
        W.check(shots["netplay_back"] == shots["mode"], "< Back leads from the lobby list to the chooser")
        written = [n for n in r.new_files() if not n.endswith(".png")]
        W.check(sorted(set(written) - {"keybinds.ini"}) == ["launcher-window.ini"],
                f"nothing but the shots and the window file, got {written}")
        W.check(not os.path.exists(os.path.join(r.work, "saves")), "no saves/netplay folder")
    finally:
        r.done()


def with_images(tools, display):
    """The cartridge and BIOS beside the program, as a user starts it."""
    session(tools, display)


def nothing_selected(tools, display):
    """No cartridge, no BIOS, no game.toml: nothing opens in front of the window."""
    session(tools, display, move_away)


def main(argv):
    return W.run_cases(argv, (with_images, nothing_selected))


if __name__ == "__main__":
    sys.exit(main(sys.argv))
