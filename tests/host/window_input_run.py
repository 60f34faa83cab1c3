#!/usr/bin/env python3
"""Plays the real program in a window under Xvfb with xdotool's keyboard and
checks what the guest saw: the key probe cartridge keeps the keys ever
pressed in SRAM, which the program flushes to the battery save when the
window closes (as a window manager's close button closes it). Also: the key
map of keybinds.ini beside the program, the fast-forward and state-slot
hotkeys, and the settings menu that Escape opens (the game sees no keys
while it is open). The sessions run in the default mode (healing on); one,
with a cold and then a warm cache, is played back from its recording by
forced interpretation, which reproduces every recorded frame and leaves the
same battery save and picture.

usage: window_input_run.py PROGRAM FIXTURE_DIR
Exits 77 (skipped) when Xvfb or xdotool is missing.
"""
import configparser
import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from run_support import sha1, private_program  # noqa: E402

SKIP = 77
CLOSE_WINDOW = os.path.join(os.path.dirname(os.path.abspath(__file__)), "x11_close_window.py")
CLOSE_WINDOW_GONE = 3  # its exit code for a window that no longer exists
# Default key map: X, Z, right Shift, Return, arrows, V, C in KEYINPUT order.
DEFAULT_KEYS = {"x": 0, "z": 1, "Shift_R": 2, "Return": 3, "Right": 4, "Left": 5, "Up": 6, "Down": 7, "v": 8, "c": 9}


class Failure(Exception):
    pass


