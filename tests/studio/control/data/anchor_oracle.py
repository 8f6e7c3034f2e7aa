#!/usr/bin/env python3
"""Anchors of a live performance, computed independently of the program.

usage: anchor_oracle.py SPEED LOOKAHEAD OFFSET...
Prints one line per offset: the show time (100 ns) at which the action is
due, truncated toward zero as the director converts script offsets:
step = floor((21 - speed) * 1.5 + 14) ms per unit (at least 1),
anchor = trunc(step * float32(offset - lookahead) * 10000).
"""
import math
import struct
import sys


def f32(x):
    return struct.unpack("f", struct.pack("f", x))[0]


def main():
    speed = int(sys.argv[1])
    look_ahead = int(sys.argv[2])
    step = max(1, math.floor((21 - speed) * 1.5 + 14))
    for text in sys.argv[3:]:
        unit = f32(f32(float(text)) - f32(float(look_ahead)))
        print(int(step * unit * 10000))


if __name__ == "__main__":
    main()
