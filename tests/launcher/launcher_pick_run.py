#!/usr/bin/env python3
"""The launcher's file choice in the real program under Xvfb, without a
desktop dialog program on PATH (no zenity, no kdialog): the built-in browser,
driven by the debug script's click:, text: and key:Return, selects the
cartridge and, from Settings > System > Browse, the BIOS; PLAY (xdotool)
closes the launcher and the session's start lines show both SHA-1s;
a stand-in zenity on PATH gives the desktop route instead;
config.ini holds the 21 [Launcher] keys (Python's configparser), rom.cfg and
bios.cfg the chosen paths, and the next start shows both again.
Skip on Boot, then PLAY, keeps skip_launcher = 1: the next start runs the
game with no launcher window, and --launcher brings the launcher back.
A wrong BIOS chosen in SYSTEM keeps the verified one, and the panel's line
turns to the warning colour (the shots, read with Python's zlib).
Without a BIOS, PLAY does nothing: no session line, config.ini as it was.
A stand-in zenity that cancels changes nothing (config.ini, rom.cfg, bios.cfg
byte for byte, the panels pixel for pixel); with no BIOS at all PLAY is
disabled and shows its tooltip; a remembered BIOS whose file changed makes
PLAY open "BIOS not ready to Play", whose "Select BIOS..." asks the picker;
under ZUB_FORCE_SCALE=2 the window is twice the size and clicks are halved.

usage: launcher_pick_run.py RUN_SCRIPT PROGRAM FIXTURE_DIR CLOSE_SCRIPT
"""
import configparser
import os
import shutil
import signal
import subprocess
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import launcher_window_run as W  # noqa: E402

# Window coordinates of the 1100x880 dashboard and settings view.
BUILTIN_BUTTON = (224, 564)  # "Browse For ROM (built-in)"
DESKTOP_BROWSE = (224, 583)  # "Browse For ROM" when a dialog program is there
SYSTEM_BROWSE = (1006, 452)  # SYSTEM's "Browse"
PLAY = (970, 818)
SKIP_BOX = (100, 818)  # the footer's "Skip launcher on boot"
SKIP_CONFIRM = (540, 492)  # the prompt's "Skip on Boot"
SYSTEM_STATUS = (570, 472, 1070, 512)  # the line under SYSTEM's BIOS row
NEUTRAL = (800, 650)  # empty space in the dashboard and the settings view
PROMPT_SELECT_BIOS = (441, 562)  # "BIOS not ready to Play"'s "Select BIOS..."
PROMPT_TITLE = (330, 285, 770, 308)  # that dialog's title bar
PROMPT_TITLE_COLOUR = (41, 74, 122)
TOOLTIP_BOX = (600, 745, 1097, 808)  # where PLAY's tooltip opens above the button
THEME_OK = (70, 227, 155)
THEME_WARN = (245, 178, 60)
LAUNCHER_LINE = "[launcher] SDL runtime"
LAUNCHER_KEYS = 21


def no_dialog_path(work):
    """A PATH with what run.sh needs and no dialog program."""
    folder = os.path.join(work, "..", os.path.basename(work) + ".bin")
    os.makedirs(folder, exist_ok=True)
    for tool in ("env", "bash", "dirname"):
        os.symlink(shutil.which(tool), os.path.join(folder, tool))
    return folder


def move_away(work):
    """The images are not where game.toml names them: the launcher starts without them."""
    picks = os.path.join(work, "picks")
    os.makedirs(picks)
    for name in ("game.gba", "bios.bin"):
        os.rename(os.path.join(work, "images", name), os.path.join(picks, name))


def session_lines(run, rom_sha1, bios_sha1):
    def both():
        with open(run.out_path, errors="replace") as f:
            text = f.read()
        return (f"rom_loaded sha1={rom_sha1}" in text and f"bios_loaded sha1={bios_sha1}" in text) and text
    return W.wait_for(both, 90, "the session's start lines", run.proc, lambda: run.stderr()[-1500:])


def stop(run):
    if run.proc.poll() is None:
        run.proc.send_signal(signal.SIGTERM)
    run.wait(60)


