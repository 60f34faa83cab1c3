#!/usr/bin/env python3
"""The real program started as a user starts it (./scripts/run.sh without
arguments) beside a config.ini whose [Launcher] section says skip_launcher
= 1, scale = 2 and aspect_index = 1, with the test images named in
game.toml: the game window opens at twice the 288-pixel view (576 x 320),
shown in a screenshot under Xvfb. Without Xvfb, xdotool or xwd it runs on
SDL's dummy driver and checks the window the program reports.

usage: launcher_program_run.py RUN_SCRIPT PROGRAM FIXTURE_DIR
"""
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from run_support import sha1  # noqa: E402


sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from launcher_window_run import Failure, start_xvfb as start_server, wait_for  # noqa: E402


def start_xvfb():
    if not all(shutil.which(t) for t in ("Xvfb", "xdotool", "xwd")):
        return None, None
    try:
        return start_server("1280x1024x24")
    except Failure:
        return None, None


def window_size(display, window):
    p = subprocess.run(["xwd", "-silent", "-id", window], env=dict(os.environ, DISPLAY=display), capture_output=True)
    if p.returncode != 0:
        raise Failure(f"xwd failed: {p.stderr[-300:]}")
    word = lambda i: int.from_bytes(p.stdout[4 * i:4 * i + 4], "big")
    return word(4), word(5)


def run(run_script, program, fixtures):
    work = tempfile.mkdtemp(prefix="quenlo-launcher-")
    xvfb, display = start_xvfb()
    proc = None
    try:
        os.symlink(program, os.path.join(work, "OrrivaneQuenlo"))
        os.mkdir(os.path.join(work, "images"))
        rom = os.path.join(work, "images", "game.gba")
        bios = os.path.join(work, "images", "bios.bin")
        shutil.copy2(os.path.join(fixtures, "session_key_probe.gba"), rom)
        shutil.copy2(os.path.join(fixtures, "test_bios.bin"), bios)
        with open(os.path.join(work, "game.toml"), "w") as f:
            f.write(f'[rom]\npath = "images/game.gba"\nsha1 = "{sha1(rom)}"\n'
                    f'[bios]\npath = "images/bios.bin"\nsha1 = "{sha1(bios)}"\n')
        config = "; kept\n[Audio]\nenhanced = 0\n[Launcher]\nskip_launcher = 1\nscale = 2\naspect_index = 1\n"
        with open(os.path.join(work, "config.ini"), "w") as f:
            f.write(config)
        env = {k: v for k, v in os.environ.items() if not k.startswith(("CORVANTEL_", "QUENLO_", "SDL_"))}
        env.update({"QUENLO_BUILD_DIR": work, "QUENLO_NO_BUILD": "1", "SDL_AUDIODRIVER": "dummy",
                    "CORVANTEL_DIAGNOSTICS": "0"})
        if display:
            env.update({"DISPLAY": display, "SDL_VIDEODRIVER": "x11"})
        else:
            env["SDL_VIDEODRIVER"] = "dummy"
        err_path = os.path.join(work, "err.txt")
        with open(os.path.join(work, "out.txt"), "w") as out, open(err_path, "w") as err:
            proc = subprocess.Popen([run_script], cwd=work, env=env, stdin=subprocess.DEVNULL, stdout=out, stderr=err)

        def stderr():
            with open(err_path, errors="replace") as f:
                return f.read()

        line = wait_for(lambda: re.search(r"presentation drawable=\S+ output=\S+ window=(\d+)x(\d+) .* "
                                          r"logical=(\d+)x(\d+)", stderr()),
                        60, "the first presented frame", proc, lambda: stderr()[-2000:])
        window, logical = (int(line.group(1)), int(line.group(2))), (int(line.group(3)), int(line.group(4)))
        if logical != (288, 160):
            raise Failure(f"picture is {logical}, expected 288x160")
        if window != (576, 320):
            raise Failure(f"window is {window}, expected 576x320 (scale 2)")
        if display:
            ids = wait_for(lambda: subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(proc.pid)],
                                                  env=dict(os.environ, DISPLAY=display), capture_output=True,
                                                  text=True).stdout.split(),
                           30, "the game window", proc, lambda: stderr()[-2000:])
            size = window_size(display, ids[0])
            if size != (576, 320):
                raise Failure(f"screenshot is {size[0]}x{size[1]}, expected 576x320")
            print(f"screenshot {size[0]}x{size[1]}")
        if "[corvantel:launcher]" in stderr():
            raise Failure(f"launcher said something: {stderr()[-1500:]}")
        proc.send_signal(signal.SIGTERM)
        proc.wait(timeout=60)
        with open(os.path.join(work, "config.ini")) as f:
            if f.read() != config:
                raise Failure("the direct run changed config.ini")
        print("skip_launcher run: window 576x320, picture 288x160")
    finally:
        if proc is not None and proc.poll() is None:
            proc.kill()
            proc.wait()
        if xvfb is not None:
            xvfb.kill()
            xvfb.wait()
        shutil.rmtree(work, ignore_errors=True)


def main():
    try:
        run(*sys.argv[1:4])
    except Failure as e:
        print(f"FAIL: {e}")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
