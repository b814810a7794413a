#!/usr/bin/python3
"""Lumo Vell's evaluation of Auto Phase Correction: a report, not a test.

Run it through scripts/evaluate. It builds two sets of material, renders every
case through the built VST3 bundle with "follow" on and ducking off (depth 0 dB,
everything else at its default) in each Follow Mode (Hold, Beat, Note), and
prints per mode the figures below with their targets beside them. It writes
out/evaluate/evaluation.json (every case, every figure) and evaluation.png.

Known answer (material.py): 48 cases, 3 frequencies x flat/swept kick x
pure/harmonic bass x late 1, 2, 3, 5 ms. The truth is shift -late ms, rotation
0 degrees. A case is right when the correction in force at the end is within
0.25 ms and 5 degrees of the truth, and it counts towards the target when that
correction was in force by the 4th kick and stayed so. Only the plug-in's
internals say which correction is in force, so each case is also rendered with
`lumo-render --in-process` (the same code, offline and deterministic: each
block waits for the analysis it posted), whose report carries the correction
and a timeline of its changes; the evaluation checks that this render's audio
matches the bundle's.

Real material (material.py): 192 mixes, 8 Hydrogen kits x GM bass programs
32-39 x bass 0, 3, 7 ms late. Figure (figures.py): the low-band (< 150 Hz)
energy of kick + bass in the 100 ms after each kick from the 3rd on, output
against input, in dB. Reference: the best single static shift and rotation on
a grid. Per mode: median change, worst change, share of mixes weaker than the
input (bypass) by more than 0.5 dB, and, over the mixes where the static best
reaches at least 1 dB, the median of (mode change / best change) and the median
change there. Lines whose notes change are marked, to compare Note with Hold on
them. Each mix is also rendered in process once (Hold) for the plug-in's own
count of the kicks it tracked, printed against the kicks placed.

Targets: known answer >= 95 % right within 4 kicks, in every mode; real
material, in every mode: at most 1 % of mixes weaker by more than 0.5 dB, a
ratio of at least 0.8, and on the changing lines Note at least as good as Hold
(median change).
"""

import argparse
import json
import os
import subprocess
import sys
import time
from concurrent.futures import ProcessPoolExecutor

import numpy as np
from scipy.io import wavfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import figures as F      # noqa: E402
import kicks as K        # noqa: E402
import material as M     # noqa: E402

MODES = ("Hold", "Beat", "Note")
SHIFT_TOLERANCE_MS = 0.25
ROTATION_TOLERANCE_DEG = 5.0
KICKS_ALLOWED = 4
TARGETS = dict(knownAnswerShare=0.95, weakerShareMax=0.01, weakerByDb=0.5, ratioMin=0.8, bestAtLeastDb=1.0)
SETTINGS = ["--set", "depth=0", "--set", "follow=1"]   # depth 0 dB: no ducking at all


def read_wav(path):
    rate, x = wavfile.read(path)
    x = x.astype(np.float64)
    return x.mean(axis=1) if x.ndim == 2 else x


# ---------------------------------------------------------------------------
# Work items, each run in a worker process

def make_ka(args):
    case, d = args
    kick, bass, onsets = M.ka_signals(case)
    M.write_wav(os.path.join(d, "kick.wav"), kick)
    M.write_wav(os.path.join(d, "bass.wav"), bass)
    return case["name"], onsets


def make_bass_line(args):
    line_name, program, cache = args
    M.render_bass(M.line_by_name(line_name), program, cache)


def make_rm(args):
    case, d, cache = args
    kick, bass, onsets = M.rm_signals(case, cache)
    M.write_wav(os.path.join(d, "kick.wav"), kick)
    M.write_wav(os.path.join(d, "bass.wav"), bass)
    return case["name"], onsets


def render(args):
    tool, d, mode, in_process = args
    tag = ("inproc_" if in_process else "") + mode
    out, report = os.path.join(d, "out_%s.wav" % tag), os.path.join(d, "report_%s.json" % tag)
    command = [tool] + (["--in-process"] if in_process else []) + [
        "--bass", os.path.join(d, "bass.wav"), "--kick", os.path.join(d, "kick.wav"),
        "--out", out, "--report", report] + SETTINGS + ["--set", "followMode=" + mode]
    r = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if r.returncode != 0:
        return (d, tag, "lumo-render failed (%d): %s" % (r.returncode, r.stdout.strip()[-400:]))
    return (d, tag, None)


def case_input(d, onsets):
    """A case's kick and bass, their low bands, the windows after its kicks and
    the summed energy there before any processing."""
    kick, bass = read_wav(os.path.join(d, "kick.wav")), read_wav(os.path.join(d, "bass.wav"))
    kl, bl = F.low_band(kick), F.low_band(bass)
    idx = F.window_indices(onsets, len(kl))
    return kick, bass, kl, bl, idx, F.sum_energy(kl, bl, idx)


