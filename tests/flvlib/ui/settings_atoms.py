#!/usr/bin/env python3
"""Reads an FLV settings record from its base64 atom-container form (the
published QT atom container layout) and prints one "FIELD VALUE" line per
field it holds, with the encoder's field names, then one line per cue point:
'cue INDEX TIME TYPE "NAME" PNAME=PVALUE...'."""
import base64
import struct
import sys

NAMES = {
    ("vide", "envi"): "encodeVideo", ("vide", "KEY "): "keyFrameInterval", ("vide", "RATE"): "videoBitrate",
    ("vide", "WIDT"): "width", ("vide", "HITE"): "height", ("vide", "CODC"): "videoCodec",
    ("vide", "LOCK"): "lockAspect", ("vide", "ALPH"): "encodeAlpha", ("vide", "PRCT"): "sizeInPercent",
    ("time", "FPS "): "frameRate", ("soun", "enso"): "encodeAudio", ("soun", "SRAT"): "audioBitrate",
    ("soun", "MONO"): "mono", ("CROP", "TOP "): "cropTop", ("CROP", "LEFT"): "cropLeft",
    ("CROP", "BOTM"): "cropBottom", ("CROP", "RGHT"): "cropRight", ("TRIM", "IN  "): "inPoint",
    ("TRIM", "OUT "): "outPoint",
}


def atom(data, pos, end):
    size, kind, ident, _, count, _ = struct.unpack(">I4sIHHI", data[pos:pos + 20])
    if size < 20 or pos + size > end:
        raise ValueError("atom outside its parent")
    children = []
    at = pos + 20
    for _ in range(count):
        child = atom(data, at, pos + size)
        children.append(child)
        at += child[3]
    payload = data[pos + 20:pos + size] if count == 0 else b""
    return kind.decode("latin-1"), children, payload, size


def main():
    data = base64.b64decode(sys.argv[1])
    if len(data) < 32 or data[:12] != bytes(12):
        raise SystemExit("not an atom container")
    kind, children, _, _ = atom(data, 12, len(data))
    if kind != "sean":
        raise SystemExit("root is " + kind)
    cues = []
    for parent, grand, _, _ in children:
        if parent == "CUE ":
            cue = {"params": []}
            for child, _, payload, _ in grand:
                text = payload.rstrip(b"\0").decode("utf-8", "replace")
                if child == "TIME":
                    cue["time"] = int.from_bytes(payload, "big")
                elif child == "TYPE":
                    cue["type"] = int.from_bytes(payload, "big")
                elif child == "NAME":
                    cue["name"] = text
                elif child == "PNAM":
                    cue["params"].append([text, ""])
                elif child == "PVAL":
                    cue["params"][-1][1] = text
            cues.append(cue)
            continue
        for child, _, payload, _ in grand:
            name = NAMES.get((parent, child))
            if name:
                print(name, int.from_bytes(payload, "big"))
    for i, cue in enumerate(cues):
        params = "".join(" %s=%s" % (n, v) for n, v in cue["params"])
        print('cue %d %d %d "%s"%s' % (i, cue["time"], cue["type"], cue["name"], params))


main()
