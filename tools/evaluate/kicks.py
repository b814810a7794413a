"""The kicks section of the evaluation: does the plug-in hear every real kick once?

Material (all deterministic, 48 kHz, mono kick channel):
- spacing: every Hydrogen kit's kick (as material.py picks it, peak-normalised)
  at 0, -12, -24 and -36 dBFS, 16 hits 500, 250, 150, 100 and 75 ms apart,
  summed as they fall (a hit lands on the ringing tail of the ones before);
- 808: a long synthesised kick (a sweep from 160 Hz settling to 45 Hz, decaying
  over 0.6 s) at the same levels and spacings;
- bleed: each kit's kick in a beat at 120 BPM (kick on 1, 3 and the "and" of 3,
  snare on 2 and 4, closed hi-hat on every eighth) with the kit's own snare and
  hi-hat in the kick channel 20 dB and 12 dB below the kick;
- pattern: a syncopated sixteenth-note kick pattern (16ths 0, 3, 6, 8, 10, 11
  and 14 of each bar) at 90, 110, 130, 150 and 170 BPM;
- dynamics: each kit's kick played as a drummer plays it, not at one level:
  accents (every fourth hit 6 dB over the rest), ghost notes (0, -12, -3 and
  -9 dB in turn) and a crescendo over each four hits from 10 dB down, 250, 150
  and 100 ms apart. These are reported beside the rest and not counted in "all",
  which holds the figures the targets are set on.

A hit starts where its sample is placed: the sample is trimmed to its own onset
(its first sample above 1 % of its peak). The plug-in's onsets are matched to
hits: an onset belongs to the hit whose start it follows (from 10 ms before
that start on) and precedes the next one's.

Figures per take and overall: onsets per hit (exactly one is right), missed
hits (none), extra onsets (more than one, or onsets before the first hit), the
onset's time error against the hit's start, the envelope's restarts per hit on
hits that reach the threshold by 6 dB, and for the bleed takes the false onsets
against the number of bleed hits.
"""

import os
import re

import numpy as np

import material as M

RATE = M.RATE
LEVELS_DB = (0.0, -12.0, -24.0, -36.0)
SPACINGS_S = (0.5, 0.25, 0.15, 0.1, 0.075)
HITS = 16
LEAD_IN_S = 0.1
TAIL_S = 0.8
PATTERN_BPMS = (90, 110, 130, 150, 170)
PATTERN_SIXTEENTHS = (0, 3, 6, 8, 10, 11, 14)
PATTERN_BARS = 3
PATTERN_LEVELS_DB = (0.0, -24.0)
BLEED_DB = (-20.0, -12.0)
BLEED_LEVELS_DB = (0.0, -24.0)
BLEED_BARS = 4
MATCH_BEFORE_S = 0.010
# Each hit's gain in turn, the loudest at 0 dB.
DYNAMICS = (("accents", (1.0, 0.5, 0.5, 0.5)), ("ghosts", (1.0, 0.25, 0.7, 0.35)),
            ("crescendo", (0.3, 0.5, 0.7, 1.0)))
DYNAMICS_SPACINGS_S = (0.25, 0.15, 0.1)

# The envelope's restarts are judged as the 1.1.0 fixture plays: its drawn
# envelope, 12 dB deep, threshold -30 dB.
ENVELOPE_THRESHOLD_DB = -30.0
ENVELOPE_MARGIN_DB = 6.0

SNARE_NAME = re.compile(r"snare", re.IGNORECASE)
HAT_NAME = re.compile(r"(closed|cl\b|hi.?hat|\bhh\b).*|.*\b(hat|hh)\b", re.IGNORECASE)


def load_hit(path, length_s=0.6):
    """A drum sample, mono at 48 kHz, peak 1, from its own onset (the first
    sample above 1 % of its peak), at most length_s long, faded over its last 5 ms."""
    import soundfile
    data, rate = soundfile.read(path, dtype="float64", always_2d=True)
    x = M._to_rate(data.mean(axis=1), rate)
    peak = np.max(np.abs(x))
    start = int(np.argmax(np.abs(x) >= 0.01 * peak))
    x = x[start:start + int(length_s * RATE)].copy()
    fade = min(len(x), int(0.005 * RATE))
    x[len(x) - fade:] *= np.linspace(1.0, 0.0, fade)
    return x / peak


def synth_808(rate=RATE):
    """A long electronic kick: a sine sweeping from 160 Hz down to 45 Hz (30 ms
    time constant), its level falling 60 dB over 0.6 s, with a 1 ms attack."""
    t = np.arange(int(0.6 * rate)) / rate
    f0, f1, tau = 160.0, 45.0, 0.030
    phase = 2 * np.pi * (f1 * t + (f0 - f1) * tau * (1 - np.exp(-t / tau)))
    env = np.exp(-t * np.log(1000.0) / 0.6) * np.minimum(1.0, t / 0.001)
    x = np.sin(phase) * env
    return x / np.max(np.abs(x))