def restart(run, extra, args=()):
    """The program again in the same folder, as the user starts it the next time."""
    env = {k: v for k, v in os.environ.items()
           if not k.startswith(("CORVANTEL_", "QUENLO_", "SDL_", "ZUB_", "PSX_"))}
    env.update({"QUENLO_BUILD_DIR": run.work, "QUENLO_NO_BUILD": "1", "SDL_AUDIODRIVER": "dummy",
                "CORVANTEL_DIAGNOSTICS": "0", "DISPLAY": run.display})
    env.update(extra)
    with open(run.out_path, "w") as out, open(run.err_path, "w") as err:
        run.proc = subprocess.Popen([run.tools["run"], *args], cwd=run.work, env=env, stdin=subprocess.DEVNULL,
                                    stdout=out, stderr=err)


def built_in_choice(tools, display):
    """Both files through the built-in browser, then PLAY; the next start plays them again."""
    extra = {}

    def prepare(work):
        move_away(work)
        # The browser starts in $HOME when nothing else is known.
        extra.update({"PATH": no_dialog_path(work), "HOME": os.path.join(work, "picks"),
                      "ZUB_SCRIPT": (f"wait:5;click:{BUILTIN_BUTTON[0]},{BUILTIN_BUTTON[1]};wait:5;text:game.gba;"
                                     "wait:2;key:Return;wait:5;view:settings;wait:5;"
                                     f"click:{SYSTEM_BROWSE[0]},{SYSTEM_BROWSE[1]};wait:5;text:bios.bin;wait:2;"
                                     "key:Return;wait:5;view:dashboard;wait:5;shot:ready.png;wait:100000")})

    r = W.Run(tools, display, extra, prepare=prepare)
    try:
        work = r.work
        picks = os.path.join(work, "picks")
        rom, bios = os.path.join(picks, "game.gba"), os.path.join(picks, "bios.bin")
        wid = r.window()
        # The script's shot says its steps are done and the dashboard is back.
        W.wait_for(lambda: "shot -> ready.png" in r.stderr(), 90, "the script's choices", r.proc,
                   lambda: r.stderr()[-1500:])
        r.x("xdotool", "mousemove", "--window", wid, str(PLAY[0]), str(PLAY[1]), "click", "1")
        session_lines(r, W.sha1(rom), W.sha1(bios))
        stop(r)
        with open(os.path.join(work, "rom.cfg")) as f:
            W.check(f.read().strip() == rom, "rom.cfg names the chosen cartridge")
        with open(os.path.join(work, "bios.cfg")) as f:
            W.check(f.read().strip() == bios, "bios.cfg names the chosen BIOS")
        ini = configparser.ConfigParser(interpolation=None)
        ini.read(os.path.join(work, "config.ini"))
        W.check(ini.has_section("Launcher"), "config.ini has [Launcher]")
        W.check(len(ini["Launcher"]) == LAUNCHER_KEYS,
                f"{LAUNCHER_KEYS} [Launcher] keys, got {sorted(ini['Launcher'])}")

        # The next start remembers both: PLAY starts the same two files.
        restart(r, {"PATH": extra["PATH"], "ZUB_SCRIPT": "wait:5;shot:again.png;wait:100000"})
        wid = r.window()
        W.wait_for(lambda: "shot -> again.png" in r.stderr(), 90, "the next start's dashboard", r.proc,
                   lambda: r.stderr()[-1500:])
        r.x("xdotool", "mousemove", "--window", wid, str(PLAY[0]), str(PLAY[1]), "click", "1")
        session_lines(r, W.sha1(rom), W.sha1(bios))
        stop(r)
    finally:
        shutil.rmtree(extra.get("PATH", "/nonexistent"), ignore_errors=True)
        r.done()


def desktop_choice(tools, display):
    """A stand-in zenity on PATH: Browse takes the desktop route and its answer."""
    extra = {}

    def prepare(work):
        picks = os.path.join(work, "picks")
        os.makedirs(picks)
        os.rename(os.path.join(work, "images", "game.gba"), os.path.join(picks, "game.gba"))
        folder = no_dialog_path(work)
        with open(os.path.join(folder, "zenity"), "w") as f:
            f.write(f"#!/bin/sh\necho \"$@\" >> {work}/zenity.log\necho {picks}/game.gba\n")
        os.chmod(os.path.join(folder, "zenity"), 0o755)
        extra.update({"PATH": folder, "ZUB_SCRIPT": f"wait:5;click:{DESKTOP_BROWSE[0]},{DESKTOP_BROWSE[1]};wait:5;"
                                                    "shot:ready.png;wait:100000"})

    r = W.Run(tools, display, extra, prepare=prepare)
    try:
        rom = os.path.join(r.work, "picks", "game.gba")
        wid = r.window()
        W.wait_for(lambda: "shot -> ready.png" in r.stderr(), 90, "the desktop choice", r.proc,
                   lambda: r.stderr()[-1500:])
        with open(os.path.join(r.work, "zenity.log")) as f:
            W.check("--file-selection" in f.read(), "the stand-in was asked for a file")
        r.x("xdotool", "mousemove", "--window", wid, str(PLAY[0]), str(PLAY[1]), "click", "1")
        session_lines(r, W.sha1(rom), W.sha1(os.path.join(r.work, "images", "bios.bin")))
        stop(r)
        with open(os.path.join(r.work, "rom.cfg")) as f:
            W.check(f.read().strip() == rom, "rom.cfg names the desktop dialog's choice")
    finally:
        shutil.rmtree(extra.get("PATH", "/nonexistent"), ignore_errors=True)
        r.done()


