#!/usr/bin/python3
"""Writes the fonts of kep-pdf's fallback test, in tests/render/fonts/:

- kep-test-marks.ttf: a monospaced font whose U+2713 and U+2605 are glyphs
  that draw nothing, and whose U+2003 (EM SPACE) is drawn as a box.  A font
  that maps a character to an empty glyph must give way to the next font
  that draws it, and a space must stay blank whatever a font draws for it.
- kep-test-check.ttf: U+2713 drawn as a box and U+2605 as a triangle, and
  nothing else.  The other two fonts have every character it has, so a
  ranking that drops the fonts which add no character to those before them
  drops it when either of them is ranked first.
- kep-test-colour.ttf: U+2713 and U+2605 as colour glyphs (COLR), which
  the fallback must pass over.

Needs python3-fonttools; the fonts are kept in the repository, so the
tests don't.
"""
import os

from fontTools.fontBuilder import FontBuilder
from fontTools.pens.ttGlyphPen import TTGlyphPen

CHECK_MARK, BLACK_STAR, EM_SPACE = 0x2713, 0x2605, 0x2003
BOX = [[(100, 0), (100, 700), (500, 700), (500, 0)]]
TRIANGLE = [[(100, 0), (300, 700), (500, 0)]]


def glyph(contours):
    pen = TTGlyphPen(None)
    for points in contours:
        pen.moveTo(points[0])
        for p in points[1:]:
            pen.lineTo(p)
        pen.closePath()
    return pen.glyph()


def build(path, family, glyphs, cmap, colour=False):
    fb = FontBuilder(1000, isTTF=True)
    names = [".notdef"] + sorted(glyphs)
    fb.setupGlyphOrder(names)
    fb.setupCharacterMap(cmap)
    fb.setupGlyf({".notdef": glyph([]), **{n: glyph(c) for n, c in glyphs.items()}})
    fb.setupHorizontalMetrics({name: (600, 0) for name in names})
    fb.setupHorizontalHeader(ascent=800, descent=-200)
    fb.setupNameTable({"familyName": family, "styleName": "Regular",
                       "psName": family.replace(" ", "")})
    fb.setupOS2(sTypoAscender=800, sTypoDescender=-200, usWinAscent=800, usWinDescent=200)
    fb.setupPost(isFixedPitch=1)
    fb.updateHead(created=0, modified=0)  # the same bytes each time it is run
    if colour:
        fb.setupCPAL([[(0.8, 0.1, 0.1, 1.0)]])
        fb.setupCOLR({n: [(n, 0)] for n in glyphs})
    fb.save(path)


def main():
    here = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "render", "fonts")
    build(os.path.join(here, "kep-test-marks.ttf"), "Kep Test Marks",
          {"empty": [], "box": BOX}, {CHECK_MARK: "empty", BLACK_STAR: "empty", EM_SPACE: "box"})
    build(os.path.join(here, "kep-test-check.ttf"), "Kep Test Check",
          {"box": BOX, "triangle": TRIANGLE}, {CHECK_MARK: "box", BLACK_STAR: "triangle"})
    build(os.path.join(here, "kep-test-colour.ttf"), "Kep Test Colour",
          {"box": BOX, "triangle": TRIANGLE}, {CHECK_MARK: "box", BLACK_STAR: "triangle"}, colour=True)


if __name__ == "__main__":
    main()