def _place(length, starts, sample, gain):
    out = np.zeros(length)
    for s in starts:
        m = min(len(sample), length - s)
        if m > 0:
            out[s:s + m] += gain * sample[:m]
    return out


def _db(x):
    return 10.0 ** (x / 20.0)


def kits():
    """Every kit with a kick, with its snare and closed hi-hat where it has them."""
    found = []
    for k in M.choose_kits(count=1000):
        d = os.path.join(M.DRUMKITS, k["kit"])
        snare = M.pick_instrument(d, SNARE_NAME)
        hats = [i for i in M.instruments(d, re.compile(r"hat|hh", re.IGNORECASE))]
        closed = [i for i in hats if re.search(r"clos|\bcl\b", i[1], re.IGNORECASE)]
        hat = (closed or hats or [None])[0]
        hat_file = None
        if hat is not None:
            layers = hat[2]
            hat_file = next((l[2] for l in layers if l[0] <= 0.8 <= l[1]), max(layers, key=lambda l: l[1])[2])
        found.append(dict(kit=k["kit"], kick=k["file"], snare=snare["file"] if snare else None, hat=hat_file))
    return found


def takes(kit_list=None, quick=False):
    """Every take's description (the signal is made by signals())."""
    kit_list = kit_list if kit_list is not None else kits()
    out = []
    sources = [(k["kit"], k["kick"]) for k in kit_list] + [("808", None)]
    for name, path in sources:
        for level in LEVELS_DB:
            for spacing in SPACINGS_S:
                out.append(dict(name="kick_%s_%gdB_%gms" % (_slug(name), level, spacing * 1000), kind="spacing",
                                kit=name, kick=path, level=level, spacing=spacing))
    for k in kit_list:
        for level in PATTERN_LEVELS_DB:
            for bpm in PATTERN_BPMS:
                out.append(dict(name="pattern_%s_%gdB_%dbpm" % (_slug(k["kit"]), level, bpm), kind="pattern",
                                kit=k["kit"], kick=k["kick"], level=level, bpm=bpm))
        for dynamics, _ in DYNAMICS:
            for spacing in DYNAMICS_SPACINGS_S:
                out.append(dict(name="dynamics_%s_%s_%gms" % (_slug(k["kit"]), dynamics, spacing * 1000),
                                kind="dynamics", kit=k["kit"], kick=k["kick"], level=0.0, dynamics=dynamics,
                                spacing=spacing))
        if k["snare"] and k["hat"]:
            for level in BLEED_LEVELS_DB:
                for bleed in BLEED_DB:
                    out.append(dict(name="bleed_%s_%gdB_bleed%gdB" % (_slug(k["kit"]), level, bleed), kind="bleed",
                                    kit=k["kit"], kick=k["kick"], snare=k["snare"], hat=k["hat"], level=level,
                                    bleed=bleed))
    if quick:
        out = [t for t in out if t["kind"] != "spacing" or t["spacing"] in (0.25, 0.075)]
    return out


def _slug(name):
    return re.sub(r"[^A-Za-z0-9]+", "", name)


def signals(take, cache=None):
    """(kick channel, hit starts, bleed hit count) of a take."""
    cache = cache if cache is not None else {}

    def sample(path):
        if path is None:
            return synth_808()
        if path not in cache:
            cache[path] = load_hit(path)
        return cache[path]

    kick = sample(take["kick"])
    gain = _db(take["level"])
    lead = int(LEAD_IN_S * RATE)

    if take["kind"] in ("spacing", "dynamics"):
        starts = [lead + int(round(i * take["spacing"] * RATE)) for i in range(HITS)]
        length = starts[-1] + int(TAIL_S * RATE)
        gains = dict(DYNAMICS)[take["dynamics"]] if take["kind"] == "dynamics" else (1.0,)
        x = np.zeros(length)
        for i, s in enumerate(starts):
            m = min(len(kick), length - s)
            x[s:s + m] += gain * gains[i % len(gains)] * kick[:m]
        return x, starts, 0

    if take["kind"] == "pattern":
        sixteenth = 60.0 / take["bpm"] / 4.0
        starts = [lead + int(round((bar * 16 + s) * sixteenth * RATE))
                  for bar in range(PATTERN_BARS) for s in PATTERN_SIXTEENTHS]
        length = starts[-1] + int(TAIL_S * RATE)
        return _place(length, starts, kick, gain), starts, 0

    # bleed: a beat at 120 BPM, in eighths
    eighth = 0.25
    kick_eighths = (0, 4, 5)
    snare_eighths = (2, 6)
    at = lambda bar, e: lead + int(round((bar * 8 + e) * eighth * RATE))
    starts = [at(b, e) for b in range(BLEED_BARS) for e in kick_eighths]
    snares = [at(b, e) for b in range(BLEED_BARS) for e in snare_eighths]
    hats = [at(b, e) for b in range(BLEED_BARS) for e in range(8)]
    length = at(BLEED_BARS, 0) + int(TAIL_S * RATE)
    bleed_gain = gain * _db(take["bleed"])
    x = _place(length, starts, kick, gain)
    x += _place(length, snares, sample(take["snare"]), bleed_gain)
    x += _place(length, hats, sample(take["hat"]), bleed_gain * 0.7)
    # Hats that fall on a kick are heard with it; those between kicks are bleed hits.
    bleed_hits = len(snares) + sum(1 for h in hats if h not in starts)
    return x, starts, bleed_hits


