#!/usr/bin/env python3
"""The settings menu's texts on the real window under Xvfb at window scales
1 to 4: the window writes the glyph boxes of the menu frame it shows, read
from ImGui's draw lists (CORVANTEL_MENU_TEXT_DUMP); for the open menu, each
section entered and rows selected in it, no two glyphs overlap and every
glyph box lies on drawn text of a screenshot of the window (xwd). On the
same picture, boxes moved onto another text or onto a plain fill must be
found, so the checks are shown to see what they look for.

usage: window_menu_text_run.py PROGRAM FIXTURE_DIR [SHOTS_DIR]
SHOTS_DIR, when given, gets a PNG of every checked frame.
Exits 77 (skipped) when Xvfb, xdotool or xwd is missing.
"""
import os
import struct
import sys
import tempfile
import time
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from menu_text_boxes import Box, DumpError, describe, off_ink, overlaps, parse_dump  # noqa: E402
from window_input_run import SKIP, Failure, Session, Xvfb, missing_tool, run_checks, window_size  # noqa: E402

SECTIONS_TRIED = 8  # more than the menu has: Down stops at the last
ROWS_TRIED = 8


def write_png(path, width, height, rgb):
    rows = b"".join(b"\0" + bytes(v for x in range(width) for v in rgb(x, y)) for y in range(height))
    chunk = lambda kind, data: (struct.pack(">I", len(data)) + kind + data +
                                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
                chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def press(s, key):
    # Down and up in one call of xdotool.
    s.xdo("keydown", key, "keyup", key)


class MenuView:
    """The dump and the screenshot of one settled menu frame."""

    def __init__(self, session, dump_path):
        self.s = session
        self.path = dump_path
        self.last = None

    def read(self):
        try:
            with open(self.path) as f:
                return f.read()
        except FileNotFoundError:
            return None

    def settled(self, changed_from=None, seconds=30):
        """(text, width, height, boxes, picture) once the dump and the window
        stay the same over two looks a frame apart. A key that changes what
        the menu shows is waited for first, for a while (a key at the end of
        a list changes nothing)."""
        if changed_from is not None:
            until = time.time() + 1
            while self.read() == changed_from and time.time() < until:
                time.sleep(0.02)
        deadline = time.time() + seconds
        while True:
            text, shot = self.read(), self.s.screenshot()
            time.sleep(0.05)
            if text is not None and text == self.read() and shot == self.s.screenshot():
                try:
                    width, height, boxes = parse_dump(text)
                except DumpError as e:
                    raise Failure(f"the menu's text dump: {e}")
                return text, width, height, boxes, self.s.picture()
            if time.time() > deadline or self.s.proc.poll() is not None:
                raise Failure(f"no settled menu frame in {seconds} s (dump {'present' if text else 'missing'})")


def faults(width, height, boxes, picture):
    """What is wrong with one settled frame: (kind, text) or None. Only
    boxes off the drawn text may come of a screenshot a frame late."""
    pw, ph, rgb = picture
    if (width, height) != (pw, ph):
        return "size", f"the dump is of a {width}x{height} display, the window is {pw}x{ph}"
    if len(boxes) < 20:
        return "count", f"{len(boxes)} glyphs in the dump"
    pairs = overlaps(boxes)
    if pairs:
        a, b = pairs[0]
        return "overlap", f"{len(pairs)} overlapping glyphs, first {describe(a)} and {describe(b)}"
    bad = off_ink(boxes, rgb, pw, ph)
    if bad:
        return "ink", f"{len(bad)} of {len(boxes)} glyph boxes not on drawn text, first {describe(bad[0])}"
    return None


class Checker:
    """Each settled menu frame checked, until the screenshot shows the
    frame the dump was written for (a deadline, on a loaded machine)."""

    def __init__(self, view, scale, shots):
        self.view, self.scale, self.shots = view, scale, shots
        self.frames = 0
        self.text = None

    def look(self, what, seconds=15):
        changed_from = self.text
        deadline = time.time() + seconds
        while True:
            text, width, height, boxes, picture = self.view.settled(changed_from)
            changed_from = None
            fault = faults(width, height, boxes, picture)
            if fault is None or fault[0] != "ink" or time.time() > deadline:
                break
            time.sleep(0.1)
        if self.shots:
            pw, ph, rgb = picture
            write_png(os.path.join(self.shots, f"menu_scale{self.scale}_{self.frames:02d}.png"), pw, ph, rgb)
        if fault is not None:
            raise Failure(f"{what}: {fault[1]}")
        self.frames += 1
        moved = text != self.text
        self.text = text
        return moved, boxes, picture


def check_teeth(boxes, picture):
    """The checks find a text moved onto another and boxes moved onto a
    plain part of the same picture."""
    pw, ph, rgb = picture
    texts = sorted({b.text for b in boxes})
    first = [b for b in boxes if b.text == texts[0]]
    other = next(b for b in boxes if b.text != texts[0] and b.y0 > first[0].y1)
    dx, dy = other.x0 - first[0].x0 + 3, other.y0 - first[0].y0 + 2
    crowded = [b for b in boxes if b.text != texts[0]] + [
        Box(b.x0 + dx, b.y0 + dy, b.x1 + dx, b.y1 + dy, b.text) for b in first]
    if not overlaps(crowded):
        raise Failure("a text moved onto another was not found overlapping")
    # The window's top left corner is the dimmed game, never text.
    plain = [Box(1 + i % 3, 1, 5 + i % 3, 9, 1) for i in range(3)]
    if len(off_ink(boxes[:5] + plain, rgb, pw, ph)) != 3:
        raise Failure("glyph boxes over a plain fill were not found off the text")
    beyond = [Box(pw - 2, ph - 4, pw + 5, ph + 9, 1)]
    if off_ink(beyond, rgb, pw, ph) != beyond:
        raise Failure("a glyph box outside the window was not found")


def check_scale(xvfb, program, fixtures, work, scale, shots):
    dump = os.path.join(work, "menu_text.txt")
    s = Session(xvfb, program, fixtures, work, extra=["--scale", str(scale)],
                extra_env={"CORVANTEL_MENU_TEXT_DUMP": dump})
    try:
        want = (240 * scale, 160 * scale)
        if window_size(s) != want:
            raise Failure(f"the window is {window_size(s)}, want {want}")
        check = Checker(MenuView(s, dump), scale, shots)
        # The pointer away from the window: a row under it would take the
        # selection from the keys.
        s.xdo("mousemove", "--sync", "1279", "1023")
        press(s, "Escape")
        _, boxes, picture = check.look("sections")
        check_teeth(boxes, picture)
        for section in range(SECTIONS_TRIED):
            if section:
                press(s, "Down")
                if not check.look(f"section {section} selected")[0]:
                    break  # the last section
            press(s, "Return")
            check.look(f"section {section}")
            for row in range(ROWS_TRIED):
                press(s, "Down")
                if not check.look(f"section {section} row {row + 1}")[0]:
                    break
            press(s, "Escape")
            check.look(f"section {section} left")
        press(s, "Escape")
        s.quit()
    finally:
        s.close()
    return f"{check.frames} frames checked"


def main(argv):
    program, fixtures = os.path.abspath(argv[1]), os.path.abspath(argv[2])
    shots = os.path.abspath(argv[3]) if len(argv) > 3 else None
    if shots:
        os.makedirs(shots, exist_ok=True)
    if missing_tool("Xvfb", "xdotool", "xwd"):
        return SKIP
    xvfb = Xvfb()
    root = tempfile.mkdtemp(prefix="quenlo_window_menu_text_")
    checks = [(f"menu texts at scale {n}", lambda w, n=n: check_scale(xvfb, program, fixtures, w, n, shots))
              for n in (1, 2, 3, 4)]
    return run_checks(xvfb, root, checks)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
