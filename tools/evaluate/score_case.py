#!/usr/bin/python3
"""Scores a render of a case that make_case.py made:

    tools/evaluate/score_case.py DIR RENDERED.wav [--min-db X]

RENDERED.wav is DIR/bass.wav through the plug-in with the latency trimmed
(lumo-render's default). Prints the low-band kick + bass energy change after
each kick, output against input (the evaluation's figure, figures.py), and the
best static correction's. With --min-db, exits 1 when the change is below X
(e.g. --min-db -0.5: not weaker than bypass by more than 0.5 dB).
"""

import argparse
import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import numpy as np           # noqa: E402
from scipy.io import wavfile  # noqa: E402

import figures as F          # noqa: E402


def read(path):
    rate, x = wavfile.read(path)
    if rate != F.RATE:
        sys.exit("score_case: %s is at %d Hz, not %d" % (path, rate, F.RATE))
    x = x.astype(np.float64)
    return x.mean(axis=1) if x.ndim == 2 else x


def main():
    p = argparse.ArgumentParser()
    p.add_argument("dir")
    p.add_argument("rendered")
    p.add_argument("--min-db", type=float)
    p.add_argument("--focus", type=float, default=55.0, help="focus for the static best (the tracked note)")
    a = p.parse_args()
    case = json.load(open(os.path.join(a.dir, "case.json")))
    kick, bass, out = read(os.path.join(a.dir, "kick.wav")), read(os.path.join(a.dir, "bass.wav")), read(a.rendered)
    if len(out) != len(bass):
        sys.exit("score_case: %s has %d frames, the bass %d (trim the latency)" % (a.rendered, len(out), len(bass)))
    kl, bl, ol = F.low_band(kick), F.low_band(bass), F.low_band(out)
    idx = F.window_indices(case["onsets"], len(kl))
    change = F.change_db(F.sum_energy(kl, ol, idx), F.sum_energy(kl, bl, idx))
    best = F.best_static(kl, bl, case["onsets"], a.focus)
    print("score_case: change %+.2f dB (static best %+.2f dB at %+.2f ms, %.0f deg)" % (change, best[0], best[1], best[2]))
    if a.min_db is not None and change < a.min_db:
        print("score_case: weaker than %+.2f dB" % a.min_db)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