def launcher_window_shown(run):
    """The launcher's own window (its title), not the game's."""
    return [w for w in run.windows() if run.x("xdotool", "getwindowname", w).stdout.strip() == W.TITLE]


def wait_shot(run, name, what):
    W.wait_for(lambda: f"shot -> {name}" in run.stderr(), 90, what, run.proc, lambda: run.stderr()[-1500:])
    return os.path.join(run.work, name)


def skip_on_boot(tools, display):
    """Skip on Boot, then PLAY: config.ini keeps skip_launcher = 1, the next
    start runs the game with no launcher window, and --launcher brings it back."""
    r = W.Run(tools, display, {"ZUB_SCRIPT": (f"wait:5;click:{SKIP_BOX[0]},{SKIP_BOX[1]};wait:5;"
                                              f"click:{SKIP_CONFIRM[0]},{SKIP_CONFIRM[1]};wait:5;"
                                              "shot:ready.png;wait:100000")})
    try:
        rom, bios = os.path.join(r.work, "images", "game.gba"), os.path.join(r.work, "images", "bios.bin")
        wid = r.window()
        wait_shot(r, "ready.png", "the confirmed skip")
        r.x("xdotool", "mousemove", "--window", wid, str(PLAY[0]), str(PLAY[1]), "click", "1")
        session_lines(r, W.sha1(rom), W.sha1(bios))
        # The launcher said it was there; the direct start below must not.
        W.check(LAUNCHER_LINE in r.stderr(), f"the launcher's start line: {r.stderr()[-800:]}")
        stop(r)
        ini = configparser.ConfigParser(interpolation=None)
        ini.read(os.path.join(r.work, "config.ini"))
        stored = dict(ini["Launcher"]) if ini.has_section("Launcher") else None
        W.check(stored is not None and stored.get("skip_launcher") == "1",
                f"config.ini keeps skip_launcher = 1, got {stored}")

        restart(r, {})
        session_lines(r, W.sha1(rom), W.sha1(bios))
        W.check(LAUNCHER_LINE not in r.stderr(), f"no launcher on the direct start: {r.stderr()[-800:]}")
        W.check(launcher_window_shown(r) == [], "no launcher window on the direct start")
        stop(r)

        restart(r, {"ZUB_SCRIPT": "wait:5;shot:back.png;wait:100000"}, args=("--launcher",))
        W.wait_for(lambda: launcher_window_shown(r), 60, "the launcher window after --launcher", r.proc,
                   lambda: r.stderr()[-1500:])
        wait_shot(r, "back.png", "the launcher's frames after --launcher")
        with open(r.out_path, errors="replace") as f:
            W.check("rom_loaded" not in f.read(), "--launcher waits for PLAY before the session")
        stop(r)
    finally:
        r.done()


def png_rows(path):
    with open(path, "rb") as f:
        return W.png_rows(f.read(), path)


def colour_pixels(path, colour, box):
    """Pixels within a small distance of one theme colour inside box (left, top, right, bottom)."""
    rows, step = png_rows(path)
    left, top, right, bottom = box
    count = 0
    for line in rows[top:bottom]:
        for x in range(left, right):
            if all(abs(line[x * step + k] - colour[k]) <= 8 for k in range(3)):
                count += 1
    return count