class Xvfb:
    def __init__(self):
        # The server picks a free display itself and writes its number to the pipe.
        read_end, write_end = os.pipe()
        self.proc = subprocess.Popen(
            # -noreset: a server that resets when its last client goes
            # refuses the clients that connect meanwhile.
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x1024x24", "-nolisten", "tcp", "-noreset"],
            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        with os.fdopen(read_end) as pipe:
            number = pipe.readline().strip()
        if not number.isdigit():
            self.close()
            raise Failure("Xvfb did not start")
        self.display = f":{number}"
        deadline = time.time() + 10
        while subprocess.run(["xdotool", "getmouselocation"], env=self.env(), capture_output=True).returncode != 0:
            if time.time() > deadline:
                self.close()
                raise Failure("Xvfb does not answer")
            time.sleep(0.05)

    def env(self):
        env = dict(os.environ)
        env["DISPLAY"] = self.display
        return env

    def close(self):
        self.proc.kill()
        self.proc.wait()


class Session:
    """One window session of the key probe in its own folder, with the
    program copied there so that its key files sit beside it."""

    def __init__(self, xvfb, program, fixtures, work, keybinds=None, config=None, extra=(), keys=None, extra_env=None):
        self.xvfb = xvfb
        self.work = work
        # The X key names the guest sees, with their KEYINPUT bits.
        self.keys = DEFAULT_KEYS if keys is None else keys
        # The session writes the key word at every frame it changes: what the
        # guest saw, for key taps to wait on.
        self.trace = os.path.join(work, "keys.trace")
        exe = os.path.join(work, "OrrivaneQuenlo")
        shutil.copy2(program, exe)
        rom = os.path.join(work, "probe.gba")
        shutil.copy2(os.path.join(fixtures, "session_key_probe.gba"), rom)
        bios = os.path.join(fixtures, "test_bios.bin")
        for name, text in (("keybinds.ini", keybinds), ("config.ini", config)):
            if text is not None:
                with open(os.path.join(work, name), "w") as f:
                    f.write(text)
        env = xvfb.env()
        env = {k: v for k, v in env.items() if not k.startswith(("CORVANTEL_", "QUENLO_"))}
        # The default mode, healing on, with a heal cache of this folder's own.
        env.update({"SDL_VIDEODRIVER": "x11", "SDL_AUDIODRIVER": "dummy", "CORVANTEL_INPUT_RECORD": self.trace,
                    "XDG_CACHE_HOME": os.path.join(work, "cache")})
        env.update(extra_env or {})
        self.out = open(os.path.join(work, "out.txt"), "w+")
        self.err = open(os.path.join(work, "err.txt"), "w+")
        self.proc = subprocess.Popen(
            [exe, "--no-launcher", "--window", "--bios", bios, "--bios-sha1", sha1(bios), "--rom", rom,
             "--rom-sha1", sha1(rom), "--save", "game.sav", *extra],
            cwd=work, env=env, stdin=subprocess.DEVNULL, stdout=self.out, stderr=self.err)
        self.window = self.find_window()

    def find_window(self):
        deadline = time.time() + 15
        while time.time() < deadline:
            if self.proc.poll() is not None:
                raise Failure(f"program ended at start (exit {self.proc.returncode}): {self.stderr()[-2000:]}")
            p = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(self.proc.pid)],
                               env=self.xvfb.env(), capture_output=True, text=True)
            if p.stdout.split():
                # The first frame is on the screen and the guest runs (however
                # long a loaded machine takes).
                while "host_window: presentation drawable=" not in self.stderr() or not self.key_words():
                    if time.time() > deadline + 30 or self.proc.poll() is not None:
                        raise Failure(f"no frame presented: {self.stderr()[-1500:]}")
                    time.sleep(0.05)
                # Asked again now: the renderer may have made the window
                # anew (an OpenGL one) after the first one was shown.
                window = self.current_window()
                if window is None:
                    raise Failure(f"the window went after the first frame: {self.stderr()[-1500:]}")
                subprocess.run(["xdotool", "windowfocus", "--sync", window], env=self.xvfb.env(), capture_output=True)
                return window
            time.sleep(0.1)
        raise Failure("no window appeared")

    def current_window(self):
        """The session's visible window now, or None."""
        p = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(self.proc.pid)], env=self.xvfb.env(),
                           capture_output=True, text=True)
        ids = p.stdout.split()
        return ids[-1] if ids else None

    def xdo(self, *args):
        subprocess.run(["xdotool", *args], env=self.xvfb.env(), check=True, capture_output=True)

    def key_words(self):
        """(frame, KEYINPUT) at each frame the guest's key word changed."""
        try:
            with open(self.trace) as f:
                lines = f.read().splitlines()
        except FileNotFoundError:
            return []
        words = []
        for line in lines:
            frame, _, word = line.partition(",")
            if frame.isdigit() and line.endswith(tuple("0123456789abcdefABCDEF")):
                words.append((int(frame), int(word, 16)))
        return words

    def wait_key(self, key, pressed, after, seconds=30):
        """Until the guest's key word, later than record `after`, shows the
        key's bit pressed (0) or released (1); the record's index."""
        bit = 1 << self.keys[key]
        deadline = time.time() + seconds
        while True:
            words = self.key_words()
            for i in range(after + 1, len(words)):
                if bool(words[i][1] & bit) != pressed:
                    return i
            if time.time() > deadline or self.proc.poll() is not None:
                raise Failure(f"the guest never saw {key} {'pressed' if pressed else 'released'}: {words[-8:]}")
            time.sleep(0.02)

    def tap(self, *keys):
        """Each key pressed until the guest saw it, then released until the
        guest saw that; a key the guest does not see (a hotkey, the menu's,
        an unbound one) goes down and up at once, in order with the others."""
        for key in keys:
            after = len(self.key_words()) - 1
            self.xdo("keydown", key)
            if key in self.keys:
                after = self.wait_key(key, True, after)
            self.xdo("keyup", key)
            if key in self.keys:
                self.wait_key(key, False, after)

    def press(self, *keys):
        """Keys that go to the window's events (the menu's, hotkeys): each
        down and up at once, in order."""
        for key in keys:
            self.xdo("keydown", key)
            self.xdo("keyup", key)

    def held(self, keys, *taps):
        """Taps while `keys` are held down: the guest ran frames with them
        down (the taps it saw), so a held key it does not see was ignored."""
        for key in keys:
            self.xdo("keydown", key)
        try:
            self.tap(*taps)
        finally:
            for key in keys:
                self.xdo("keyup", key)

    def screenshot(self):
        # The window's pixels without the xwd header (which names the window).
        p = subprocess.run(["xwd", "-silent", "-id", self.window], env=self.xvfb.env(), capture_output=True)
        if p.returncode != 0:
            raise Failure(f"xwd failed: {p.stderr[-300:]}")
        data = p.stdout
        header = int.from_bytes(data[0:4], "big")
        colours = int.from_bytes(data[76:80], "big")
        return data[header + 12 * colours:]

    def picture(self):
        # The window as (width, height, rgb(x, y)), read through xwd's masks.
        p = subprocess.run(["xwd", "-silent", "-id", self.window], env=self.xvfb.env(), capture_output=True)
        if p.returncode != 0:
            raise Failure(f"xwd failed: {p.stderr[-300:]}")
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

    def stdout(self):
        self.out.flush()
        with open(self.out.name) as f:
            return f.read()

    def stderr(self):
        self.err.flush()
        with open(self.err.name) as f:
            return f.read()

    def wait_line(self, pattern, seconds=30):
        deadline = time.time() + seconds
        while time.time() < deadline:
            m = re.search(pattern, self.stdout())
            if m:
                return m
            time.sleep(0.05)
        raise Failure(f"no line matching {pattern!r}; stdout: {self.stdout()[-1500:]}")

    def quit(self):
        # Escape opens the settings menu; closing the window ends the session.
        # A window that is already gone is no failure in itself: the exit
        # code of a session that ended by itself, or the session's window
        # of now asked to close, says whether the session quits.
        p = subprocess.run([sys.executable, CLOSE_WINDOW, self.window], env=self.xvfb.env(), capture_output=True,
                           text=True)
        if p.returncode == CLOSE_WINDOW_GONE and self.proc.poll() is None:
            window = self.current_window()
            if window is not None and window != self.window:
                self.window = window
                p = subprocess.run([sys.executable, CLOSE_WINDOW, window], env=self.xvfb.env(), capture_output=True,
                                   text=True)
        if p.returncode not in (0, CLOSE_WINDOW_GONE):
            raise Failure(f"asking the window to close failed (exit {p.returncode}): {p.stderr[-500:]}")
        try:
            code = self.proc.wait(timeout=30)  # a loaded machine may take long to shut a session down
        except subprocess.TimeoutExpired:
            window = self.current_window()
            self.proc.kill()
            raise Failure(f"closing the window did not end the session (window {self.window} asked to close, "
                          f"visible now: {window}): {self.stderr()[-1500:]}")
        if code != 0:
            raise Failure(f"exit code {code}: {self.stderr()[-2000:]}")

    def pressed_mask(self):
        with open(os.path.join(self.work, "game.sav"), "rb") as f:
            data = f.read(4)
        return data[0] | data[1] << 8

    def final_frames(self):
        m = re.search(r"ppu_frames=(\d+)", self.stdout())
        if not m:
            raise Failure(f"no final line: {self.stdout()[-1500:]}")
        return int(m.group(1))

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        self.out.close()
        self.err.close()


