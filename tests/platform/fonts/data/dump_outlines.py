#!/usr/bin/python3
# Prints the outlines of a font's glyphs as the font file holds them, read by
# fontTools: "upem", "avg" (OS/2 average width), then per character a "glyph"
# line (code, advance, bounds) followed by TrueType contours ("contour", then
# "p x y on") or CFF pen segments ("move", "line", "cubic", "close").
import sys

from fontTools.pens.boundsPen import BoundsPen
from fontTools.pens.recordingPen import RecordingPen
from fontTools.ttLib import TTFont

font = TTFont(sys.argv[1])
cmap = font.getBestCmap()
print("upem", font["head"].unitsPerEm)
print("avg", font["OS/2"].xAvgCharWidth)
glyphs = font.getGlyphSet()
for ch in sys.argv[2]:
    name = cmap[ord(ch)]
    advance = font["hmtx"][name][0]
    if "glyf" in font:
        glyf = font["glyf"]
        coords, ends, flags = glyf[name].getCoordinates(glyf)
        if len(coords):
            xs = [c[0] for c in coords]
            ys = [c[1] for c in coords]
            bounds = (min(xs), min(ys), max(xs), max(ys))
        else:
            bounds = (0, 0, 0, 0)
        print("glyph", ord(ch), advance, *bounds)
        start = 0
        for end in ends:
            print("contour")
            for i in range(start, end + 1):
                print("p", coords[i][0], coords[i][1], flags[i] & 1)
            start = end + 1
    else:
        bp = BoundsPen(glyphs)
        glyphs[name].draw(bp)
        bounds = bp.bounds or (0, 0, 0, 0)
        print("glyph", ord(ch), advance, *bounds)
        rp = RecordingPen()
        glyphs[name].draw(rp)
        for op, args in rp.value:
            flat = [v for pt in args for v in pt]
            print({"moveTo": "move", "lineTo": "line", "curveTo": "cubic", "closePath": "close",
                   "endPath": "close", "qCurveTo": "qcurve"}[op], *flat)
