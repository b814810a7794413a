#!/usr/bin/env python3
"""Compares two WAV files sample by sample (the Linux and the Windows render of
the same input): how many samples are bit-identical, the largest difference in
dBFS and where it is. Exits 1 when the largest difference is above the limit
(default -120 dBFS), or when the files differ in rate, channels or length.

    compare-audio.py LABEL A.wav B.wav [--limit-db -120] [--exact]

--exact requires every sample to be bit-identical."""

import math
import struct
import sys


def read_wav(path):
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        raise SystemExit(f"{path}: not a WAV file")
    pos, fmt, samples = 12, None, None
    while pos + 8 <= len(data):
        cid, size = data[pos:pos + 4], struct.unpack_from("<I", data, pos + 4)[0]
        body = data[pos + 8:pos + 8 + size]
        if cid == b"fmt ":
            tag, channels, rate = struct.unpack_from("<HHI", body, 0)
            bits = struct.unpack_from("<H", body, 14)[0]
            if tag == 0xFFFE:
                tag = struct.unpack_from("<H", body, 24)[0]
            fmt = (tag, channels, rate, bits)
        elif cid == b"data":
            samples = body
        pos += 8 + size + (size & 1)
    if fmt is None or samples is None:
        raise SystemExit(f"{path}: no fmt or data chunk")
    tag, channels, rate, bits = fmt
    if tag == 3 and bits == 32:
        raw = struct.unpack("<%di" % (len(samples) // 4), samples)
        values = struct.unpack("<%df" % (len(samples) // 4), samples)
    elif tag == 1 and bits in (16, 32):
        code, scale = ("h", 32768.0) if bits == 16 else ("i", 2147483648.0)
        raw = struct.unpack("<%d%s" % (len(samples) // (bits // 8), code), samples)
        values = [v / scale for v in raw]
    else:
        raise SystemExit(f"{path}: format {tag} with {bits} bits is not read here")
    return rate, channels, raw, values


def main():
    args = sys.argv[1:]
    exact = "--exact" in args
    args = [a for a in args if a != "--exact"]
    limit = -120.0
    if "--limit-db" in args:
        i = args.index("--limit-db")
        limit = float(args[i + 1])
        del args[i:i + 2]
    label, a_path, b_path = args
    ra, ca, raw_a, a = read_wav(a_path)
    rb, cb, raw_b, b = read_wav(b_path)
    if (ra, ca, len(a)) != (rb, cb, len(b)):
        print(f"{label}: FAILED: {ra} Hz x{ca} x{len(a)} against {rb} Hz x{cb} x{len(b)}")
        return 1
    different, worst, at = 0, 0.0, -1
    for i, (x, y, rx, ry) in enumerate(zip(a, b, raw_a, raw_b)):
        if rx != ry:
            different += 1
            d = abs(x - y)
            if d > worst:
                worst, at = d, i
    frames = len(a) // ca
    if different == 0:
        print(f"{label}: bit-identical ({frames} frames x {ca} ch)")
        return 0
    db = 20.0 * math.log10(worst) if worst > 0 else -math.inf
    peak = max(abs(v) for v in a)
    print(f"{label}: {different} of {len(a)} samples differ ({100.0 * different / len(a):.3f} %); "
          f"largest difference {db:.1f} dBFS at frame {at // ca} ch {at % ca} "
          f"(peak of the signal {20.0 * math.log10(peak) if peak > 0 else -math.inf:.1f} dBFS)")
    if exact:
        print(f"{label}: FAILED: must be bit-identical")
        return 1
    if db > limit:
        print(f"{label}: FAILED: above the {limit:.0f} dBFS limit")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