def analyse_ka(args):
    case, d, onsets = args
    kick, bass, kl, bl, idx, e_in = case_input(d, onsets)
    truth = -case["lateMs"]

    # The stick itself: where correlation and summed energy peak over shift
    # (whole samples, no rotation) against the truth.
    lags = np.arange(int(-8e-3 * F.RATE), int(4e-3 * F.RATE) + 1)
    kk, cross, power = F.lag_sums(kl, bl, onsets, lags)
    shifts = lags * 1e3 / F.RATE
    energy = kk + 2 * cross + power
    corr = cross / np.sqrt(np.maximum(power * kk, 1e-30))
    k = kl[idx]
    truth_rows = F.shifted(bl, idx, [truth])[0]
    result = dict(case, truthShiftMs=truth, truthRotationDeg=0.0,
                  energyPeakOffsetMs=float(shifts[np.argmax(energy)] - truth),
                  correlationPeakOffsetMs=float(shifts[np.argmax(corr)] - truth),
                  truthChangeDb=F.change_db(float(np.dot(k + truth_rows, k + truth_rows)), e_in),
                  modes={})
    best = F.best_static(kl, bl, onsets, case["frequency"])
    result["bestStatic"] = dict(changeDb=best[0], shiftMs=best[1], rotationDeg=best[2])

    for mode in MODES:
        rep = json.load(open(os.path.join(d, "report_inproc_%s.json" % mode)))
        a = rep["analysis"]
        corr_in_force = a["correction"]
        auto = bool(a["autoApplied"])

        def right(entry):
            return (entry["autoApplied"] and abs(entry["shiftMs"] - truth) <= SHIFT_TOLERANCE_MS
                    and entry["rotationDeg"] <= ROTATION_TOLERANCE_DEG)

        final = dict(autoApplied=auto, shiftMs=corr_in_force["shiftMs"], rotationDeg=corr_in_force["rotationDeg"],
                     focusHz=corr_in_force["focusHz"], invert=corr_in_force["invert"])
        ok_end = auto and not final["invert"] and right(final)
        # When did the right correction arrive and stay? The first timeline
        # entry after the last wrong one.
        arrived = None
        if ok_end:
            timeline = a["timeline"]
            last_wrong = max([i for i, e in enumerate(timeline) if not right(e)], default=-1)
            if last_wrong + 1 < len(timeline):
                arrived = timeline[last_wrong + 1]["afterKick"]
        out_b = read_wav(os.path.join(d, "out_%s.wav" % mode))
        out_p = read_wav(os.path.join(d, "out_inproc_%s.wav" % mode))
        ol = F.low_band(out_b)
        result["modes"][mode] = dict(
            final=final, rightAtEnd=bool(ok_end), arrivedAfterKick=arrived,
            right=bool(ok_end and arrived is not None and arrived <= KICKS_ALLOWED),
            shiftErrorMs=(final["shiftMs"] - truth) if auto else None,
            rotationErrorDeg=final["rotationDeg"] if auto else None,
            changes=len(a["timeline"]), kicksTracked=a["kicksTracked"], measurementValid=a["measurementValid"],
            bassFundamentalHz=a["bassFundamentalHz"],
            changeDb=F.change_db(F.sum_energy(kl, ol, idx), e_in),
            bundleVsInProcess=float(np.max(np.abs(out_b - out_p))) if len(out_b) == len(out_p) else float("inf"))
    return result


def check_fast_search(args):
    """The static best's fast search against the plain one, on one case."""
    d, onsets, focus = args
    kl, bl = F.low_band(read_wav(os.path.join(d, "kick.wav"))), F.low_band(read_wav(os.path.join(d, "bass.wav")))
    fast, plain = F.best_static(kl, bl, onsets, focus), F.best_static_by_gather(kl, bl, onsets, focus)
    windows, = F.window_energies(kl, bl, onsets, focus, (F.BEAT_WINDOW_S,))
    windows_plain = F.window_energies_by_gather(kl, bl, onsets, focus, F.BEAT_WINDOW_S)
    return bool(abs(fast[0] - plain[0]) < 1e-9 and fast[1:] == plain[1:]
                and np.max(np.abs(windows - windows_plain)) <= 1e-9 * np.max(np.abs(windows_plain)))


def analyse_rm(args):
    case, d, onsets = args
    kick, bass, kl, bl, idx, e_in = case_input(d, onsets)
    inproc = json.load(open(os.path.join(d, "report_inproc_Hold.json")))["analysis"]
    result = dict(case, kicksPlaced=len(onsets), kicksTracked=inproc["kicksTracked"],
                  kicksCounted=len(F.counted_onsets(onsets, len(kl))),
                  correlationIn=F.correlation(kl, bl, onsets), modes={})
    focus = None
    for mode in MODES:
        rep = json.load(open(os.path.join(d, "report_%s.json" % mode)))
        hz = rep["analysis"]["bassFundamentalHz"]
        ol = F.low_band(read_wav(os.path.join(d, "out_%s.wav" % mode)))
        result["modes"][mode] = dict(changeDb=F.change_db(F.sum_energy(kl, ol, idx), e_in),
                                     correlationOut=F.correlation(kl, ol, onsets), bassFundamentalHz=hz)
        if focus is None and hz:
            focus = hz
    focus = focus or 55.0
    best = F.best_static(kl, bl, onsets, focus)
    result["bestStatic"] = dict(changeDb=best[0], shiftMs=best[1], rotationDeg=best[2], focusHz=focus)
    # Only where the ratio is taken.
    if best[0] >= TARGETS["bestAtLeastDb"]:
        result["beatRuleDb"] = F.beat_rule(kl, bl, onsets, focus)
    return result


