#!/usr/bin/env python3
"""The window mode's frame dump: CORVANTEL_FRAMEDUMP_DIR, _START and _COUNT
write each window frame from the start as "f_%06llu.png" and end the
session after the count. Each picture equals the --dump-png of a headless
run stopped at the same frame (decoded here with zlib, not the program's
own reader). A folder that is a file, a link at a picture's name, a count of
0 and a negative start each get one line and no crash.

usage: window_frame_dump_run.py PROGRAM FIXTURE_DIR
Exits 77 (skipped) when Xvfb or xdotool is missing.
"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from window_input_run import SKIP, Failure, Xvfb  # noqa: E402
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from run_support import FAILURES, sha1, check, private_program  # noqa: E402

PROGRAM = FIXTURES = None
CART = "window_picture.gba"  # a picture that changes every frame
DEADLINE = 120


def pixels(path):
    """(width, height, raw scanlines) of a PNG file."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError(f"{path}: no PNG signature")
    at, idat, size = 8, b"", None
    while at < len(data):
        (length,) = struct.unpack(">I", data[at:at + 4])
        kind = data[at + 4:at + 8]
        body = data[at + 8:at + 8 + length]
        if zlib.crc32(kind + body) != struct.unpack(">I", data[at + 8 + length:at + 12 + length])[0]:
            raise ValueError(f"{path}: chunk {kind} CRC")
        if kind == b"IHDR":
            size = struct.unpack(">II", body[:8])
        elif kind == b"IDAT":
            idat += body
        at += 12 + length
    return size[0], size[1], zlib.decompress(idat)


def env_for(work, xvfb=None, extra=None):
    env = {k: v for k, v in (xvfb.env() if xvfb else os.environ).items() if not k.startswith(("CORVANTEL_", "QUENLO_"))}
    env.update({"QUENLO_RTC_EPOCH": "1000000000", "SDL_AUDIODRIVER": "dummy", "CORVANTEL_DIAGNOSTICS": "0",
                "XDG_CACHE_HOME": os.path.join(work, "cache"), "XDG_STATE_HOME": os.path.join(work, "state")})
    if not xvfb:
        env["SDL_VIDEODRIVER"] = "dummy"
    env.update(extra or {})
    return env


def args_for(work):
    bios = os.path.join(FIXTURES, "test_bios.bin")
    rom = os.path.join(FIXTURES, CART)
    return [PROGRAM, "--no-launcher", "--bios", bios, "--bios-sha1", sha1(bios), "--rom", rom, "--rom-sha1",
            sha1(rom), "--save", os.path.join(work, "game.sav")]


def window_run(work, xvfb, dump, frames=None):
    extra = {f"CORVANTEL_FRAMEDUMP_{k}": v for k, v in dump.items()}
    limit = ["--frames", str(frames)] if frames else []
    p = subprocess.run(args_for(work) + ["--window", "--uncapped"] + limit, cwd=work, env=env_for(work, xvfb, extra),
                       stdin=subprocess.DEVNULL, capture_output=True, timeout=DEADLINE)
    return p.returncode, (p.stdout + p.stderr).decode("utf-8", "replace")


def dumps_equal_headless_pictures(work, xvfb):
    folder = os.path.join(work, "frames")
    os.makedirs(folder)
    # A link planted at a picture's name is replaced, never written through.
    victim = os.path.join(work, "victim")
    with open(victim, "w") as f:
        f.write("someone's file")
    os.symlink(victim, os.path.join(folder, "f_000004.png"))
    code, out = window_run(work, xvfb, {"DIR": folder, "START": "3", "COUNT": "3"})
    check(code == 0, f"the dumping window session ends by itself ({code}): {out[-600:]}")
    check("[corvantel:runtime] present-in-place ON (frame-boundary resume misses eliminated structurally; "
          "CORVANTEL_PRESENT_IN_PLACE=0 to disable)\n" in out, f"the window says present-in-place is on: {out[-600:]}")
    names = sorted(os.listdir(folder))
    check(names == ["f_000003.png", "f_000004.png", "f_000005.png"], f"three frames from frame 3: {names}")
    with open(victim) as f:
        check(f.read() == "someone's file", "the file a planted link names is untouched")
    seen = set()
    for frame in (3, 4, 5):
        picture = os.path.join(work, f"headless_{frame}.png")
        p = subprocess.run(args_for(work) + ["--no-window", "--frames", str(frame), "--dump-png", picture], cwd=work,
                           env=env_for(work), stdin=subprocess.DEVNULL, capture_output=True, timeout=DEADLINE)
        check(p.returncode == 0, f"headless run to frame {frame}: {p.stderr[-300:]}")
        dumped = os.path.join(folder, f"f_{frame:06d}.png")
        if not check(os.path.isfile(dumped) and not os.path.islink(dumped), f"frame {frame} dumped as a file"):
            continue
        width, height, raw = pixels(dumped)
        check((width, height) == (240, 160), f"frame {frame}: 240x160, got {width}x{height}")
        check((width, height, raw) == pixels(picture), f"frame {frame}: the window's picture is the headless one")
        seen.add(raw)
    check(len(seen) == 3, "the three frames differ (the cartridge draws a new picture each frame)")


def bad_settings_get_one_line(work, xvfb):
    a_file = os.path.join(work, "a_file")
    with open(a_file, "w") as f:
        f.write("not a folder")
    cases = (
        ("a folder that is a file", {"DIR": a_file, "COUNT": "2"},
         f"[corvantel:runtime] failed to write {a_file}/f_000000.png\n"),
        ("a folder that does not exist", {"DIR": os.path.join(work, "nowhere"), "COUNT": "2"},
         f"[corvantel:runtime] failed to write {work}/nowhere/f_000000.png\n"),
        ("a count of 0", {"DIR": work, "COUNT": "0"},
         "[corvantel:runtime] ignoring CORVANTEL_FRAMEDUMP_DIR: CORVANTEL_FRAMEDUMP_COUNT='0' asks for no frames\n"),
        ("a negative start", {"DIR": work, "START": "-5", "COUNT": "2"},
         "[corvantel:runtime] ignoring CORVANTEL_FRAMEDUMP_DIR: CORVANTEL_FRAMEDUMP_START='-5' is below 0\n"),
    )
    for what, dump, line in cases:
        code, out = window_run(work, xvfb, dump, frames=8)
        check(code == 0, f"{what}: the session runs to its frame limit ({code}): {out[-600:]}")
        check(out.count(line) == 1, f"{what}: one line {line!r}: {out[-600:]}")
        check(not [n for n in os.listdir(work) if n.endswith(".png")], f"{what}: no picture written")
        check(not os.path.exists(os.path.join(work, "nowhere")), f"{what}: no folder made")
    with open(a_file) as f:
        check(f.read() == "not a folder", "the file named as the folder is untouched")


def main(argv):
    global PROGRAM, FIXTURES
    PROGRAM, FIXTURES = (os.path.abspath(a) for a in argv[1:3])
    PROGRAM = private_program(PROGRAM)
    if not shutil.which("Xvfb") or not shutil.which("xdotool"):
        print("Xvfb or xdotool missing")
        return SKIP
    try:
        xvfb = Xvfb()
    except Failure as e:
        print(e)
        return SKIP
    try:
        for case in (dumps_equal_headless_pictures, bad_settings_get_one_line):
            work = tempfile.mkdtemp(prefix="quenlo_framedump_")
            try:
                case(work, xvfb)
            finally:
                shutil.rmtree(work, ignore_errors=True)
    finally:
        xvfb.close()
    print(f"{len(FAILURES)} failures")
    return 1 if FAILURES else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
