#!/usr/bin/env python3
"""The controller card's pad picture in the real program under Xvfb: the
program is hard-linked into a fresh folder holding assets/img/pad_gba.tga
(written here byte by byte) and the debug script's shot of the dashboard is
read back with zlib. A 24-bit picture is drawn with its top-left colour keyed
away, a 32-bit one as it is, and a broken one leaves the card without a
picture while the launcher runs on.

usage: launcher_pictures_run.py RUN_SCRIPT PROGRAM FIXTURE_DIR CLOSE_SCRIPT
Exits 77 (skipped) when Xvfb or xdotool is missing.
"""
import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import launcher_window_run as lw  # noqa: E402

KEY = (201, 99, 3)
MARK = (250, 20, 200)
W, H = 120, 78  # the card's picture box: drawn at scale 1
MARK_W, MARK_H = 60, 40


def tga(bits):
    """A picture of the key colour with a MARK block in its middle."""
    pixels = []
    for y in range(H - 1, -1, -1):  # stored bottom row first
        for x in range(W):
            inside = (W - MARK_W) // 2 <= x < (W + MARK_W) // 2 and (H - MARK_H) // 2 <= y < (H + MARK_H) // 2
            r, g, b = MARK if inside else KEY
            pixels.append(bytes((b, g, r, 255) if bits == 32 else (b, g, r)))
    header = struct.pack("<BBBHHBHHHHBB", 0, 0, 2, 0, 0, 0, 0, 0, W, H, bits, 8 if bits == 32 else 0)
    return header + b"".join(pixels)


def png_pixels(data):
    """The RGB triples of the shot."""
    rows, step = lw.png_rows(data, "the shot")
    return [tuple(row[x:x + 3]) for row in rows for x in range(0, len(row), step)]


def near(colour, want, tolerance=6):
    return all(abs(a - b) <= tolerance for a, b in zip(colour, want))


def dashboard(tools, display, picture):
    """The shot's pixels of the marked and of the key colour."""
    def prepare(work):
        exe = os.path.join(work, "OrrivaneQuenlo")
        os.remove(exe)
        # A hard link, not a symbolic one: the program looks for its
        # assets beside the path it was started from.
        os.link(tools["program"], exe)
        img = os.path.join(work, "assets", "img")
        os.makedirs(img)
        if picture is not None:
            with open(os.path.join(img, "pad_gba.tga"), "wb") as f:
                f.write(picture)
    r = lw.Run(tools, display, {"ZUB_SCRIPT": "wait:3;shot:d.png;quit"}, prepare=prepare)
    try:
        code = r.wait(120)
        lw.check(code == 0, f"the script ends with 0, got {code}: {r.stderr()[-600:]}")
        pixels = png_pixels(r.read("d.png"))
        return sum(near(p, MARK) for p in pixels), sum(near(p, KEY) for p in pixels)
    finally:
        r.done()


def keyed_without_alpha(tools, display):
    marked, key = dashboard(tools, display, tga(24))
    lw.check(marked >= MARK_W * MARK_H * 3 // 4, f"the picture's middle shows: {marked} pixels")
    lw.check(key < 50, f"the keyed background is gone: {key} pixels left")


def as_is_with_alpha(tools, display):
    marked, key = dashboard(tools, display, tga(32))
    lw.check(marked >= MARK_W * MARK_H * 3 // 4, f"the picture's middle shows: {marked} pixels")
    lw.check(key >= (W * H - MARK_W * MARK_H) * 3 // 4, f"the opaque background stays: {key} pixels")


def broken_or_missing(tools, display):
    for name, picture in (("broken", b"not a picture, only words"), ("missing", None)):
        marked, key = dashboard(tools, display, picture)
        lw.check(marked == 0 and key < 50, f"{name}: no picture in the card ({marked}, {key})")


def main(argv):
    return lw.run_cases(argv, (keyed_without_alpha, as_is_with_alpha, broken_or_missing))


if __name__ == "__main__":
    sys.exit(main(sys.argv))