# ---------------------------------------------------------------------------
# Kicks: is every kick heard once? (kicks.py has the material and the figures)

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
KICK_STATE = os.path.join(ROOT, "tests", "fixtures", "state-1.1.0.bin")
# As the 1.1.0 fixture plays: its drawn envelope, 12 dB deep, threshold -30 dB.
KICK_SETTINGS = ["--state-in", KICK_STATE, "--set", "depth=12", "--set", "threshold=-30"]
KICK_TARGETS = dict(exactlyOneShareMin=0.99, missedPlusExtraShareMax=0.01, within2msShareMin=0.99,
                    bleedFalseShareMax=0.01, restartShareMin=0.99)


def make_kick_take(args):
    take, d = args
    kick, starts, bleed_hits = K.signals(take)
    n = len(kick)
    # A steady bass under it: a 55 Hz tone with two harmonics.
    t = np.arange(n) / M.RATE
    bass = 0.25 * (np.sin(2 * np.pi * 55 * t) + 0.3 * np.sin(2 * np.pi * 110 * t) + 0.15 * np.sin(2 * np.pi * 165 * t))
    M.write_wav(os.path.join(d, "kick.wav"), kick)
    M.write_wav(os.path.join(d, "bass.wav"), bass)
    return take["name"], dict(starts=starts, bleedHits=bleed_hits, hitPeaks=K.hit_peaks(kick, starts), length=n)


def render_kick_take(args):
    tool, d = args
    command = [tool, "--in-process", "--bass", os.path.join(d, "bass.wav"), "--kick", os.path.join(d, "kick.wav"),
               "--report", os.path.join(d, "report.json")] + KICK_SETTINGS
    r = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if r.returncode != 0:
        return (d, "kicks", "lumo-render failed (%d): %s" % (r.returncode, r.stdout.strip()[-400:]))
    return (d, "kicks", None)


def analyse_kick_take(args):
    take, d, placed = args
    a = json.load(open(os.path.join(d, "report.json")))["analysis"]
    onsets = [int(round(k["timeS"] * M.RATE)) for k in a["kicks"]]
    restarts = [int(round(t * M.RATE)) for t in a["envelopeRestarts"]]
    return K.score(take, placed["starts"], onsets, placed["length"], restarts=restarts,
                   hit_peaks=placed["hitPeaks"], bleed_hits=placed["bleedHits"])


def kick_verdicts(s):
    v = {"exactlyOne": s["all"]["exactlyOneShare"] >= KICK_TARGETS["exactlyOneShareMin"],
         "missedPlusExtra": s["all"]["missedPlusExtraShare"] <= KICK_TARGETS["missedPlusExtraShareMax"],
         "within2ms": s["all"]["within2msShare"] >= KICK_TARGETS["within2msShareMin"],
         "restarts": s["all"].get("restartShare", 0.0) >= KICK_TARGETS["restartShareMin"]}
    if "bleed-20dB" in s:
        v["bleed"] = s["bleed-20dB"]["falseOnsetShare"] <= KICK_TARGETS["bleedFalseShareMax"]
    return v


def print_kick_table(s, v, results):
    def mark(key):
        return "pass" if v.get(key) else "FAIL"

    lines = ["Kicks (every kit's kick at 0 to -36 dBFS, 500 to 75 ms apart, a long 808, syncopated sixteenths"
             " at 90-170 BPM; bleed beats; dynamics, reported apart)",
             "  %-12s %6s %6s %12s %7s %7s %10s %12s %12s %10s" % (
                 "material", "takes", "hits", "exactly one", "missed", "extra", "m+e", "within 2 ms", "median |dt|",
                 "restarts")]
    for key in ("spacing", "pattern", "all", "dynamics"):
        b = s.get(key, {})
        if not b.get("takes"):
            continue
        lines.append("  %-12s %6d %6d %12s %7d %7d %10s %12s %9.2f ms %10s%s" % (
            key, b["takes"], b["hits"], pct(b["exactlyOneShare"]), b["missed"], b["extra"],
            pct(b["missedPlusExtraShare"]), pct(b["within2msShare"]), b["medianTimeErrorMs"] or 0.0,
            pct(b["restartShare"]) if "restartShare" in b else "-",
            "  (accents, ghost notes, a crescendo; not in all)" if key == "dynamics" else ""))
    lines.append("  targets: exactly one >= 99 %%: %s; missed + extra <= 1 %%: %s; within 2 ms >= 99 %%: %s;"
                 " envelope restarts >= 99 %% of hits 6 dB over the threshold: %s" % (
                     mark("exactlyOne"), mark("missedPlusExtra"), mark("within2ms"), mark("restarts")))
    for key in ("bleed-20dB", "bleed-12dB"):
        if key in s:
            b = s[key]
            lines.append("  %s: false onsets %d on %d bleed hits (%s)%s; kicks missed %d of %d" % (
                key, b["extra"], b["bleedHits"], pct(b["falseOnsetShare"]).strip(),
                " target <= 1 %%: %s" % mark("bleed") if key == "bleed-20dB" else "", b["missed"], b["hits"]))
    # Where it goes wrong, per source and spacing.
    worst = {}
    for r in results:
        if r["kind"] == "spacing":
            key = (r["kit"], r["name"].rsplit("_", 1)[1])
            w = worst.setdefault(key, [0, 0])
            w[0] += r["hits"] - r["exactlyOne"] + r["extra"]
            w[1] += r["hits"]
    bad = sorted(((e / h, k) for k, (e, h) in worst.items() if e), reverse=True)[:8]
    if bad:
        lines.append("  hardest (missed, extra and doubled onsets per hit): " + ", ".join(
            "%s at %s %.2f" % (k[0], k[1], x) for x, k in bad))
    print("\n".join(lines))
    return lines


