"""How "Low Band" treats the evaluation's real bass lines (FluidSynth renders of
BASS_LINES and WIDE_LINES with GM programs 32-39, see material.py).

For each note of each line, with the gain held at the full depth, it compares
the output with the input in two bands of the note's spectrum: below 1.5 times
the note's fundamental (what the low band should duck by the depth) and above
(the harmonics it should keep). The plug-in's split is modelled exactly: the
output is g x + (1 - g) high(x), high a Butterworth high-pass of the given
order, its crossover fixed or a multiple of the note's fundamental.

    /usr/bin/python3 tools/evaluate/lowband.py [DEPTH_DB]     (default 24)

Prints the median and the 5 %..95 % range of each band's change per design.
"""

import os
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import material as M  # noqa: E402
from scipy import signal
fs = M.RATE
work = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "out", "lowband-material")
def notes_of(line):
    spb = 60.0 / line["bpm"]
    bar = 4 * spb
    out = []
    b = 0
    while b * bar < M.RM_SECONDS:
        for (start, length, note) in line["bars"][b % len(line["bars"])]:
            t0 = b * bar + start * spb
            out.append((t0, t0 + length * spb, note))
        b += 1
    return out
def hp(x, fc, order):
    sos = signal.butter(order, fc, 'highpass', fs=fs, output='sos')
    return signal.sosfilt(sos, x)
def bands(seg, f0):
    w = np.hanning(len(seg)); X = np.abs(np.fft.rfft(seg * w))**2
    f = np.fft.rfftfreq(len(seg), 1/fs)
    return X[f < 1.5*f0].sum(), X[f >= 1.5*f0].sum()
depth = float(sys.argv[1]) if len(sys.argv) > 1 else 24.0
g = 10**(-depth/20)
# The plug-in's choice is ("follow", 2.5, 6); the others are what it was chosen against.
designs = [("fixed", 100, 4), ("fixed", 120, 4), ("fixed", 150, 4), ("fixed", 120, 6), ("fixed", 150, 6),
           ("follow", 2.0, 4), ("follow", 2.0, 6), ("follow", 2.5, 6), ("follow", 3.0, 6), ("follow", 2.0, 8)]

res = {d: ([], []) for d in designs}
for line in M.BASS_LINES + M.WIDE_LINES:
    for prog in M.BASS_PROGRAMS:
        x = M.load_bass(line, prog, work)
        ns = notes_of(line)
        for d in designs:
            kind, v, order = d
            if kind == "fixed":
                y = g * x + (1 - g) * hp(x, v, order)
            else:
                # the crossover follows each note (switched at its start), as the engine's focus would
                y = np.zeros_like(x)
                for (t0, t1, note) in ns:
                    a, b = int(t0*fs), min(int(t1*fs), len(x))
                    if a >= len(x): break
                    f0 = 440 * 2**((note - 69)/12)
                    # run the filter over the whole signal with this note's crossover, keep the note's stretch
                    yy = g * x + (1 - g) * hp(x, min(v * f0, 400.0), order)
                    y[a:b] = yy[a:b]
            for (t0, t1, note) in ns:
                a, b = int((t0 + 0.05)*fs), int((t1 - 0.02)*fs)
                if b > len(x) or b - a < 2048: continue
                f0 = 440 * 2**((note - 69)/12)
                li, hi = bands(x[a:b], f0); lo_, ho = bands(y[a:b], f0)
                if li <= 0 or hi <= 0: continue
                res[d][0].append(10*np.log10(lo_/li)); res[d][1].append(10*np.log10(ho/hi))
print("depth %.0f dB: level change below 1.5 f0 (target -%.0f) and above it (target 0), median [5%%..95%%]" % (depth, depth))
for d in designs:
    lo, hi = np.array(res[d][0]), np.array(res[d][1])
    print("%-7s %5.1f order %d   low %6.1f [%6.1f .. %6.1f]   upper %6.2f [%6.2f .. %6.2f]   n=%d" % (
        d[0], d[1], d[2], np.median(lo), np.percentile(lo, 95), np.percentile(lo, 5),
        np.median(hi), np.percentile(hi, 5), np.percentile(hi, 95), len(lo)))