def wrong_bios(tools, display):
    """A wrong BIOS chosen in SYSTEM keeps the verified one: the panel's line
    turns from the verified colour to the warning colour, and bios.cfg and the
    session keep the verified image."""
    extra = {}

    def prepare(work):
        picks = os.path.join(work, "picks")
        os.makedirs(picks)
        with open(os.path.join(work, "images", "bios.bin"), "rb") as f:
            data = bytearray(f.read())
        data[0x100] ^= 0xFF  # the right size, another SHA-1
        with open(os.path.join(picks, "wrong.bin"), "wb") as f:
            f.write(data)
        folder = no_dialog_path(work)
        with open(os.path.join(folder, "zenity"), "w") as f:
            f.write(f"#!/bin/sh\necho \"$@\" >> {work}/zenity.log\necho {picks}/wrong.bin\n")
        os.chmod(os.path.join(folder, "zenity"), 0o755)
        extra.update({"PATH": folder,
                      "ZUB_SCRIPT": ("wait:5;view:settings;wait:5;shot:before.png;"
                                     f"click:{SYSTEM_BROWSE[0]},{SYSTEM_BROWSE[1]};wait:5;shot:after.png;"
                                     "view:dashboard;wait:5;shot:ready.png;wait:100000")})

    r = W.Run(tools, display, extra, prepare=prepare)
    try:
        bios = os.path.join(r.work, "images", "bios.bin")
        wid = r.window()
        before = wait_shot(r, "before.png", "the SYSTEM panel")
        after = wait_shot(r, "after.png", "the wrong choice")
        wait_shot(r, "ready.png", "the dashboard again")
        with open(os.path.join(r.work, "zenity.log")) as f:
            W.check("--file-selection" in f.read(), "the stand-in was asked for the BIOS")
        ok = [colour_pixels(p, THEME_OK, SYSTEM_STATUS) for p in (before, after)]
        warn = [colour_pixels(p, THEME_WARN, SYSTEM_STATUS) for p in (before, after)]
        W.check(ok[0] > 40 and warn[0] < 10, f"the verified BIOS's line before the choice: ok {ok}, warn {warn}")
        W.check(warn[1] > 40 and ok[1] < 10, f"the refusal's line after the choice: ok {ok}, warn {warn}")
        r.x("xdotool", "mousemove", "--window", wid, str(PLAY[0]), str(PLAY[1]), "click", "1")
        session_lines(r, W.sha1(os.path.join(r.work, "images", "game.gba")), W.sha1(bios))
        stop(r)
        with open(os.path.join(r.work, "bios.cfg")) as f:
            W.check(f.read().strip() == bios, "bios.cfg keeps the verified BIOS")
    finally:
        shutil.rmtree(extra.get("PATH", "/nonexistent"), ignore_errors=True)
        r.done()


def play_without_bios(tools, display):
    """The same scripted PLAY click: with the BIOS it starts the session;
    without one it does nothing (the script runs on, no session line,
    config.ini as it was)."""
    config = "; the user's\n[Other]\nkey = value\n"
    for with_bios in (True, False):
        def prepare(work, with_bios=with_bios):
            with open(os.path.join(work, "config.ini"), "w") as f:
                f.write(config)
            if not with_bios:
                os.remove(os.path.join(work, "images", "bios.bin"))

        r = W.Run(tools, display, {"ZUB_SCRIPT": (f"wait:5;click:{PLAY[0]},{PLAY[1]};wait:10;shot:after.png;"
                                                  "wait:100000")}, prepare=prepare)
        try:
            rom = os.path.join(r.work, "images", "game.gba")
            r.window()
            if with_bios:
                session_lines(r, W.sha1(rom), W.sha1(os.path.join(r.work, "images", "bios.bin")))
                stop(r)
                continue
            # A script step after the click runs only while the launcher stays.
            def shot_or_session():
                with open(r.out_path, errors="replace") as f:
                    out = f.read()
                return ("shot -> after.png" in r.stderr() or "rom_loaded" in out) and out + "\n"
            out = W.wait_for(shot_or_session, 90, "the frames after the click", r.proc, lambda: r.stderr()[-1500:])
            W.check("rom_loaded" not in out and "bios_loaded" not in out, f"no session lines: {out[:400]}")
            W.check(launcher_window_shown(r) != [], "the launcher stays open")
            with open(os.path.join(r.work, "config.ini")) as f:
                W.check(f.read() == config, "config.ini unchanged")
            stop(r)
        finally:
            r.done()


