#!/usr/bin/python3
"""Writes tests/render/fonts/kep-test-marks.ttf, the font that kep-pdf's
fallback test ranks first: a monospaced font whose U+2713 is a glyph that
draws nothing, and whose U+2003 (EM SPACE) is drawn as a box.  A font that
maps a character to an empty glyph must give way to the next font that
draws it, and a space must stay blank whatever a font draws for it.

Needs python3-fonttools; the font is kept in the repository, so the tests
don't.
"""
import os

from fontTools.fontBuilder import FontBuilder
from fontTools.pens.ttGlyphPen import TTGlyphPen


def glyph(contours):
    pen = TTGlyphPen(None)
    for points in contours:
        pen.moveTo(points[0])
        for p in points[1:]:
            pen.lineTo(p)
        pen.closePath()
    return pen.glyph()


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = os.path.join(here, "..", "render", "fonts", "kep-test-marks.ttf")
    fb = FontBuilder(1000, isTTF=True)
    fb.setupGlyphOrder([".notdef", "empty", "box"])
    fb.setupCharacterMap({0x2713: "empty", 0x2003: "box"})
    fb.setupGlyf({
        ".notdef": glyph([]),
        "empty": glyph([]),
        "box": glyph([[(100, 0), (100, 700), (500, 700), (500, 0)]]),
    })
    fb.setupHorizontalMetrics({name: (600, 0) for name in (".notdef", "empty", "box")})
    fb.setupHorizontalHeader(ascent=800, descent=-200)
    fb.setupNameTable({"familyName": "Kep Test Marks", "styleName": "Regular"})
    fb.setupOS2(sTypoAscender=800, sTypoDescender=-200, usWinAscent=800, usWinDescent=200)
    fb.setupPost(isFixedPitch=1)
    fb.save(out)


if __name__ == "__main__":
    main()
