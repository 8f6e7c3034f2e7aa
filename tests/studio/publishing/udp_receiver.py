#!/usr/bin/env python3
"""A network receiver for the live-streaming tests: takes the datagrams of
the network client on 127.0.0.1:PORT until none came for IDLE seconds,
rebuilds the frames (a first datagram: row index 0, six zero bytes, the
32-byte sample record, the 112-byte frame descriptor and three rows; then
a 2-byte row index and three rows each) and writes a JSON summary to OUT.

  udp_receiver.py PORT IDLE OUT"""
import json
import socket
import struct
import sys

port, idle, out = int(sys.argv[1]), float(sys.argv[2]), sys.argv[3]
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4 << 20)
s.bind(("127.0.0.1", port))
open(out + ".ready", "w").close()
s.settimeout(30)
datagrams = []
try:
    while True:
        d, _ = s.recvfrom(70000)
        datagrams.append(d)
        s.settimeout(idle)
except socket.timeout:
    pass

summary = {"count": len(datagrams), "sizes": {}, "audio": 0, "audio_bad": 0, "audio_first8": None,
           "audio_format": None, "frames": 0, "complete": 0, "complete_sizes": None, "complete_rows": None,
           "descriptor": None, "record": None, "centre": None}
centres = {}
frames = []
for d in datagrams:
    summary["sizes"][str(len(d))] = summary["sizes"].get(str(len(d)), 0) + 1
    if d[:2] == b"\xff\xff":
        summary["audio"] += 1
        start, end, flags, data, size, word = struct.unpack_from("<qqIIII", d, 8)
        if summary["audio_first8"] is None:
            summary["audio_first8"] = d[:8].hex()
            summary["audio_format"] = list(struct.unpack_from("<IIII", d, 40))
        if len(d) != 56 + size or data != 0 or flags != 0:
            summary["audio_bad"] += 1
        continue
    row = struct.unpack_from("<H", d, 0)[0]
    if row == 0 and len(d) >= 152 and d[2:8] == b"\0" * 6:
        start, end, flags, data, size, word = struct.unpack_from("<qqIIII", d, 8)
        desc = d[40:152]
        w, h, stride = struct.unpack_from("<IIi", desc, 0)
        bpp, dflags, fmt = struct.unpack_from("<HHI", desc, 40)
        period = struct.unpack_from("<I", desc, 88)[0]
        frames.append({"record": [start, end, flags, data, size], "desc": [w, h, stride, bpp, dflags, fmt, period],
                       "rows": {0: d[152:]}, "sizes": [len(d)]})
    elif frames:
        frames[-1]["rows"][row] = d[2:]
        frames[-1]["sizes"].append(len(d))
summary["frames"] = len(frames)
for f in frames:
    w, h, stride = f["desc"][0], f["desc"][1], f["desc"][2]
    picture = b"".join(f["rows"][k] for k in sorted(f["rows"]))
    if len(picture) != h * stride:
        continue
    summary["complete"] += 1
    # The last whole frame's layout.
    summary["complete_sizes"] = f["sizes"]
    summary["complete_rows"] = sorted(f["rows"])[1:]
    summary["descriptor"] = f["desc"]
    summary["record"] = f["record"]
    c = (h // 2) * stride + (w // 2) * 3
    key = tuple(picture[c:c + 3])
    centres[key] = centres.get(key, 0) + 1
# The colour most whole frames show at their centre (B, G, R).
if centres:
    summary["centre"] = list(max(centres, key=centres.get))
json.dump(summary, open(out, "w"))