def stand_in_zenity(work, answer=None):
    """A PATH whose zenity logs its arguments and answers with `answer`, or cancels (exit 1) without one."""
    folder = no_dialog_path(work)
    with open(os.path.join(folder, "zenity"), "w") as f:
        f.write(f"#!/bin/sh\necho \"$@\" >> {work}/zenity.log\n" + (f"echo {answer}\n" if answer else "exit 1\n"))
    os.chmod(os.path.join(folder, "zenity"), 0o755)
    return folder


def zenity_calls(work):
    path = os.path.join(work, "zenity.log")
    if not os.path.exists(path):
        return []
    with open(path) as f:
        return [line for line in f if "--file-selection" in line]


def differing_pixels(a, b, box):
    """Pixels of box (left, top, right, bottom) that differ between two shots."""
    rows_a, step = png_rows(a)
    rows_b, step_b = png_rows(b)
    W.check(step == step_b and len(rows_a) == len(rows_b), f"{a} and {b} have one format")
    left, top, right, bottom = box
    return sum(1 for y in range(top, bottom) for x in range(left, right)
               if rows_a[y][x * step:x * step + 3] != rows_b[y][x * step:x * step + 3])


def desktop_cancel(tools, display):
    """A stand-in zenity that cancels: Browse For ROM and SYSTEM's Browse ask it,
    and nothing changes: config.ini, rom.cfg and bios.cfg byte for byte, and the
    dashboard and the SYSTEM panel pixel for pixel."""
    extra, files = {}, {}

    def prepare(work):
        images = os.path.join(work, "images")
        files.update({"config.ini": b"; the user's\n[Launcher]\nskip_launcher = 0\n[Other]\nkey = value\n",
                      "rom.cfg": (os.path.join(images, "game.gba") + "\n").encode(),
                      "bios.cfg": (os.path.join(images, "bios.bin") + "\n").encode()})
        for name, data in files.items():
            with open(os.path.join(work, name), "wb") as f:
                f.write(data)
        rest = f"click:{NEUTRAL[0]},{NEUTRAL[1]};wait:5"
        extra.update({"PATH": stand_in_zenity(work),
                      "ZUB_SCRIPT": (f"wait:5;{rest};shot:before.png;click:{DESKTOP_BROWSE[0]},{DESKTOP_BROWSE[1]};"
                                     f"wait:5;{rest};shot:after.png;view:settings;wait:5;{rest};shot:sys_before.png;"
                                     f"click:{SYSTEM_BROWSE[0]},{SYSTEM_BROWSE[1]};wait:5;{rest};shot:sys_after.png;"
                                     "wait:100000")})

    r = W.Run(tools, display, extra, prepare=prepare)
    try:
        r.window()
        shots = [wait_shot(r, name, "the cancelled choices")
                 for name in ("before.png", "after.png", "sys_before.png", "sys_after.png")]
        W.check(len(zenity_calls(r.work)) == 2, f"the stand-in was asked twice: {zenity_calls(r.work)}")
        for name, data in files.items():
            W.check(r.read(name) == data, f"{name} unchanged after the cancels: {r.read(name)[:200]}")
        whole = (0, 0, 1100, 880)
        W.check(differing_pixels(shots[0], shots[1], whole) == 0, "the dashboard unchanged after the cancel")
        W.check(differing_pixels(shots[2], shots[3], whole) == 0, "the SYSTEM panel unchanged after the cancel")
        with open(r.out_path, errors="replace") as f:
            W.check("rom_loaded" not in f.read(), "no session")
        stop(r)
    finally:
        shutil.rmtree(extra.get("PATH", "/nonexistent"), ignore_errors=True)
        r.done()


def play_tooltip_without_bios(tools, display):
    """No BIOS at all: PLAY is disabled, a click on it starts nothing, and the
    mouse on it opens its tooltip above the button."""
    def prepare(work):
        os.remove(os.path.join(work, "images", "bios.bin"))
        with open(os.path.join(work, "game.toml")) as f:
            toml = f.read()
        with open(os.path.join(work, "game.toml"), "w") as f:
            f.write(toml[:toml.index("[bios]")])

    r = W.Run(tools, display, {"ZUB_SCRIPT": (f"wait:5;click:{NEUTRAL[0]},{NEUTRAL[1]};wait:5;shot:before.png;"
                                              f"click:{PLAY[0]},{PLAY[1]};wait:10;shot:tip.png;wait:100000")},
              prepare=prepare)
    try:
        r.window()
        before = wait_shot(r, "before.png", "the dashboard without a BIOS")
        tip = wait_shot(r, "tip.png", "the mouse on PLAY")
        changed = differing_pixels(before, tip, TOOLTIP_BOX)
        W.check(changed > 10000, f"PLAY's tooltip above the button: {changed} pixels changed")
        with open(r.out_path, errors="replace") as f:
            W.check("rom_loaded" not in f.read(), "the disabled PLAY starts nothing")
        W.check(launcher_window_shown(r) != [], "the launcher stays open")
        stop(r)
    finally:
        r.done()