def plot_kicks(path, results):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    fig, axes = plt.subplots(1, 2, figsize=(13, 4.5))
    kits = sorted({r["kit"] for r in results if r["kind"] == "spacing"})
    spacings = [int(x * 1000) for x in K.SPACINGS_S]
    grid = np.zeros((len(kits), len(spacings)))
    for r in results:
        if r["kind"] == "spacing":
            j = spacings.index(int(round(float(r["name"].rsplit("_", 1)[1][:-2]))))
            grid[kits.index(r["kit"]), j] += r["exactlyOne"] / (r["hits"] * len(K.LEVELS_DB))
    im = axes[0].imshow(grid, vmin=0.8, vmax=1.0, cmap="viridis", aspect="auto")
    axes[0].set_xticks(range(len(spacings)), ["%d ms" % x for x in spacings])
    axes[0].set_yticks(range(len(kits)), kits, fontsize=7)
    axes[0].set_title("hits heard exactly once (all levels)")
    fig.colorbar(im, ax=axes[0])
    errors = np.concatenate([np.asarray(r["timeErrorsMs"], dtype=float) for r in results] or [np.zeros(0)])
    axes[1].hist(np.clip(errors, -5, 5), bins=100)
    axes[1].axvline(-2, color="r", lw=0.8)
    axes[1].axvline(2, color="r", lw=0.8)
    axes[1].set_title("onset time error (ms, clipped at 5)")
    fig.tight_layout()
    fig.savefig(path, dpi=110)


def run_kicks(pool, tool, mat, quick):
    takes = K.takes(quick=quick)
    dirs = {t["name"]: os.path.join(mat, "kicks", t["name"]) for t in takes}
    for d in dirs.values():
        os.makedirs(d, exist_ok=True)
    placed = dict(pool.map(make_kick_take, [(t, dirs[t["name"]]) for t in takes], chunksize=4))
    failures = [r for r in pool.map(render_kick_take, [(tool, d) for d in dirs.values()], chunksize=4) if r[2]]
    if failures:
        for d, tag, why in failures[:5]:
            print("evaluate: %s %s: %s" % (d, tag, why), file=sys.stderr)
        sys.exit("evaluate: %d of %d kick renders failed" % (len(failures), len(takes)))
    results = list(pool.map(analyse_kick_take, [(t, dirs[t["name"]], placed[t["name"]]) for t in takes], chunksize=4))
    return results


# ---------------------------------------------------------------------------
# A named hard case: the take the demo used to play. A kick whose body sits at
# 48 Hz against a bass line of E1, G1, A1, D2 and B1 (saw over a sub sine),
# 7 ms late: under each kick the two drift through each other's phase, so no
# one shift lines them up. An honest hard case, not one to show first.

