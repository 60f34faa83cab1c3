#!/usr/bin/env python3
"""The settings view of the real program under Xvfb, started as a user
starts it (./scripts/run.sh without arguments), driven by ZUB_SCRIPT clicks
and xdotool keys:

- DISPLAY and AUDIO: "9:5 (288 px)", 2x, the screen model twice, Linear
  filtering on and volume down once, then PLAY: config.ini [Launcher] holds
  them (Python's configparser) and the game window opens at 576x320 with a
  288x160 picture (the session's line and an xwd screenshot);
- HOTKEYS: `caphk:4` lights the Fast-forward button up; Shift alone leaves
  it listening, Ctrl+Tab then writes "Turbo = Ctrl+Tab" to [KeyMap];
  Backspace writes "None"; Escape ends listening and writes nothing (a key
  after it binds nothing);
- the next game session with that config.ini runs faster while Ctrl+Tab is
  held.

usage: settings_pages_run.py RUN_SCRIPT PROGRAM FIXTURE_DIR CLOSE_SCRIPT
Exits 77 (skipped) when Xvfb, xdotool or xwd is missing.
"""
import configparser
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "host"))
import launcher_window_run as lw  # noqa: E402
import window_input_run as wi  # noqa: E402

# Places in the 1100x880 launcher window (logical units, scale 1).
ASPECT = (300, 280)
SCALE_COMBO = (435, 196)
SCALE_2X = (400, 272)  # the list's second entry while it is open
SCREEN_MODEL = (400, 364)
LINEAR_FILTER = (493, 322)
VOLUME_DOWN = (903, 237)
PLAY = (970, 818)
FAST_FORWARD_BUTTON = (900, 654)  # the HOTKEYS table's "Fast-forward"
FULLSCREEN_BUTTON = (236, 654)  # a hotkey button that never listens here


def config(work):
    c = configparser.ConfigParser(interpolation=None)
    c.read(os.path.join(work, "config.ini"))
    return c


def turbo(work):
    c = config(work)
    return c["KeyMap"].get("Turbo") if c.has_section("KeyMap") else None


def picture(display, window):
    """(width, height, rgb(x, y)) of the window through xwd."""
    p = subprocess.run(["xwd", "-silent", "-id", window], env=dict(os.environ, DISPLAY=display), capture_output=True)
    if p.returncode != 0:
        raise lw.Failure(f"xwd failed: {p.stderr[-300:]}")
    data = p.stdout
    word = lambda i: int.from_bytes(data[4 * i:4 * i + 4], "big")
    header, width, height, order, bpp, line = word(0), word(4), word(5), word(7), word(11), word(12)
    masks = (word(14), word(15), word(16))
    pixels = data[header + 12 * word(19):]
    step = bpp // 8

    def rgb(x, y):
        at = y * line + x * step
        v = int.from_bytes(pixels[at:at + step], "little" if order == 0 else "big")
        return tuple((v & m) >> ((m & -m).bit_length() - 1) for m in masks)

    return width, height, rgb


def button_faces(display, window):
    _, _, rgb = picture(display, window)
    x, y = FAST_FORWARD_BUTTON
    fx, fy = FULLSCREEN_BUTTON
    return rgb(x - 55, y - 10), rgb(fx - 55, fy - 10)


def near(a, b):
    return sum(abs(p - q) for p, q in zip(a, b)) <= 60


# An idle hotkey button's face, taken from the Fullscreen button once the
# page is drawn: a picture caught before a redraw (blank after an expose)
# then reads neither lit nor idle.
IDLE_FACE = []


def button_lit(display, window):
    """The Fast-forward button drawn in the accent colour: its face differs
    from an idle hotkey button's."""
    a, b = button_faces(display, window)
    if not near(a, b) and (not IDLE_FACE or near(b, IDLE_FACE[0])):
        IDLE_FACE[:] = [b]
        return True
    return False


