#!/usr/bin/python3
# Prints a font's Unicode coverage in the Basic Multilingual Plane as runs
# ("range first count") from its best cmap, then "upem" and the hmtx advance
# of each character given ("advance code units"), read by fontTools.
import sys

from fontTools.ttLib import TTFont

font = TTFont(sys.argv[1])
cmap = font.getBestCmap()
codes = sorted(c for c in cmap if c <= 0xFFFF)
start = prev = None
for c in codes:
    if start is not None and c == prev + 1:
        prev = c
        continue
    if start is not None:
        print("range", start, prev - start + 1)
    start = prev = c
if start is not None:
    print("range", start, prev - start + 1)
print("upem", font["head"].unitsPerEm)
for ch in sys.argv[2] if len(sys.argv) > 2 else "":
    print("advance", ord(ch), font["hmtx"][cmap[ord(ch)]][0])
