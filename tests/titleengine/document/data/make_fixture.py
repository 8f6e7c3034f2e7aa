#!/usr/bin/python3
# Writes a small TrueType fixture face: make_fixture.py OUT KIND FAMILY.
#   latin  code-page bit 0 only, a (3,1) map of 0x20-0xFF (0x5B its own glyph)
#   f020   a symbol face (code-page bit 31), a (3,0) map of 0xF020-0xF0FF
#   f200   a symbol face whose (3,0) map starts at 0xF200 (0xF25B its own glyph)
#   nomap  a (3,1) map in format 12 only: no usable map
# Glyph i is a box 100 + i units wide; every glyph advances by its width + 50.
import sys

from fontTools.fontBuilder import FontBuilder
from fontTools.pens.ttGlyphPen import TTGlyphPen
from fontTools.ttLib.tables._c_m_a_p import cmap_format_4, cmap_format_12

out, kind, family = sys.argv[1], sys.argv[2], sys.argv[3]
if kind == "latin":
    codes, encoding = list(range(0x20, 0x100)), 1
elif kind == "f020":
    codes, encoding = list(range(0xF020, 0xF100)), 0
elif kind == "f200":
    codes, encoding = list(range(0xF200, 0xF300)), 0
else:
    codes, encoding = list(range(0x20, 0x80)), 1

names = [".notdef"] + ["g%04X" % c for c in codes]
glyphs, metrics = {}, {}
for i, name in enumerate(names):
    pen = TTGlyphPen(None)
    width = 100 + i
    pen.moveTo((20, 0))
    pen.lineTo((20, 700))
    pen.lineTo((20 + width, 700))
    pen.lineTo((20 + width, 0))
    pen.closePath()
    glyphs[name] = pen.glyph()
    metrics[name] = (width + 50, 20)

fb = FontBuilder(1000, isTTF=True)
fb.setupGlyphOrder(names)
fb.setupCharacterMap({c: "g%04X" % c for c in codes})
fb.setupGlyf(glyphs)
fb.setupHorizontalMetrics(metrics)
fb.setupHorizontalHeader(ascent=800, descent=-200)
fb.setupNameTable({"familyName": family, "styleName": "Regular"})
bits = (1 << 31) if kind in ("f020", "f200") else 1
fb.setupOS2(sTypoAscender=750, sTypoDescender=-250, usWinAscent=800, usWinDescent=200,
            ulCodePageRange1=bits, ulCodePageRange2=0)
fb.setupPost()

mapping = {c: "g%04X" % c for c in codes}
if kind == "nomap":
    sub = cmap_format_12(12)
    sub.platformID, sub.platEncID, sub.language, sub.cmap = 3, 10, 0, mapping
    fb.font["cmap"].tables = [sub]
else:
    sub = cmap_format_4(4)
    sub.platformID, sub.platEncID, sub.language, sub.cmap = 3, encoding, 0, mapping
    fb.font["cmap"].tables = [sub]
fb.save(out)