def same(a, b):
    return max(abs(p - q) for p, q in zip(a, b)) <= 6


def button_idle(display, window):
    """Both buttons show the idle face, in two pictures in a row. The idle
    face lies close to the panel's own colour, so a picture with neither
    button in place (a redraw, a new layout) must not pass for it."""
    for _ in range(2):
        a, b = button_faces(display, window)
        if not (IDLE_FACE and same(a, IDLE_FACE[0]) and same(b, IDLE_FACE[0])):
            return False
    return True


def settings_reach_the_session(tools, display):
    click = lambda p: f"click:{p[0]},{p[1]};wait:4"
    script = ";".join(["view:settings", "wait:10", click(ASPECT), click(SCALE_COMBO), click(SCALE_2X),
                       click(SCREEN_MODEL), click(SCREEN_MODEL), click(LINEAR_FILTER), click(VOLUME_DOWN),
                       "view:dashboard", "wait:4", click(PLAY), "wait:100000"])
    r = lw.Run(tools, display, {"ZUB_SCRIPT": script, "SDL_VIDEODRIVER": "x11"})
    try:
        line = lw.wait_for(lambda: re.search(r"presentation drawable=\S+ output=\S+ window=(\d+)x(\d+) .* "
                                             r"logical=(\d+)x(\d+)", r.stderr()),
                           90, "the game's first frame after PLAY", r.proc, lambda: r.stderr()[-1500:])
        window, logical = (int(line.group(1)), int(line.group(2))), (int(line.group(3)), int(line.group(4)))
        lw.check(logical == (288, 160), f"the picture is {logical}, 288x160 expected")
        lw.check(window == (576, 320), f"the window is {window}, 576x320 expected (scale 2)")
        c = config(r.work)
        got = {k: c["Launcher"].get(k) for k in ("scale", "aspect_index", "screen", "linear_filter", "volume",
                                                   "fullscreen")}
        want = {"scale": "2", "aspect_index": "1", "screen": "frontlit", "linear_filter": "1", "volume": "95",
                "fullscreen": "0"}
        lw.check(got == want, f"config.ini [Launcher] {got}, expected {want}")
        ids = lw.wait_for(r.windows, 30, "the game window", r.proc)
        width, height, _ = picture(display, ids[-1])
        lw.check((width, height) == (576, 320), f"the screenshot is {width}x{height}, 576x320 expected")
        r.proc.send_signal(signal.SIGTERM)
        r.wait()
    finally:
        r.done()


def listening_run(tools, display, work, keys, done, what, after=()):
    """One launcher start in `work` whose script listens for Fast-forward:
    once the button is lit, `keys` are sent (again until `done(run, window)`
    holds, since keys sent before the window has the focus are lost), then
    the keys `after`, then the window is closed."""
    def keep(w):
        for name in ("config.ini", "keybinds.ini"):
            if os.path.exists(os.path.join(work, name)):
                shutil.copy2(os.path.join(work, name), os.path.join(w, name))

    # Listening starts before the page shows: a picture caught before the
    # page is drawn can pass for a lit button, and keys sent then must still
    # reach the capture (an Escape sent before a late caphk would leave the
    # key after it to be bound).
    r = lw.Run(tools, display, {"ZUB_SCRIPT": "caphk:4;view:settings;wait:1000000"}, prepare=keep)
    try:
        wid = r.window()
        lw.wait_for(lambda: button_lit(display, wid), 60, "the Fast-forward button listening", r.proc)

        def sent():
            r.x("xdotool", "windowfocus", "--sync", wid)
            r.x("xdotool", "key", "--delay", "40", *keys)
            return done(r, wid)
        lw.wait_for(sent, 40, what, r.proc, lambda: f"[KeyMap] Turbo is {turbo(r.work)!r}")
        lw.wait_for(lambda: button_idle(display, wid), 30, f"listening over ({what})",
                    r.proc)
        if after:
            r.x("xdotool", "key", "--delay", "40", *after)
        r.close(wid)
        lw.check(r.wait() == 0, f"closing ends with 0: {r.stderr()[-600:]}")
        for name in ("config.ini", "keybinds.ini"):
            if os.path.exists(os.path.join(r.work, name)):
                shutil.copy2(os.path.join(r.work, name), os.path.join(work, name))
    finally:
        r.done()


