#!/usr/bin/python3
# Facts of font files as fontTools reads them. For each file:
#   file PATH name NAME bits B upem U typo T winascent A windescent D
# (name ID 1 of the Windows platform, OS/2 ulCodePageRange1, the vertical
# metrics); with --map after the files, every code of the file's last (3,1)
# or (3,0) format 4 subtable as "map CODE GLYPH ADVANCE" (hmtx advance).
import sys

from fontTools.ttLib import TTFont, TTLibError

args = sys.argv[1:]
want_map = "--map" in args
files = [a for a in args if a != "--map"]
for path in files:
    try:
        font = TTFont(path, lazy=True)
    except (TTLibError, OSError, AssertionError):
        print("skip", path)
        continue
    if "name" not in font or ("glyf" not in font and "CFF " not in font):
        print("skip", path)
        continue
    name = None
    for rec in font["name"].names:
        if rec.nameID == 1 and rec.platformID == 3 and rec.platEncID in (0, 1):
            text = rec.toUnicode()
            if name is None or rec.langID == 0x409:
                name = text
    os2 = font["OS/2"] if "OS/2" in font else None
    bits = os2.ulCodePageRange1 if os2 is not None and os2.version >= 1 else 0
    typo = os2.sTypoAscender if os2 is not None else font["hhea"].ascent
    wina = os2.usWinAscent if os2 is not None else font["hhea"].ascent
    wind = os2.usWinDescent if os2 is not None else -font["hhea"].descent
    print("file", path, "name", name, "bits", bits, "upem", font["head"].unitsPerEm, "typo", typo,
          "winascent", wina, "windescent", wind)
    if want_map:
        chosen = None
        for table in font["cmap"].tables:
            if table.platformID == 3 and table.platEncID in (0, 1):
                chosen = table
        if chosen is not None and chosen.format == 4:
            hmtx = font["hmtx"]
            for code, glyph in sorted(chosen.cmap.items()):
                print("map", code, font.getGlyphID(glyph), hmtx[glyph][0])
