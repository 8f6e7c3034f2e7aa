"""Reads Google Benchmark JSON on stdin; prints each case with ours/peer ratio."""
import json
import sys

data = json.load(sys.stdin)
times = {}
order = []
for b in data.get("benchmarks", []):
    if b.get("run_type") == "aggregate":
        continue
    name = b["name"]
    case, _, who = name.rpartition("/")
    if who not in ("ours", "peer"):
        case, who = name, "ours"
    if case not in times:
        times[case] = {}
        order.append(case)
    times[case][who] = (b["real_time"], b["time_unit"], b.get("bytes_per_second"), b.get("items_per_second"))

for case in order:
    t = times[case]
    ours = t.get("ours")
    peer = t.get("peer")
    line = f"  {case:50s}"
    if ours:
        line += f" ours {ours[0]:12.1f} {ours[1]}"
        if ours[2]:
            line += f" ({ours[2] / 1e6:.1f} MB/s)"
    if peer:
        line += f"  peer {peer[0]:12.1f} {peer[1]}"
    if ours and peer and ours[0] > 0:
        line += f"  peer/ours {peer[0] / ours[0]:.2f}x"
    print(line)
