#!/usr/bin/env python3
"""The launcher's file choice in the real program under Xvfb, without a
desktop dialog program on PATH (no zenity, no kdialog): the built-in browser,
driven by the debug script's click:, text: and key:Return, selects the
cartridge and, from Settings > System > Browse, the BIOS; PLAY (xdotool)
closes the launcher and the session's start lines show both SHA-1s;
a stand-in zenity on PATH gives the desktop route instead;
config.ini holds the 21 [Launcher] keys (Python's configparser), rom.cfg and
bios.cfg the chosen paths, and the next start shows both again.

usage: launcher_pick_run.py RUN_SCRIPT PROGRAM FIXTURE_DIR CLOSE_SCRIPT
"""
import configparser
import os
import shutil
import signal
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import launcher_window_run as W  # noqa: E402

# Window coordinates of the 1100x880 dashboard and settings view.
BUILTIN_BUTTON = (224, 564)  # "Browse For ROM (built-in)"
DESKTOP_BROWSE = (224, 583)  # "Browse For ROM" when a dialog program is there
SYSTEM_BROWSE = (1006, 452)  # SYSTEM's "Browse"
PLAY = (970, 818)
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


def restart(run, extra):
    """The program again in the same folder, as the user starts it the next time."""
    env = {k: v for k, v in os.environ.items()
           if not k.startswith(("CORVANTEL_", "QUENLO_", "SDL_", "ZUB_", "PSX_"))}
    env.update({"QUENLO_BUILD_DIR": run.work, "QUENLO_NO_BUILD": "1", "SDL_AUDIODRIVER": "dummy",
                "CORVANTEL_DIAGNOSTICS": "0", "DISPLAY": run.display})
    env.update(extra)
    with open(run.out_path, "w") as out, open(run.err_path, "w") as err:
        run.proc = subprocess.Popen([run.tools["run"]], cwd=run.work, env=env, stdin=subprocess.DEVNULL,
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


def main(argv):
    tools = {"run": os.path.abspath(argv[1]), "program": os.path.abspath(argv[2]),
             "fixtures": os.path.abspath(argv[3]), "close": os.path.abspath(argv[4])}
    for t in ("Xvfb", "xdotool"):
        if not shutil.which(t):
            print(f"SKIP: {t} missing")
            return 0
    xvfb, display = W.start_xvfb()
    failures = 0
    try:
        for case in (built_in_choice, desktop_choice):
            try:
                case(tools, display)
                print(f"ok {case.__name__}")
            except W.Failure as e:
                failures += 1
                print(f"FAIL {case.__name__}: {e}")
    finally:
        xvfb.kill()
        xvfb.wait()
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
