#!/usr/bin/env python3
"""Reference level records of a stereo PCM WAV fed in blocks, read with Python's wave module.

usage: meter_reference.py IN.wav BLOCK GAIN THRESHOLD_A THRESHOLD_B HEIGHT
prints "record START END RMS1 RMS2 HOLD1 HOLD2 LIT1 LIT2" per 1024 frames.
"""
import math
import struct
import sys
import wave

path, block, gain, ta, tb, height = sys.argv[1], int(sys.argv[2]), float(sys.argv[3]), float(sys.argv[4]), float(sys.argv[5]), int(sys.argv[6])
f32 = lambda x: struct.unpack('<f', struct.pack('<f', x))[0]
with wave.open(path, 'rb') as w:
    rate, width, channels = w.getframerate(), w.getsampwidth(), w.getnchannels()
    raw = w.readframes(w.getnframes())
assert channels == 2
fmt = {2: 'h', 4: 'i'}[width]
count = len(raw) // (2 * width)
samples = struct.unpack('<%d%s' % (count * 2, fmt), raw[:count * 2 * width])
g = f32(gain * (256 if width == 2 else 1))
thr = (ta * 7680000.0, tb * 7680000.0)
duration = 10240000000 // rate
hold = rate >> 12

def lit(level):
    db = 20 * math.log10(level * 2.0 ** -23) if level > 0 else -50.0
    return int((db + 50) / 50 * (height - 4) + 0.5)

sums, clips, frames = [0.0, 0.0], [0, 0], 0
for k in range((count + block - 1) // block):
    running = k * block * 10000000 // rate
    for i in range(k * block, min(count, (k + 1) * block)):
        for c in (0, 1):
            v = f32(samples[2 * i + c] * g)
            if v != 0 and (v <= -thr[c] or v >= thr[c]):
                clips[c] += 1
            sums[c] += v * v
        frames += 1
        if frames == 1024:
            r = [f32(math.sqrt(s / 1024)) for s in sums]
            print('record %d %d %.4f %.4f %d %d %d %d' % (running, running + duration, r[0], r[1],
                  hold if clips[0] else 0, hold if clips[1] else 0, lit(r[0]), lit(r[1])))
            running += duration
            sums, clips, frames = [0.0, 0.0], [0, 0], 0