def drifting_line_signals(rate=F.RATE, seconds=8.0):
    frames = int(round(seconds * rate))
    kick, bass = np.zeros(frames), np.zeros(frames)
    beat = int(round(0.5 * rate))
    late = int(round(0.007 * rate))
    line = (28, 28, 31, 33, 28, 28, 38, 35)
    onsets = []
    for b in range(0, (frames + beat - 1) // beat):
        onset = b * beat
        onsets.append(onset)
        n = min(frames - onset, int(0.45 * rate))
        t = np.arange(n) / rate
        phase = np.cumsum(2 * np.pi * (48.0 + 112.0 * np.exp(-t / 0.025)) / rate)
        fade = np.minimum(1.0, (n - np.arange(n)) / (0.01 * rate))
        kick[onset:onset + n] += (0.85 * np.exp(-t / 0.07) * np.sin(phase)
                                  + 0.25 * np.exp(-t / 0.0015) * np.sin(2 * np.pi * 1900.0 * t)) * fade
        start = onset + late
        if start < frames:
            hz = 440.0 * 2.0 ** ((line[b % 8] - 69) / 12.0)
            n = min(beat - int(0.02 * rate), frames - start)
            i = np.arange(n)
            w = 2 * np.pi * hz * i / rate
            saw = sum(np.sin(k * w) / k for k in range(2, max(1, min(12, int(2000.0 / hz))) + 1))
            env = np.minimum(np.minimum(1.0, i / int(0.004 * rate)), (n - i) / int(0.025 * rate))
            bass[start:start + n] += env * (0.42 * np.sin(w) + 0.12 * saw)
    return kick.astype(np.float32), bass.astype(np.float32), onsets


def hard_case_drifting_line(tool, mat):
    d = os.path.join(mat, "hard-drifting-line")
    os.makedirs(d, exist_ok=True)
    kick, bass, onsets = drifting_line_signals()
    M.write_wav(os.path.join(d, "kick.wav"), kick)
    M.write_wav(os.path.join(d, "bass.wav"), bass)
    _, _, kl, bl, idx, e_in = case_input(d, onsets)
    result = dict(name="hard-drifting-line", modes={})
    for mode in MODES:
        _, _, why = render((tool, d, mode, False))
        if why:
            sys.exit("evaluate: hard case: " + why)
        ol = F.low_band(read_wav(os.path.join(d, "out_%s.wav" % mode)))
        result["modes"][mode] = dict(changeDb=F.change_db(F.sum_energy(kl, ol, idx), e_in))
    print("Hard case (bass line drifting through the kick's phase, 7 ms late): change "
          + ", ".join("%s %+.2f dB" % (m, result["modes"][m]["changeDb"]) for m in MODES))
    return result


# ---------------------------------------------------------------------------
# Summary

def summarise(ka, rm):
    summary = {}
    for mode in MODES:
        s = {}
        if ka:
            ms = [c["modes"][mode] for c in ka]
            applied = [m for m in ms if m["shiftErrorMs"] is not None]
            s["knownAnswer"] = dict(
                cases=len(ms),
                rightWithin4Kicks=float(np.mean([m["right"] for m in ms])),
                rightAtEnd=float(np.mean([m["rightAtEnd"] for m in ms])),
                noCorrection=len(ms) - len(applied),
                worstShiftErrorMs=float(max([abs(m["shiftErrorMs"]) for m in applied], default=0.0)),
                medianShiftErrorMs=float(np.median([abs(m["shiftErrorMs"]) for m in applied])) if applied else None,
                worstRotationErrorDeg=float(max([m["rotationErrorDeg"] for m in applied], default=0.0)),
                medianChangeDb=float(np.median([m["changeDb"] for m in ms])),
                worstBundleVsInProcess=float(max(m["bundleVsInProcess"] for m in ms)))
        if rm:
            ch = np.array([c["modes"][mode]["changeDb"] for c in rm])
            best = np.array([c["bestStatic"]["changeDb"] for c in rm])
            strong = best >= TARGETS["bestAtLeastDb"]
            changing = np.array([c["changes"] for c in rm])
            s["realMaterial"] = dict(
                mixes=len(rm),
                medianChangeDb=float(np.median(ch)), worstChangeDb=float(np.min(ch)),
                weakerShare=float(np.mean(ch < -TARGETS["weakerByDb"])),
                unchangedShare=float(np.mean(np.abs(ch) < 1e-3)),
                strongMixes=int(strong.sum()),
                ratioToBest=float(np.median(ch[strong] / best[strong])) if strong.any() else None,
                medianChangeWhereBestStrongDb=float(np.median(ch[strong])) if strong.any() else None,
                medianChangeChangingLinesDb=float(np.median(ch[changing])) if changing.any() else None,
                medianChangeHoldingLinesDb=float(np.median(ch[~changing])) if (~changing).any() else None)
        summary[mode] = s
    if rm:
        best = np.array([c["bestStatic"]["changeDb"] for c in rm])
        placed = np.array([c["kicksPlaced"] for c in rm])
        tracked = np.array([c["kicksTracked"] for c in rm])
        summary["kickTracking"] = dict(exact=float(np.mean(tracked == placed)), fewer=float(np.mean(tracked < placed)),
                                       more=float(np.mean(tracked > placed)),
                                       ratioByKit={k: float(np.median([c["kicksTracked"] / c["kicksPlaced"] for c in rm
                                                                       if c["kit"] == k]))
                                                   for k in sorted({c["kit"] for c in rm})})
        # Beat's rule measured perfectly, over the same mixes as the ratio.
        beat_rule = [c["beatRuleDb"] / c["bestStatic"]["changeDb"] for c in rm if "beatRuleDb" in c]
        summary["beatRule"] = dict(ratioToBest=float(np.median(beat_rule)) if beat_rule else None)
        summary["bestStatic"] = dict(medianChangeDb=float(np.median(best)),
                                     medianWhereStrongDb=float(np.median(best[best >= 1.0])) if (best >= 1.0).any() else None,
                                     strongMixes=int((best >= 1.0).sum()))
    if ka:
        summary["stick"] = dict(
            worstEnergyPeakOffsetMs=float(max(abs(c["energyPeakOffsetMs"]) for c in ka)),
            worstCorrelationPeakOffsetMs=float(max(abs(c["correlationPeakOffsetMs"]) for c in ka)),
            truthToBestStaticRatio=float(np.median([c["truthChangeDb"] / c["bestStatic"]["changeDb"] for c in ka
                                                    if c["bestStatic"]["changeDb"] > 0])),
            bestStaticWithinToleranceShare=float(np.mean([
                abs(c["bestStatic"]["shiftMs"] - c["truthShiftMs"]) <= SHIFT_TOLERANCE_MS
                and c["bestStatic"]["rotationDeg"] <= ROTATION_TOLERANCE_DEG for c in ka])))
    return summary


def verdicts(summary, have_ka, have_rm):
    v = {}
    for mode in MODES:
        s = summary[mode]
        if have_ka:
            v[(mode, "ka")] = s["knownAnswer"]["rightWithin4Kicks"] >= TARGETS["knownAnswerShare"]
        if have_rm:
            r = s["realMaterial"]
            v[(mode, "weaker")] = r["weakerShare"] <= TARGETS["weakerShareMax"]
            v[(mode, "ratio")] = r["ratioToBest"] is not None and r["ratioToBest"] >= TARGETS["ratioMin"]
    if have_rm:
        n = summary["Note"]["realMaterial"]["medianChangeChangingLinesDb"]
        h = summary["Hold"]["realMaterial"]["medianChangeChangingLinesDb"]
        v[("Note", "noteVsHold")] = n is not None and h is not None and n >= h
    return v


def pct(x):
    return "%5.1f %%" % (100 * x)


def print_table(summary, v, have_ka, have_rm):
    def mark(key):
        return "pass" if v.get(key) else "FAIL"

    lines = []
    if have_ka:
        lines.append("Known answer (truth: shift -late, rotation 0; right = within 0.25 ms and 5 deg)")
        lines.append("  %-5s %12s %12s %10s %11s %11s %10s   %s" % (
            "mode", "right by k4", "right at end", "no corr.", "worst shift", "median |dt|", "worst rot", "target >= 95 % by kick 4"))
        for mode in MODES:
            k = summary[mode]["knownAnswer"]
            med = "%8.2f ms" % k["medianShiftErrorMs"] if k["medianShiftErrorMs"] is not None else "         -"
            lines.append("  %-5s %12s %12s %10d %8.2f ms %11s %6.1f deg   %s" % (
                mode, pct(k["rightWithin4Kicks"]), pct(k["rightAtEnd"]), k["noCorrection"],
                k["worstShiftErrorMs"], med, k["worstRotationErrorDeg"], mark((mode, "ka"))))
        st = summary["stick"]
        lines.append("  stick: summed energy peaks within %.2f ms of the truth, correlation within %.2f ms (over shift,"
                     " no rotation)" % (st["worstEnergyPeakOffsetMs"], st["worstCorrelationPeakOffsetMs"]))
        lines.append("  stick: with rotation free, the grid's static best is within tolerance of the truth in %s of cases;"
                     " the truth reaches %.2f of its energy gain (median)" % (
                         pct(st["bestStaticWithinToleranceShare"]).strip(), st["truthToBestStaticRatio"]))
        lines.append("  bundle vs in-process audio: largest difference %.2g" % max(
            summary[m]["knownAnswer"]["worstBundleVsInProcess"] for m in MODES))
        lines.append("")
    if have_rm:
        b = summary["bestStatic"]
        lines.append("Real material (low-band kick+bass energy after each kick, output vs input, kicks 3 on)")
        lines.append("  static best: median %+.2f dB; reaches >= 1 dB in %d of %d mixes, median %s there" % (
            b["medianChangeDb"], b["strongMixes"], summary["Hold"]["realMaterial"]["mixes"],
            "%+.2f dB" % b["medianWhereStrongDb"] if b["medianWhereStrongDb"] is not None else "-"))
        lines.append("  %-5s %9s %9s %9s %9s   %-14s %9s %9s   %-12s %9s %9s" % (
            "mode", "median", "worst", "unchanged", "weaker", "target <= 1 %", "ratio", "median*", "target >= .8",
            "changing", "holding"))
        for mode in MODES:
            r = summary[mode]["realMaterial"]
            ratio = "%9.2f" % r["ratioToBest"] if r["ratioToBest"] is not None else "        -"
            med = "%+7.2f dB" % r["medianChangeWhereBestStrongDb"] if r["medianChangeWhereBestStrongDb"] is not None else "        -"
            lines.append("  %-5s %+6.2f dB %+6.2f dB %9s %9s   %-14s %s %s   %-12s %+6.2f dB %+6.2f dB" % (
                mode, r["medianChangeDb"], r["worstChangeDb"], pct(r["unchangedShare"]), pct(r["weakerShare"]),
                mark((mode, "weaker")), ratio, med, mark((mode, "ratio")),
                r["medianChangeChangingLinesDb"] or 0.0, r["medianChangeHoldingLinesDb"] or 0.0))
        lines.append("  * median change where the static best reaches >= 1 dB; ratio = median of mode/best there")
        br = summary["beatRule"]["ratioToBest"]
        if br is not None:
            lines.append("  Beat's rule measured perfectly (a kick's first 68 ms under the best of the kick before's first"
                         " 80 ms, the rest under its own): ratio %.2f" % br)
        lines.append("  Note at least as good as Hold on lines whose notes change (median): %s" % mark(("Note", "noteVsHold")))
        kt = summary["kickTracking"]
        lines.append("  kicks the plug-in tracked against kicks placed: equal in %s of mixes, fewer in %s, more in %s;"
                     " per kit (median tracked/placed): %s" % (
                         pct(kt["exact"]).strip(), pct(kt["fewer"]).strip(), pct(kt["more"]).strip(),
                         ", ".join("%s %.2f" % (k, r) for k, r in kt["ratioByKit"].items())))
    print("\n".join(lines))
    return lines


def plot(path, ka, rm):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    panels = (2 if ka else 0) + (2 if rm else 0)
    rows = 2 if panels == 4 else 1
    fig, axes = plt.subplots(rows, panels // rows, figsize=(4.8 * panels / rows, 4.2 * rows))
    axes = np.atleast_1d(axes).ravel()
    colours = dict(Hold="#3b7dd8", Beat="#e0902f", Note="#3aa76d", best="#888888")
    i = 0
    if ka:
        ax = axes[i]; i += 1
        for j, mode in enumerate(MODES):
            err = [abs(c["modes"][mode]["shiftErrorMs"]) if c["modes"][mode]["shiftErrorMs"] is not None else 20.0
                   for c in ka]
            x = j + np.linspace(-0.3, 0.3, len(err))
            ax.scatter(x, np.maximum(err, 1e-3), s=12, color=colours[mode], label=mode)
        ax.axhline(SHIFT_TOLERANCE_MS, color="k", lw=0.8, ls="--")
        ax.set_yscale("log"); ax.set_xticks(range(3)); ax.set_xticklabels(MODES)
        ax.set_title("Known answer: |shift error| at the end\n(dashed: 0.25 ms; 20 ms = none in force)", fontsize=9)
        ax.set_ylabel("ms")
        ax = axes[i]; i += 1
        for j, mode in enumerate(MODES):
            rot = [c["modes"][mode]["rotationErrorDeg"] if c["modes"][mode]["rotationErrorDeg"] is not None else 200.0
                   for c in ka]
            ax.scatter(j + np.linspace(-0.3, 0.3, len(rot)), rot, s=12, color=colours[mode])
        ax.axhline(ROTATION_TOLERANCE_DEG, color="k", lw=0.8, ls="--")
        ax.set_xticks(range(3)); ax.set_xticklabels(MODES); ax.set_ylabel("degrees")
        ax.set_title("Known answer: rotation at the end (truth 0)\n(dashed: 5 deg; 200 = none in force)", fontsize=9)
    if rm:
        ax = axes[i]; i += 1
        data = [[c["modes"][m]["changeDb"] for c in rm] for m in MODES] + [[c["bestStatic"]["changeDb"] for c in rm]]
        parts = ax.violinplot(data, showmedians=True)
        for body, key in zip(parts["bodies"], list(MODES) + ["best"]):
            body.set_facecolor(colours[key])
        ax.axhline(0, color="k", lw=0.6); ax.axhline(-0.5, color="r", lw=0.8, ls="--")
        ax.set_xticks(range(1, 5)); ax.set_xticklabels(list(MODES) + ["static best"])
        ax.set_ylabel("dB"); ax.set_title("Real material: low-band sum energy change\n(dashed: 0.5 dB weaker)", fontsize=9)
        ax = axes[i]; i += 1
        best = np.array([c["bestStatic"]["changeDb"] for c in rm])
        for mode in MODES:
            ax.scatter(best, [c["modes"][mode]["changeDb"] for c in rm], s=10, color=colours[mode], label=mode, alpha=0.8)
        lim = [min(-1.0, float(np.min(best))), float(np.max(best)) + 0.5]
        ax.plot(lim, lim, color="k", lw=0.6); ax.plot(lim, [0.8 * v for v in lim], color="k", lw=0.6, ls=":")
        ax.axvline(1.0, color="k", lw=0.6, ls="--")
        ax.set_xlabel("static best (dB)"); ax.set_ylabel("mode (dB)"); ax.legend(fontsize=8)
        ax.set_title("Real material: each mix against the static best\n(solid: equal; dotted: 0.8 of it)", fontsize=9)
    fig.tight_layout()
    fig.savefig(path, dpi=110)


# ---------------------------------------------------------------------------

def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--build", default=os.environ.get("LUMO_BUILD_DIR"), required=False)
    p.add_argument("--out", required=True)
    p.add_argument("--jobs", type=int, default=os.cpu_count())
    p.add_argument("--quick", action="store_true", help="a subset: 55 Hz known answers, two kits at 3 ms")
    p.add_argument("--only", choices=("ka", "rm", "kicks"), help="one part: known answers, real material or kicks")
    a = p.parse_args()

    tool = os.path.join(a.build, "tools", "render", "lumo-render")
    if not os.access(tool, os.X_OK):
        sys.exit("evaluate: %s not found: build first (scripts/build) or point LUMO_BUILD_DIR at a build" % tool)

    t0 = time.time()
    mat = os.path.join(a.out, "material")
    cache = os.path.join(mat, "bass_lines")
    os.makedirs(cache, exist_ok=True)

    ka_cases = M.ka_cases() if a.only in (None, "ka") else []
    rm_cases = M.rm_cases() + M.rm_cases(wide=True) if a.only in (None, "rm") else []
    if a.quick:
        ka_cases = [c for c in ka_cases if c["frequency"] == 55.0]
        rm_cases = [c for c in rm_cases if c["kitIndex"] < 2 and c["lateMs"] == 3.0]

    with ProcessPoolExecutor(a.jobs) as pool:
        ka_dirs = {c["name"]: os.path.join(mat, c["name"]) for c in ka_cases}
        rm_dirs = {c["name"]: os.path.join(mat, c["name"]) for c in rm_cases}
        for d in list(ka_dirs.values()) + list(rm_dirs.values()):
            os.makedirs(d, exist_ok=True)
        lines = sorted({(c["line"], c["program"]) for c in rm_cases})
        list(pool.map(make_bass_line, [(l, pr, cache) for l, pr in lines]))
        onsets = dict(pool.map(make_ka, [(c, ka_dirs[c["name"]]) for c in ka_cases]))
        onsets.update(pool.map(make_rm, [(c, rm_dirs[c["name"]], cache) for c in rm_cases]))
        t1 = time.time()

        jobs = [(tool, d, m, False) for d in list(ka_dirs.values()) + list(rm_dirs.values()) for m in MODES]
        jobs += [(tool, d, m, True) for d in ka_dirs.values() for m in MODES]
        # The plug-in's own kick count (the same in every mode) for the mixes.
        jobs += [(tool, d, "Hold", True) for d in rm_dirs.values()]
        failures = [r for r in pool.map(render, jobs, chunksize=4) if r[2]]
        if failures:
            for d, tag, why in failures[:5]:
                print("evaluate: %s %s: %s" % (d, tag, why), file=sys.stderr)
            sys.exit("evaluate: %d of %d renders failed" % (len(failures), len(jobs)))
        t2 = time.time()

        ka = list(pool.map(analyse_ka, [(c, ka_dirs[c["name"]], onsets[c["name"]]) for c in ka_cases]))
        rm = list(pool.map(analyse_rm, [(c, rm_dirs[c["name"]], onsets[c["name"]]) for c in rm_cases]))
        checks = [(ka_dirs[c["name"]], onsets[c["name"]], c["frequency"]) for c in ka_cases[:1]]
        checks += [(rm_dirs[c["name"]], onsets[c["name"]], r["bestStatic"]["focusHz"]) for c, r in zip(rm_cases[:1], rm)]
        fast_agrees = list(pool.map(check_fast_search, checks))
        kick_results = run_kicks(pool, tool, mat, a.quick) if a.only in (None, "kicks") else []
        t3 = time.time()

    # Today's set and the wider one are judged apart: the targets hold on each.
    rm_today = [r for r in rm if r.get("set", "rm") == "rm"]
    rm_wide = [r for r in rm if r.get("set") == "wide"]
    summary = summarise(ka, rm_today)
    v = verdicts(summary, bool(ka), bool(rm_today))
    summary_wide = summarise([], rm_wide) if rm_wide else None
    v_wide = verdicts(summary_wide, False, True) if rm_wide else {}
    print("Lumo Vell evaluation: %d known-answer cases, %d real-material mixes, %s x %d renders%s" % (
        len(ka), len(rm), "/".join(MODES), len(jobs), " (quick subset)" if a.quick else ""))
    print("build: %s" % a.build)
    print("static best and kick windows: the fast grid search agrees with the plain one on %d of %d cases checked" % (
        sum(fast_agrees), len(fast_agrees)))
    print()
    table = print_table(summary, v, bool(ka), bool(rm_today))
    if rm_wide:
        print()
        print("Wider real material: eighth and syncopated sixteenth kicks at 90-170 BPM, notes between kicks,"
              " legato lines")
        table += print_table(summary_wide, v_wide, False, True)
    kick_summary = K.summarise(kick_results) if kick_results else None
    v_kicks = kick_verdicts(kick_summary) if kick_results else {}
    if kick_results:
        print()
        table += print_kick_table(kick_summary, v_kicks, kick_results)
    timing = dict(materialS=t1 - t0, renderS=t2 - t1, analysisS=t3 - t2, totalS=time.time() - t0, jobs=a.jobs)
    print()
    print("time: %.0f s (material %.0f s, %d renders %.0f s, analysis %.0f s) on %d workers" % (
        timing["totalS"], timing["materialS"], len(jobs), timing["renderS"], timing["analysisS"], a.jobs))

    hard = [hard_case_drifting_line(tool, mat)]

    doc = dict(build=a.build, quick=a.quick, timing=timing, targets=TARGETS, hardCases=hard,
               method=dict(shiftToleranceMs=SHIFT_TOLERANCE_MS, rotationToleranceDeg=ROTATION_TOLERANCE_DEG,
                           kicksAllowed=KICKS_ALLOWED, lowBandHz=F.LOW_BAND_HZ, windowMs=F.WINDOW_S * 1000,
                           skippedKicks=F.SKIP_KICKS, gridShiftStepMs=0.25, gridRotationStepDeg=5.0,
                           settings=SETTINGS),
               fastSearchAgrees=fast_agrees, summary=summary, verdicts={"%s/%s" % k: bool(x) for k, x in v.items()},
               table=table, knownAnswer=ka, realMaterial=rm_today,
               wider=dict(summary=summary_wide, verdicts={"%s/%s" % k: bool(x) for k, x in v_wide.items()},
                          realMaterial=rm_wide) if rm_wide else None,
               kicks=dict(targets=KICK_TARGETS, summary=kick_summary, verdicts=v_kicks, takes=kick_results)
               if kick_results else None)
    with open(os.path.join(a.out, "evaluation.json"), "w") as f:
        json.dump(doc, f, indent=1)
    if ka or rm:
        plot(os.path.join(a.out, "evaluation.png"), ka, rm)
    if kick_results:
        plot_kicks(os.path.join(a.out, "kicks.png"), kick_results)
    print("wrote %s, evaluation.png and kicks.png" % os.path.join(a.out, "evaluation.json"))


if __name__ == "__main__":
    main()