def remembered_bios_changed(tools, display):
    """bios.cfg names the BIOS, whose file changed since: PLAY opens "BIOS not
    ready to Play" (its title bar in the shot), whose "Select BIOS..." asks the
    picker; nothing starts and bios.cfg stays."""
    extra = {}

    def prepare(work):
        bios = os.path.join(work, "images", "bios.bin")
        with open(bios, "rb") as f:
            data = bytearray(f.read())
        data[0x100] ^= 0xFF
        with open(bios, "wb") as f:
            f.write(data)
        with open(os.path.join(work, "bios.cfg"), "w") as f:
            f.write(bios + "\n")
        extra.update({"PATH": stand_in_zenity(work),
                      "ZUB_SCRIPT": (f"wait:5;click:{NEUTRAL[0]},{NEUTRAL[1]};wait:5;shot:before.png;"
                                     f"click:{PLAY[0]},{PLAY[1]};wait:5;shot:prompt.png;"
                                     f"click:{PROMPT_SELECT_BIOS[0]},{PROMPT_SELECT_BIOS[1]};wait:5;shot:after.png;"
                                     "wait:100000")})

    r = W.Run(tools, display, extra, prepare=prepare)
    try:
        bios_cfg = r.read("bios.cfg")
        r.window()
        before = wait_shot(r, "before.png", "the dashboard")
        prompt = wait_shot(r, "prompt.png", "the prompt")
        wait_shot(r, "after.png", "the prompt's picker")
        title = [colour_pixels(p, PROMPT_TITLE_COLOUR, PROMPT_TITLE) for p in (before, prompt)]
        W.check(title[0] < 100 and title[1] > 5000, f"the prompt's title bar after PLAY only: {title}")
        W.check(len(zenity_calls(r.work)) == 1, f"Select BIOS... asked the picker: {zenity_calls(r.work)}")
        with open(r.out_path, errors="replace") as f:
            W.check("rom_loaded" not in f.read(), "nothing starts with the changed BIOS")
        W.check(r.read("bios.cfg") == bios_cfg, "bios.cfg stays")
        stop(r)
    finally:
        shutil.rmtree(extra.get("PATH", "/nonexistent"), ignore_errors=True)
        r.done()


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    return struct.unpack(">II", head[16:24])


def forced_scale_two(tools, _display):
    """ZUB_FORCE_SCALE=2 on a screen large enough: a 2200x1760 window whose
    clicks are halved: one at (1808, 94) reaches the header's Settings at
    (904, 47) and the SYSTEM panel shows, drawn at twice the size."""
    xvfb, display = W.start_xvfb("2400x1900x24")
    r = None
    try:
        r = W.Run(tools, display, {"ZUB_FORCE_SCALE": "2",
                                   "ZUB_SCRIPT": ("wait:5;shot:dash.png;click:1808,94;wait:5;shot:settings.png;"
                                                  "wait:100000")})
        wid = r.window()
        dash = wait_shot(r, "dash.png", "the scaled dashboard")
        settings = wait_shot(r, "settings.png", "the scaled settings view")
        W.check(r.geometry(wid) == (2200, 1760), f"a 2200x1760 window: {r.geometry(wid)}")
        W.check(png_size(settings) == (2200, 1760), f"the shot has the drawable's size: {png_size(settings)}")
        box = tuple(2 * v for v in SYSTEM_STATUS)
        ok = [colour_pixels(p, THEME_OK, box) for p in (dash, settings)]
        W.check(ok[0] < 10 and ok[1] > 160, f"SYSTEM's verified line after the halved click only: {ok}")
        stop(r)
    finally:
        if r is not None:
            r.done()
        xvfb.kill()
        xvfb.wait()


def main(argv):
    return W.run_cases(argv, (built_in_choice, desktop_choice, skip_on_boot, wrong_bios, play_without_bios,
                              desktop_cancel, play_tooltip_without_bios, remembered_bios_changed, forced_scale_two))


if __name__ == "__main__":
    sys.exit(main(sys.argv))
