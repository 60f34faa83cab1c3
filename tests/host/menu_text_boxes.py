"""The checks on the glyph boxes the window writes for the settings menu
(CORVANTEL_MENU_TEXT_DUMP) against a screenshot of the same window: no two
glyphs overlap, and each glyph box covers drawn text on the screen, so the
boxes are those of the frame shown."""

from collections import namedtuple

Box = namedtuple("Box", "x0 y0 x1 y1 text")

# Smallest area of two boxes' intersection that counts as an overlap:
# glyphs side by side share an edge and nothing more.
MIN_OVERLAP = 0.01
# The brightness step between ink and the fill around a glyph box that
# tells drawn text: the menu's dimmest text on its brightest fill is well
# above it.
MIN_INK_CONTRAST = 40


class DumpError(Exception):
    pass


def parse_dump(text):
    """(width, height, [Box]) of a dump; DumpError when it is not one."""
    lines = text.splitlines()
    if not lines:
        raise DumpError("empty dump")
    head = lines[0].split()
    if len(head) != 7 or head[0] != "display" or head[3] != "glyphs" or head[5] != "texts":
        raise DumpError(f"first line {lines[0]!r}")
    width, height, glyphs, texts = int(head[1]), int(head[2]), int(head[4]), int(head[6])
    boxes = []
    for line in lines[1:]:
        f = line.split()
        if len(f) != 6 or f[0] != "glyph":
            raise DumpError(f"line {line!r}")
        boxes.append(Box(float(f[1]), float(f[2]), float(f[3]), float(f[4]), int(f[5])))
    if len(boxes) != glyphs or len({b.text for b in boxes}) != texts:
        raise DumpError(f"{len(boxes)} glyph lines of {len({b.text for b in boxes})} texts, the head says "
                        f"{glyphs} of {texts}")
    return width, height, boxes


def overlap_area(a, b):
    w = min(a.x1, b.x1) - max(a.x0, b.x0)
    h = min(a.y1, b.y1) - max(a.y0, b.y0)
    return w * h if w > 0 and h > 0 else 0.0


def overlaps(boxes):
    """Every pair of glyph boxes that lie on each other, whatever text they
    belong to, in the order of the first box."""
    found = []
    order = sorted(range(len(boxes)), key=lambda i: boxes[i].x0)
    for n, i in enumerate(order):
        a = boxes[i]
        for j in order[n + 1:]:
            b = boxes[j]
            if b.x0 >= a.x1:
                break
            if overlap_area(a, b) > MIN_OVERLAP:
                found.append((a, b) if i < j else (b, a))
    return sorted(found)


def pixels_of(box):
    """The whole pixels a box covers at least half of, as ranges."""
    return range(int(box.x0 + 0.5), int(box.x1 + 0.5)), range(int(box.y0 + 0.5), int(box.y1 + 0.5))


def brightness(c):
    return (299 * c[0] + 587 * c[1] + 114 * c[2]) // 1000


def ink_contrast(box, rgb, width, height):
    """How far the brightest or darkest pixel inside the box stands from
    the fill around it (the median of the ring of pixels just outside the
    box): a glyph's ink may fill its whole box, as a dash's does."""
    xs, ys = pixels_of(box)
    inside = [brightness(rgb(x, y)) for y in ys for x in xs]
    if not inside:
        return 0
    x0, x1, y0, y1 = xs.start - 1, xs.stop, ys.start - 1, ys.stop
    ring = [(x, y0) for x in range(x0, x1 + 1)] + [(x, y1) for x in range(x0, x1 + 1)] + \
        [(x0, y) for y in range(y0 + 1, y1)] + [(x1, y) for y in range(y0 + 1, y1)]
    around = sorted(brightness(rgb(x, y)) for x, y in ring if 0 <= x < width and 0 <= y < height)
    if not around:
        return 0
    fill = around[len(around) // 2]
    return max(abs(v - fill) for v in inside)


def off_ink(boxes, rgb, width, height):
    """The boxes that do not lie on drawn text of the picture: outside it,
    or over a plain fill."""
    bad = []
    for b in boxes:
        if b.x0 < 0 or b.y0 < 0 or b.x1 > width or b.y1 > height:
            bad.append(b)
        elif ink_contrast(b, rgb, width, height) < MIN_INK_CONTRAST:
            bad.append(b)
    return bad


def describe(b):
    return f"({b.x0:g},{b.y0:g})-({b.x1:g},{b.y1:g}) of text {b.text}"
