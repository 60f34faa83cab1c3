#!/usr/bin/env python3
"""The checks the real-window menu run makes on the window's glyph boxes,
on boxes and pictures made here: overlapping glyphs are found whatever
text they belong to, glyphs side by side are not; a box over a plain fill
or outside the window is found off the text, one over ink (a dash's ink
fills its box) is not; a dump that contradicts its own head is refused."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from menu_text_boxes import Box, DumpError, off_ink, overlaps, parse_dump  # noqa: E402

FILL = (12, 11, 23)
INK = (230, 228, 240)


def picture(width, height, inked, ink=INK):
    """rgb(x, y) of a plain fill with the pixels of `inked` (x0, y0, x1, y1)
    rectangles in ink."""
    def rgb(x, y):
        assert 0 <= x < width and 0 <= y < height, (x, y)
        for x0, y0, x1, y1 in inked:
            if x0 <= x < x1 and y0 <= y < y1:
                return ink
        return FILL
    return rgb


class OverlapTest(unittest.TestCase):
    def test_pairs(self):
        a = Box(10, 10, 17, 23, 1)
        cases = [
            ("the next glyph of a line", Box(17, 10, 24, 23, 1), False),
            ("the line below", Box(10, 23, 17, 36, 2), False),
            ("one pixel over the right edge", Box(16, 10, 23, 23, 2), True),
            ("a glyph of the same text on top", Box(12, 12, 19, 25, 1), True),
            ("inside it", Box(12, 12, 14, 14, 3), True),
            ("a corner a hair over", Box(16.95, 22.95, 24, 36, 2), False),
            ("a corner one pixel over", Box(16, 22, 24, 36, 2), True),
            ("far away", Box(100, 100, 107, 113, 2), False),
        ]
        for what, b, overlapping in cases:
            with self.subTest(what):
                self.assertEqual(bool(overlaps([a, b])), overlapping)
                self.assertEqual(bool(overlaps([b, a])), overlapping)

    def test_a_value_moved_onto_its_label_is_found_among_many(self):
        # A row of 7-pixel cells, "Window scale", and its value "3" three
        # and a half cells in: the fault the menu once had at its default scale.
        label = [Box(20 + 7 * i, 40, 27 + 7 * i, 53, 1) for i in range(12)]
        others = [Box(20 + 7 * i, 60, 27 + 7 * i, 73, 2) for i in range(20)]
        value = Box(44, 41, 51, 54, 3)
        self.assertEqual(overlaps(label + others), [])
        found = overlaps(label + others + [value])
        self.assertEqual(found, [(label[3], value), (label[4], value)])


class InkTest(unittest.TestCase):
    def test_boxes_against_the_picture(self):
        rgb = picture(100, 50, [(10, 10, 15, 20), (30, 12, 35, 13), (60, 10, 66, 20)])
        cases = [
            ("a glyph's ink and its fill", Box(9, 9, 16, 21, 1), True),
            ("a dash whose ink fills its box", Box(30, 12, 35, 13, 1), True),
            ("plain fill", Box(40, 10, 47, 23, 1), False),
            ("past the right side", Box(95, 10, 102, 23, 1), False),
            ("above the top", Box(10, -3, 15, 10, 1), False),
        ]
        for what, box, on_ink in cases:
            with self.subTest(what):
                self.assertEqual(off_ink([box], rgb, 100, 50), [] if on_ink else [box])

    def test_faint_ink_is_not_text(self):
        faint = tuple(v + 25 for v in FILL)
        rgb = picture(40, 40, [(10, 10, 15, 20)], ink=faint)
        box = Box(9, 9, 16, 21, 1)
        self.assertEqual(off_ink([box], rgb, 40, 40), [box])


class DumpTest(unittest.TestCase):
    GOOD = "display 240 160 glyphs 2 texts 1\nglyph 1.00 2.00 8.00 15.00 1\nglyph 8.00 2.00 15.00 15.00 1\n"

    def test_reads_a_dump(self):
        self.assertEqual(parse_dump(self.GOOD), (240, 160, [Box(1, 2, 8, 15, 1), Box(8, 2, 15, 15, 1)]))

    def test_refuses_what_is_not_one(self):
        cases = [
            ("empty", ""),
            ("a head of another file", "size 240 160\n"),
            ("fewer glyphs than the head says", self.GOOD.replace("glyphs 2", "glyphs 3")),
            ("more texts than there are", self.GOOD.replace("texts 1", "texts 2")),
            ("a cut line", self.GOOD + "glyph 1.00 2.00\n"),
        ]
        for what, text in cases:
            with self.subTest(what):
                with self.assertRaises(DumpError):
                    parse_dump(text)


if __name__ == "__main__":
    unittest.main()