def score(take, starts, onsets, length, restarts=None, hit_peaks=None, bleed_hits=0):
    """Matches the plug-in's onsets (sample positions) to the hits' starts."""
    before = int(MATCH_BEFORE_S * RATE)
    per_hit = [[] for _ in starts]
    stray = 0
    for o in onsets:
        i = np.searchsorted(np.asarray(starts) - before, o, side="right") - 1
        if i < 0:
            stray += 1
        else:
            per_hit[i].append(o)
    counts = [len(p) for p in per_hit]
    errors_ms = [(p[0] - s) * 1000.0 / RATE for p, s in zip(per_hit, starts) if p]
    result = dict(name=take["name"], kind=take["kind"], kit=take["kit"], level=take["level"],
                  hits=len(starts), exactlyOne=sum(1 for c in counts if c == 1),
                  missed=sum(1 for c in counts if c == 0),
                  extra=sum(max(0, c - 1) for c in counts) + stray,
                  timeErrorsMs=[round(e, 3) for e in errors_ms],
                  within2ms=sum(1 for e in errors_ms if abs(e) <= 2.0))
    if take["kind"] == "bleed":
        result["bleed"] = take["bleed"]
        result["bleedHits"] = bleed_hits
    if restarts is not None and hit_peaks is not None:
        per_hit_r = [0 for _ in starts]
        for r in restarts:
            i = np.searchsorted(np.asarray(starts) - before, r, side="right") - 1
            if i >= 0:
                per_hit_r[i] += 1
        loud = [i for i, p in enumerate(hit_peaks)
                if 20 * np.log10(max(p, 1e-9)) >= ENVELOPE_THRESHOLD_DB + ENVELOPE_MARGIN_DB]
        result["loudHits"] = len(loud)
        result["restartedLoudHits"] = sum(1 for i in loud if per_hit_r[i] >= 1)
        result["restartsPerHit"] = float(np.mean(per_hit_r)) if per_hit_r else 0.0
    return result


def hit_peaks(x, starts):
    """Each hit's peak level: the kick channel's peak over its first 30 ms."""
    w = int(0.03 * RATE)
    return [float(np.max(np.abs(x[s:s + w]))) for s in starts]


def summarise(results):
    def block(rs):
        hits = sum(r["hits"] for r in rs)
        errors = np.abs(np.concatenate([np.asarray(r["timeErrorsMs"], dtype=float) for r in rs] or [np.zeros(0)]))
        out = dict(takes=len(rs), hits=hits,
                   exactlyOneShare=sum(r["exactlyOne"] for r in rs) / max(hits, 1),
                   missed=sum(r["missed"] for r in rs), extra=sum(r["extra"] for r in rs),
                   missedPlusExtraShare=sum(r["missed"] + r["extra"] for r in rs) / max(hits, 1),
                   within2msShare=sum(r["within2ms"] for r in rs) / max(hits, 1),
                   medianTimeErrorMs=float(np.median(errors)) if len(errors) else None,
                   p99TimeErrorMs=float(np.percentile(errors, 99)) if len(errors) else None,
                   takesAllRight=sum(1 for r in rs if r["exactlyOne"] == r["hits"] and r["extra"] == 0))
        loud = sum(r.get("loudHits", 0) for r in rs)
        if loud:
            out["loudHits"] = loud
            out["restartShare"] = sum(r.get("restartedLoudHits", 0) for r in rs) / loud
        return out

    summary = dict(all=block([r for r in results if r["kind"] in ("spacing", "pattern")]))
    for kind in ("spacing", "pattern", "dynamics"):
        summary[kind] = block([r for r in results if r["kind"] == kind])
    for bleed in BLEED_DB:
        rs = [r for r in results if r["kind"] == "bleed" and r["bleed"] == bleed]
        if rs:
            b = block(rs)
            b["bleedHits"] = sum(r["bleedHits"] for r in rs)
            b["falseOnsetShare"] = b["extra"] / max(b["bleedHits"], 1)
            summary["bleed%gdB" % bleed] = b
    return summary