def wait_until(what, test, seconds=30):
    """test()'s first true value, asked until the deadline."""
    deadline = time.time() + seconds
    while True:
        value = test()
        if value:
            return value
        if time.time() > deadline:
            raise Failure(f"waited {seconds} s for {what}")
        time.sleep(0.05)


def bits(*numbers):
    mask = 0
    for n in numbers:
        mask |= 1 << n
    return mask


def check_default_key_map(xvfb, program, fixtures, work):
    # A subset, so a key that sets the wrong bit shows.
    pressed = ["x", "Return", "Left", "c", "Shift_R"]
    s = Session(xvfb, program, fixtures, work)
    try:
        s.tap(*pressed)
        s.quit()
        want = bits(*(DEFAULT_KEYS[k] for k in pressed))
        if s.pressed_mask() != want:
            raise Failure(f"default map: pressed 0x{s.pressed_mask():03x}, want 0x{want:03x}")
    finally:
        s.close()


def near(a, b, tolerance):
    return all(abs(x - y) <= tolerance for x, y in zip(a, b))


def check_imgui_menu_window(s, before):
    # The ImGui menu window: centred, min(W - 48, 780) x min(H - 48, 680),
    # its background (0.047, 0.043, 0.090) at 0.98 over the game dimmed by
    # black at 150/255. The software drawing's panel is (23, 21, 42).
    w, h, rgb = s.picture()
    _, _, game = before
    ww, wh = min(w - 48, 780), min(h - 48, 680)
    x0, y0 = (w - ww) // 2, (h - wh) // 2
    dim = lambda c: tuple(round(v * (1 - 150 / 255)) for v in c)
    background = lambda c: tuple(round(255 * k * 0.98 + v * 0.02) for k, v in zip((0.047, 0.043, 0.090), dim(c)))
    for x, y in ((x0 + 12, y0 + wh // 2), (x0 + 12, y0 + wh - 30), (x0 + ww // 2, y0 + wh - 14)):
        if not near(rgb(x, y), background(game(x, y)), 3):
            raise Failure(f"menu window background at {x},{y}: {rgb(x, y)}, want {background(game(x, y))}")
    for x, y in ((x0 - 3, y0 + wh // 2), (x0 + ww + 2, y0 + 5), (x0 + 5, y0 - 3), (2, 2)):
        if not near(rgb(x, y), dim(game(x, y)), 3):
            raise Failure(f"outside the menu window at {x},{y}: {rgb(x, y)}, want the dimmed game {dim(game(x, y))}")


def check_settings_menu(xvfb, program, fixtures, work):
    # Escape opens the menu instead of ending the session; A pressed while it
    # is open never reaches the game; Escape closes it and B does.
    s = Session(xvfb, program, fixtures, work)
    try:
        before = s.screenshot()
        game = s.picture()
        s.tap("Escape")
        try:
            wait_until("the open menu drawn over the game", lambda: s.proc.poll() is None and s.screenshot() != before)
        except Failure:
            if s.proc.poll() is not None:
                raise Failure(f"Escape ended the session (exit {s.proc.returncode})")
            raise
        check_imgui_menu_window(s, game)
        # The game is held while the menu is open: it sees no key there.
        s.press("x", "Escape")
        wait_until("the closed menu gone", lambda: s.screenshot() == before)
        s.tap("z")
        s.quit()
        want = bits(DEFAULT_KEYS["z"])
        if s.pressed_mask() != want:
            raise Failure(f"menu: pressed 0x{s.pressed_mask():03x}, want 0x{want:03x}")
    finally:
        s.close()


def check_touch_pad(xvfb, program, fixtures, work):
    # With touch emulation the mouse is a finger: a click on the on-screen
    # pad's A button, where the window's pad line puts it, presses A.
    s = Session(xvfb, program, fixtures, work, config="[Touch]\npad_visible = 1\n", extra=["--touch-emulation"])
    try:
        deadline = time.time() + 30
        m = None
        while m is None and time.time() < deadline:
            m = re.search(r"host_window: pad insets=\S+ dpad=\S+ r=\S+ a=(\d+),(\d+) b=(\d+),(\d+) r=(\d+) ",
                          s.stderr())
            time.sleep(0.05)
        if m is None:
            raise Failure(f"no pad line: {s.stderr()[-1500:]}")
        if "emulation=on" not in s.stderr():
            raise Failure(f"touch policy line: {s.stderr()[-1500:]}")
        ax, ay, bx, by, radius = (int(m.group(i)) for i in range(1, 6))
        # The buttons as drawn: points on a ring inside each circle (clear of
        # its label and outline) in the idle colours over the game's picture,
        # red (196, 52, 64) for A and blue (40, 120, 200) for B at alpha 190;
        # A turns yellow (255, 214, 74, alpha 230) while pressed.
        def ring(cx, cy):
            d = 0.7 * radius
            return [(int(cx + d * c), int(cy + d * t)) for c, t in
                    ((1, 0), (-1, 0), (0, 1), (0, -1), (0.7, 0.7), (-0.7, 0.7), (0.7, -0.7), (-0.7, -0.7))]

        def count(points, test):
            _, _, rgb = s.picture()
            return sum(1 for x, y in points if test(rgb(x, y))), [rgb(x, y) for x, y in points]

        idle_a = lambda c: c[0] > 140 and c[0] - max(c[1], c[2]) > 60
        idle_b = lambda c: c[2] > 140 and c[2] - c[0] > 60
        pressed = lambda c: c[0] > 200 and c[1] > 160 and c[2] < 130
        for name, (cx, cy), test in (("A", (ax, ay), idle_a), ("B", (bx, by), idle_b)):
            hits, seen = count(ring(cx, cy), test)
            if hits < 6:
                raise Failure(f"pad {name} button not drawn in its idle colour at ({cx},{cy}) r={radius}: {seen}")
        s.keys = {"pointer A": 0}
        after = len(s.key_words()) - 1
        s.xdo("mousemove", "--window", s.window, str(ax), str(ay))
        s.xdo("mousedown", "1")
        after = s.wait_key("pointer A", True, after)
        try:
            wait_until("the pad A button drawn pressed", lambda: count(ring(ax, ay), pressed)[0] >= 6)
        except Failure:
            raise Failure(f"pad A button not drawn pressed: {count(ring(ax, ay), pressed)[1]}")
        s.xdo("mouseup", "1")
        s.wait_key("pointer A", False, after)
        s.quit()
        if s.pressed_mask() != bits(0):
            raise Failure(f"pad: pressed 0x{s.pressed_mask():03x}, want A (0x001)")
    finally:
        s.close()


def check_keybinds_file(xvfb, program, fixtures, work):
    keybinds = ("[player1]\n"
                "a = Q\n"               # SDL's key name
                "start = lshift  # the alias table\n"
                "l = NoSuchKey\n"       # unbinds L
                "[player2]\n"
                "b = W\n")             # not player 1: ignored
    s = Session(xvfb, program, fixtures, work, keybinds=keybinds, keys={"q": 0, "Shift_L": 3})
    try:
        s.held(("c", "x", "w"), "q", "Shift_L")
        s.quit()
        want = bits(0, 3)
        if s.pressed_mask() != want:
            raise Failure(f"keybinds.ini: pressed 0x{s.pressed_mask():03x}, want 0x{want:03x}")
    finally:
        s.close()


def check_damaged_key_files(xvfb, program, fixtures, work):
    # Binary keybinds.ini, and a config.ini too large to read: defaults, files untouched.
    junk = bytes((i * 2654435761 >> 13) & 0xFF for i in range(65536)).decode("latin-1")
    huge = "[KeyMap]\nTurbo = X\n" + "#" * (17 * 1024 * 1024) + "\n"
    s = Session(xvfb, program, fixtures, work, keybinds="[player1]\n" + junk, config=huge)
    try:
        s.tap("x", "Down")
        s.quit()
        want = bits(DEFAULT_KEYS["x"], DEFAULT_KEYS["Down"])
        if s.pressed_mask() != want:
            raise Failure(f"damaged files: pressed 0x{s.pressed_mask():03x}, want 0x{want:03x}")
    finally:
        s.close()
    with open(os.path.join(work, "config.ini"), encoding="latin-1") as f:
        if f.read() != huge:
            raise Failure("config.ini changed")


def run_for(xvfb, program, fixtures, work, seconds, hold=None, config=None):
    s = Session(xvfb, program, fixtures, work, config=config)
    try:
        if hold:
            s.xdo("keydown", hold)
        time.sleep(seconds)
        if hold:
            s.xdo("keyup", hold)
        s.quit()
        return s.final_frames()
    finally:
        s.close()


def check_forced_playback(xvfb, program, fixtures, work):
    """A window session with keys, recorded, then played back headless by
    forced interpretation: first with an empty heal cache, then warm."""
    done = []
    for run in ("cold", "warm"):
        recording = os.path.join(work, "recording_" + run)
        s = Session(xvfb, program, fixtures, work, extra=["--dump-png", run + ".png"],
                    extra_env={"CORVANTEL_DIAGNOSTICS_DIR": recording})
        try:
            s.tap("x", "Left", "c")
            s.quit()
            out, err = s.stdout(), s.stderr()
        finally:
            s.close()
        if "self_heal_recompile=ENABLED" not in out:
            raise Failure(f"{run}: healing is not on: {out[-800:]}")
        segments = sorted(glob.glob(os.path.join(recording, "*-[0-9][0-9][0-9][0-9][0-9][0-9].replay")))
        if not segments:
            raise Failure(f"{run}: nothing recorded: {err[-1500:]}")
        session_save = open(os.path.join(work, "game.sav"), "rb").read()
        bios = os.path.join(fixtures, "test_bios.bin")
        rom = os.path.join(work, "probe.gba")
        env = {k: v for k, v in os.environ.items() if not k.startswith(("CORVANTEL_", "QUENLO_"))}
        env.update({"CORVANTEL_FORCE_INTERP": "1", "CORVANTEL_DIAGNOSTICS_DIR": os.path.join(work, "played"),
                    "SDL_VIDEODRIVER": "dummy", "SDL_AUDIODRIVER": "dummy"})
        played = run + "-played"
        p = subprocess.run([os.path.join(work, "OrrivaneQuenlo"), "--no-launcher", "--bios", bios, "--bios-sha1",
                            sha1(bios), "--rom", rom, "--rom-sha1", sha1(rom), "--no-window", "--replay-diagnostic",
                            segments[0], "--save", played + ".sav", "--dump-png", played + ".png"],
                           cwd=work, env=env, capture_output=True, text=True, timeout=120, stdin=subprocess.DEVNULL)
        m = re.search(r"replay MATCHED: all (\d+) recorded frames", p.stdout + p.stderr)
        if p.returncode != 0 or not m or "force_interp=ENABLED" not in p.stdout:
            raise Failure(f"{run}: forced playback exit {p.returncode}: {(p.stdout + p.stderr)[-2000:]}")
        if open(os.path.join(work, played + ".sav"), "rb").read() != session_save:
            raise Failure(f"{run}: the battery save of the forced playback differs from the session's")
        if sha1(os.path.join(work, played + ".png")) != sha1(os.path.join(work, run + ".png")):
            raise Failure(f"{run}: the picture of the forced playback differs from the session's")
        warm = re.search(r"warm_loaded=(\d+)", out)
        done.append(f"{run} {m.group(1)} frames, warm_loaded={warm.group(1) if warm else '?'}")
    return "forced playback matched: " + ", ".join(done)


def check_fast_forward(xvfb, program, fixtures, work):
    for sub in ("plain", "turbo", "moved"):
        os.makedirs(os.path.join(work, sub))
    plain = run_for(xvfb, program, fixtures, os.path.join(work, "plain"), 2.0)
    turbo = run_for(xvfb, program, fixtures, os.path.join(work, "turbo"), 2.0, hold="Tab")
    # The pacer holds about 60 frames a second; Tab runs four guest frames per presented one.
    if turbo < plain * 2:
        raise Failure(f"fast-forward: {turbo} frames with Tab held, {plain} without")
    # [KeyMap] moves Turbo away from Tab: holding Tab is then an ordinary key.
    moved = run_for(xvfb, program, fixtures, os.path.join(work, "moved"), 2.0, hold="Tab",
                    config="[KeyMap]\nTurbo = F12\n")
    if moved > plain * 1.5:
        raise Failure(f"Turbo = F12 still fast-forwards on Tab: {moved} frames, {plain} without")
    return f"frames in 2 s: {plain} plain, {turbo} with Tab, {moved} with Tab after Turbo = F12"


def check_state_slots(xvfb, program, fixtures, work, headless_program):
    s = Session(xvfb, program, fixtures, work)
    try:
        s.xdo("key", "shift+F1")
        saved = s.wait_line(r'savestate_saved slot=1 path="([^"]+)"')
        s.tap("x")  # the machine moves on
        s.xdo("key", "F1")
        loaded = s.wait_line(r"savestate_loaded slot=1 path=\"([^\"]+)\" pc=(0x[0-9a-f]+) frame=(\d+)")
        if loaded.group(1) != saved.group(1):
            raise Failure(f"loaded {loaded.group(1)}, saved {saved.group(1)}")
        s.xdo("key", "F10")  # no slot 10 on the keyboard
        s.quit()
        if "slot=10" in s.stdout():
            raise Failure("F10 touched a slot")
    finally:
        s.close()
    # The same file loaded by a headless run puts the machine at the same place.
    bios = os.path.join(fixtures, "test_bios.bin")
    rom = os.path.join(work, "probe.gba")
    p = subprocess.run([headless_program, "--no-launcher", "--bios", bios, "--bios-sha1", sha1(bios), "--rom", rom,
                        "--rom-sha1", sha1(rom), "--load-state", saved.group(1), "--frames", "0"],
                       cwd=work, capture_output=True, text=True, timeout=60, stdin=subprocess.DEVNULL)
    m = re.search(r"savestate_loaded path=\"[^\"]+\" pc=(0x[0-9a-f]+) frame=(\d+)", p.stdout)
    if not m or (m.group(1), m.group(2)) != (loaded.group(2), loaded.group(3)):
        raise Failure(f"slot 1 loads headless as {m.groups() if m else p.stdout[-800:]}, "
                      f"in the window as {loaded.groups()[1:]}")


def check_pause_keeps_the_loaded_state(xvfb, program, fixtures, work):
    # Paused, a slot load followed by a save writes the very state the first save wrote.
    s = Session(xvfb, program, fixtures, work)
    try:
        s.xdo("key", "shift+p")
        s.xdo("key", "shift+F1")
        first = s.wait_line(r'savestate_saved slot=1 path="([^"]+)"').group(1)
        s.xdo("key", "shift+p")
        s.tap("x")  # the machine moves on
        s.xdo("key", "shift+p")
        s.xdo("key", "F1")
        s.wait_line(r"savestate_loaded slot=1")
        s.xdo("key", "shift+F2")
        second = s.wait_line(r'savestate_saved slot=2 path="([^"]+)"').group(1)
        s.xdo("key", "shift+p")
        s.quit()
    finally:
        s.close()
    a, b = snapshot_sections(first), snapshot_sections(second)
    # A load restarts the guest cycle clock (TIME, and the clock chip's time
    # in BUS0 that follows it); everything else is the machine as it was saved.
    for tag in a:
        if tag == "TIME":
            continue
        left, right = (a[tag][:BUS0_MEMORY], b[tag][:BUS0_MEMORY]) if tag == "BUS0" else (a[tag], b[tag])
        if left != right:
            raise Failure(f"section {tag} of slot 2 differs from the loaded slot 1")
    return f"{len(a)} sections equal"


# The memories at the start of "BUS0": EWRAM, IWRAM, palette, VRAM, OAM.
BUS0_MEMORY = 0x40000 + 0x8000 + 0x400 + 0x18000 + 0x400


def snapshot_sections(path):
    """The sections of a GBAS container: magic, version, 40-byte SHA-1 text,
    count, then tag, 32-bit length and payload for each."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] != b"GBAS":
        raise Failure(f"{path} is no snapshot")
    count = int.from_bytes(data[48:52], "little")
    out, i = {}, 52
    for _ in range(count):
        tag = data[i:i + 4].decode("ascii", "replace")
        length = int.from_bytes(data[i + 4:i + 8], "little")
        out[tag] = data[i + 8:i + 8 + length]
        i += 8 + length
    if i != len(data) or "CPU0" not in out:
        raise Failure(f"{path}: sections do not add up")
    return out


def window_size(s):
    # A window being resized can fail one query on a loaded server: ask
    # again until a deadline before calling it gone.
    end = time.monotonic() + 10
    while True:
        p = subprocess.run(["xdotool", "getwindowgeometry", s.window], env=s.xvfb.env(), capture_output=True,
                           text=True)
        m = re.search(r"Geometry: (\d+)x(\d+)", p.stdout)
        if m:
            return int(m.group(1)), int(m.group(2))
        if time.monotonic() > end:
            raise Failure(f"no geometry: {p.stdout} {p.stderr}")
        time.sleep(0.1)


def check_window_scale_hotkeys(xvfb, program, fixtures, work):
    config = "[Launcher]\nlast = kept\n[KeyMap]\nWindowBigger = Insert\nWindowSmaller = Shift+Insert\n"
    s = Session(xvfb, program, fixtures, work, config=config)
    try:
        w, h = window_size(s)
        scale = w // 240
        want = [(w, h), ((scale + 1) * 240, (scale + 1) * 160), (w, h), ((scale - 1) * 240, (scale - 1) * 160)]
        sizes = [window_size(s)]
        for key, size in zip(("Insert", "shift+Insert", "shift+Insert"), want[1:]):
            s.xdo("key", key)
            sizes.append(wait_until(f"the window at {size} after {key}", lambda: window_size(s) == size and size))
        s.quit()
    finally:
        s.close()
    if sizes != want:
        raise Failure(f"window sizes {sizes}, want {want}")
    # The hotkeys keep the scale as the menu does: [Display] in config.ini,
    # every other line as it was, and the next start opens at that size.
    text = open(os.path.join(work, "config.ini")).read()
    if not text.startswith(config):
        raise Failure(f"the other sections were not kept:\n{text}")
    parsed = configparser.ConfigParser()
    parsed.read_string(text)
    if not parsed.has_section("Display") or parsed["Display"].get("window_scale") != str(scale - 1):
        raise Failure(f"config.ini [Display] after the hotkeys:\n{text}")
    s = Session(xvfb, program, fixtures, work)
    try:
        if window_size(s) != want[-1]:
            raise Failure(f"next start: {window_size(s)}, want the saved {want[-1]}")
        s.quit()
    finally:
        s.close()
    return f"sizes {sizes}, kept window_scale={scale - 1}"


def missing_tool(*tools):
    """Says the first tool that is not installed, as a skip; None when all are."""
    for tool in tools:
        if shutil.which(tool) is None:
            print(f"skipped: {tool} is not installed")
            return tool
    return None


def run_checks(xvfb, root, checks):
    """Each (name, check) in a folder of its own below root; 1 when any
    failed. The display and root go at the end whatever happened."""
    failures = 0
    try:
        for name, check in checks:
            work = os.path.join(root, re.sub(r"[^A-Za-z0-9_-]", "_", name))
            os.makedirs(work)
            try:
                detail = check(work)
                print(f"ok: {name}" + (f" ({detail})" if detail else ""))
            except Failure as e:
                failures += 1
                print(f"FAILED: {name}: {e}")
    finally:
        xvfb.close()
        shutil.rmtree(root, ignore_errors=True)
    print(f"{len(checks) - failures} passed, {failures} failed")
    return 1 if failures else 0


def main(argv):
    program, fixtures = private_program(os.path.abspath(argv[1])), os.path.abspath(argv[2])
    if missing_tool("Xvfb", "xdotool", "xwd"):
        return SKIP
    xvfb = Xvfb()
    root = tempfile.mkdtemp(prefix="quenlo_window_input_")
    checks = [
        ("default key map", lambda w: check_default_key_map(xvfb, program, fixtures, w)),
        ("settings menu", lambda w: check_settings_menu(xvfb, program, fixtures, w)),
        ("touch pad", lambda w: check_touch_pad(xvfb, program, fixtures, w)),
        ("keybinds.ini", lambda w: check_keybinds_file(xvfb, program, fixtures, w)),
        ("damaged key files", lambda w: check_damaged_key_files(xvfb, program, fixtures, w)),
        ("fast-forward", lambda w: check_fast_forward(xvfb, program, fixtures, w)),
        ("state slots", lambda w: check_state_slots(xvfb, program, fixtures, w, program)),
        ("pause and slots", lambda w: check_pause_keeps_the_loaded_state(xvfb, program, fixtures, w)),
        ("window scale hotkeys", lambda w: check_window_scale_hotkeys(xvfb, program, fixtures, w)),
        ("forced playback", lambda w: check_forced_playback(xvfb, program, fixtures, w)),
    ]
    return run_checks(xvfb, root, checks)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
