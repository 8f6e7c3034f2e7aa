"""Reads Google Benchmark JSON on stdin; prints each case with ours/peer ratio.

A case is named "<case>/ours" or "<case>/peer", optionally followed by more
parts ("Decode720x480/ours/real_time", "BlockRead/peer/4096"); the pair is
the case with those parts. With repetitions, the medians are compared.
"""
import json
import sys

data = json.load(sys.stdin)
runs = [b for b in data.get("benchmarks", []) if b.get("run_type") != "aggregate"]
medians = [b for b in data.get("benchmarks", []) if b.get("run_type") == "aggregate" and b.get("aggregate_name") == "median"]
rows = medians if medians else runs


def split(name):
    parts = name.split("/")
    for i, p in enumerate(parts):
        if p in ("ours", "peer"):
            return "/".join(parts[:i] + parts[i + 1:]), p
    return name, "ours"


times = {}
order = []
for b in rows:
    name = b.get("run_name", b["name"]) if medians else b["name"]
    case, who = split(name)
    if case not in times:
        times[case] = {}
        order.append(case)
    times[case][who] = (b["real_time"], b["time_unit"], b.get("bytes_per_second"), b.get("items_per_second"))

for case in order:
    t = times[case]
    ours = t.get("ours")
    peer = t.get("peer")
    line = f"  {case:50s}"
    scale = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}
    if ours:
        line += f" ours {ours[0]:12.3f} {ours[1]}"
        if ours[2]:
            line += f" ({ours[2] / 1e6:.1f} MB/s)"
    if peer:
        line += f"  peer {peer[0]:12.3f} {peer[1]}"
    if ours and peer and ours[0] > 0:
        ratio = peer[0] * scale.get(peer[1], 1.0) / (ours[0] * scale.get(ours[1], 1.0))
        line += f"  peer/ours {ratio:.2f}x"
    print(line)