def hotkey_capture(tools, display):
    """Returns config.ini's text with Turbo = Ctrl+Tab, for the session."""
    work = tempfile.mkdtemp(prefix="quenlo-settings-hotkeys-")
    try:
        # Shift alone keeps listening, so Ctrl+Tab after it is what is bound.
        listening_run(tools, display, work, ("shift", "ctrl+Tab"), lambda r, w: turbo(r.work) is not None,
                      "a [KeyMap] Turbo line")
        lw.check(turbo(work) == "Ctrl+Tab", f"Turbo = Ctrl+Tab after Shift alone, got {turbo(work)!r}")
        with open(os.path.join(work, "config.ini")) as f:
            bound = f.read()
        lw.check("Turbo = Ctrl+Tab\n" in bound, f"the line as written: {bound!r}")

        listening_run(tools, display, work, ("BackSpace",), lambda r, w: turbo(r.work) == "None", "Turbo = None")

        # Escape ends the listening; the key after it binds nothing.
        listening_run(tools, display, work, ("Escape",), lambda r, w: button_idle(display, w),
                      "listening over after Escape", after=("k",))
        lw.check(turbo(work) == "None", f"Escape changed Turbo to {turbo(work)!r}")
        return bound
    finally:
        shutil.rmtree(work, ignore_errors=True)


def session_fast_forwards(tools, display, config_text):
    root = tempfile.mkdtemp(prefix="quenlo-settings-session-")
    try:
        xvfb = wi.Xvfb()
        try:
            frames = {}
            for name, hold in (("plain", ()), ("turbo", ("Control_L", "Tab"))):
                work = os.path.join(root, name)
                os.makedirs(work)
                s = wi.Session(xvfb, tools["program"], tools["fixtures"], work, config=config_text)
                try:
                    for key in hold:
                        s.xdo("keydown", key)
                    # Frames run in a fixed stretch, with and without the keys.
                    time.sleep(2.0)
                    for key in reversed(hold):
                        s.xdo("keyup", key)
                    s.quit()
                    frames[name] = s.final_frames()
                finally:
                    s.close()
            lw.check(frames["turbo"] >= 2 * frames["plain"], f"frames in 2 s: {frames}")
            print(f"frames in 2 s: {frames['plain']} plain, {frames['turbo']} with Ctrl+Tab")
        finally:
            xvfb.close()
    finally:
        shutil.rmtree(root, ignore_errors=True)


def main(argv):
    tools = {"run": os.path.abspath(argv[1]), "program": os.path.abspath(argv[2]),
             "fixtures": os.path.abspath(argv[3]), "close": os.path.abspath(argv[4])}
    for t in ("Xvfb", "xdotool", "xwd"):
        if not shutil.which(t):
            print(f"SKIP: {t} missing")
            return 77
    xvfb, display = lw.start_xvfb()
    failures = 0
    bound = None
    try:
        for name, case in (("settings_reach_the_session", lambda: settings_reach_the_session(tools, display)),
                           ("hotkey_capture", lambda: hotkey_capture(tools, display))):
            try:
                result = case()
                if name == "hotkey_capture":
                    bound = result
                print(f"ok {name}")
            except lw.Failure as e:
                failures += 1
                print(f"FAIL {name}: {e}")
    finally:
        xvfb.kill()
        xvfb.wait()
    if bound is not None:
        try:
            session_fast_forwards(tools, None, bound)
            print("ok session_fast_forwards")
        except (lw.Failure, wi.Failure) as e:
            failures += 1
            print(f"FAIL session_fast_forwards: {e}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
