"""The measuring stick: how kick and bass add up below 150 Hz after each kick,
and the best a single static correction could do.

Low band: both sums are low-passed below 150 Hz with a 4th-order Butterworth
run forward and backward (zero phase, so the filter moves nothing in time).

Figure of one file: for each counted kick onset (known from where the kick was
placed) the energy of kick + bass in the 100 ms after it; the change is
10 log10(sum E_out / sum E_in), where out uses the rendered, latency-trimmed
bass. The first SKIP_KICKS kicks are not counted: the automatic correction can
only measure a kick once it has heard it, and applies what it found after that
kick, so kicks 1 and 2 are heard before any correction can be in force in any
mode. Every later kick counts, so a correction that arrives late, or wanders,
costs what it costs.

Best static correction: a grid search over shift -12..12 ms in 0.25 ms steps
and rotation 0..180 degrees in 5 degree steps (plus the (0, 0) of bypass),
applied to the input bass as the engine applies it with "follow" off: a
fractional delay by linear interpolation, then the first-order all-pass with
  theta_c = clamp(theta, 0.01, 179.99); T = tan(pi focus / rate);
  t = tan(theta_c pi / 360); a = (T - t) / (T + t);
  y[n] = a x[n] + x[n-1] - a y[n-1],
blended with the unrotated signal by clamp(2 theta, 0, 1) as the engine does
(so rotation 0 is no all-pass at all). The focus is the bass fundamental the
plug-in tracked (from the render report), else the "frequency" default, 55 Hz.
Everything here is linear and time-invariant, so the low-pass is applied once
before the grid search.

Beat's rule at its best: Beat measures the first 80 ms of a kick and puts what
it found in force 68 ms into that kick (with lookahead, which switching "follow"
on brings), so most of each kick plays under what the kick before it measured;
its later re-check of the whole kick changes things only once the kick is quiet.
`beat_rule` measures that rule with a perfect measurement: each counted kick's
first 68 ms under the grid correction that was best over the first 80 ms of the
kick before it, the rest of its window under the best over its own first 80 ms.
Where that falls short of the static best, so does Beat however well it measures.
"""

import numpy as np
from scipy.signal import butter, lfilter, sosfiltfilt

RATE = 48000
LOW_BAND_HZ = 150.0
WINDOW_S = 0.100
SKIP_KICKS = 2
GRID_SHIFTS_MS = np.round(np.arange(-12.0, 12.0 + 1e-9, 0.25), 4)
GRID_ROTATIONS_DEG = np.arange(0.0, 180.0 + 1e-9, 5.0)

_SOS = butter(4, LOW_BAND_HZ, btype="low", fs=RATE, output="sos")


def low_band(x):
    return sosfiltfilt(_SOS, np.asarray(x, dtype=np.float64))


def counted_onsets(onsets, length):
    window = int(round(WINDOW_S * RATE))
    return [o for o in onsets[SKIP_KICKS:] if o + window <= length]


def window_indices(onsets, length):
    window = int(round(WINDOW_S * RATE))
    counted = counted_onsets(onsets, length)
    if not counted:
        return np.zeros(0, dtype=np.int64)
    return (np.asarray(counted)[:, None] + np.arange(window)[None, :]).ravel()


def sum_energy(kick_lb, bass_lb, idx):
    s = kick_lb[idx] + bass_lb[idx]
    return float(np.dot(s, s))


def change_db(e_out, e_in):
    return 10.0 * np.log10(max(e_out, 1e-30) / max(e_in, 1e-30))


def correlation(kick_lb, bass_lb, onsets):
    """Mean over counted kick windows of the normalised kick/bass correlation."""
    window = int(round(WINDOW_S * RATE))
    values = []
    for o in counted_onsets(onsets, len(kick_lb)):
        k, b = kick_lb[o:o + window], bass_lb[o:o + window]
        d = np.sqrt(np.dot(k, k) * np.dot(b, b))
        values.append(np.dot(k, b) / d if d > 0 else 0.0)
    return float(np.mean(values)) if values else 0.0


def allpass_coefficient(rotation_deg, focus_hz, rate=RATE):
    theta = min(max(rotation_deg, 0.01), 179.99)
    T = np.tan(np.pi * focus_hz / rate)
    t = np.tan(theta * np.pi / 360.0)
    return (T - t) / (T + t)


def rotate(x, rotation_deg, focus_hz):
    mix = min(max(2.0 * rotation_deg, 0.0), 1.0)
    if mix == 0.0:
        return x
    a = allpass_coefficient(rotation_deg, focus_hz)
    ap = lfilter([a, 1.0], [1.0, a], x)
    return x + mix * (ap - x)


def shifted(x, idx, shifts_ms):
    """x delayed by each of shifts_ms (negative = earlier) at the indices idx,
    one row per shift, by linear interpolation as the engine reads its delay
    line; 0 outside the signal."""
    d = np.asarray(shifts_ms, dtype=np.float64)[:, None] * 1e-3 * RATE
    ip = np.floor(d + 1e-9).astype(np.int64)
    frac = np.maximum(d - ip, 0.0)
    pad = int(np.max(np.abs(ip))) + 2
    padded = np.concatenate([np.zeros(pad), x, np.zeros(pad)])
    rows = padded[idx[None, :] - ip + pad]
    if np.any(frac > 1e-12):
        rows = (1 - frac) * rows + frac * padded[idx[None, :] - ip - 1 + pad]
    return rows


def _kick_transforms(kick_lb, starts, span, reach, size=None):
    """The kick's windows of span samples at each start, their transforms, the
    window's own and the FFT size: by default the one that correlating them
    with the bass they can reach (reach samples either side) takes."""
    size = size or 1 << int(np.ceil(np.log2(2 * span + 2 * reach)))
    k = np.stack([kick_lb[o:o + span] for o in starts])
    return k, np.fft.rfft(k, size, axis=1), np.fft.rfft(np.ones(span), size), size


def _bass_transforms(bass_lb, starts, span, reach, size):
    """The bass each window can reach, seg[w, j] = b[start_w - reach + j], and
    its square, transformed."""
    reachable = span + 2 * reach
    padded = np.concatenate([np.zeros(reach), bass_lb, np.zeros(reachable)])
    seg = np.stack([padded[o:o + reachable] for o in starts])
    return np.fft.rfft(seg, size, axis=1), np.fft.rfft(seg * seg, size, axis=1)


def lag_sums(kick_lb, bass_lb, onsets, lags):
    """Over the counted kick windows, for each whole-sample lag L (bass moved
    L samples later): (sum k^2, sum k[n] b[n-L], sum b[n-L]^2), from one short
    FFT correlation per window."""
    lags = np.asarray(lags, dtype=np.int64)
    counted = counted_onsets(onsets, len(kick_lb))
    if not counted:
        return 0.0, np.zeros(len(lags)), np.zeros(len(lags))
    window = int(round(WINDOW_S * RATE))
    reach = int(np.max(np.abs(lags)))
    k, K, W, size = _kick_transforms(kick_lb, counted, window, reach)
    S, S2 = _bass_transforms(bass_lb, counted, window, reach, size)
    # sum_i k[w,i] seg[w, i + m] at m = reach - L, summed over the windows.
    cross = np.fft.irfft((np.conj(K) * S).sum(axis=0), size)[reach - lags]
    power = np.fft.irfft((np.conj(W) * S2).sum(axis=0), size)[reach - lags]
    return float(np.sum(k * k)), cross, power


def best_static(kick_lb, bass_lb, onsets, focus_hz):
    """(best change in dB, shift ms, rotation deg) over the grid, against the
    input as it is. The grid's shifts are whole samples at 48 kHz, so each
    rotation's energies for every shift come from lag_sums:
    E(L) = sum k^2 + 2 sum k[n] r[n-L] + sum r[n-L]^2."""
    if not counted_onsets(onsets, len(kick_lb)):
        return 0.0, 0.0, 0.0
    lags = np.round(GRID_SHIFTS_MS * 1e-3 * RATE).astype(np.int64)
    assert np.allclose(lags, GRID_SHIFTS_MS * 1e-3 * RATE)
    e_in = sum_energy(kick_lb, bass_lb, window_indices(onsets, len(kick_lb)))
    best = (0.0, 0.0, 0.0)
    for rotation in GRID_ROTATIONS_DEG:
        kk, cross, power = lag_sums(kick_lb, rotate(bass_lb, rotation, focus_hz), onsets, lags)
        energies = kk + 2.0 * cross + power
        j = int(np.argmax(energies))
        c = change_db(float(energies[j]), e_in)
        if c > best[0]:
            best = (c, float(GRID_SHIFTS_MS[j]), float(rotation))
    return best


def best_static_by_gather(kick_lb, bass_lb, onsets, focus_hz):
    """The same search done the plain way, sample by sample (the reference the
    fast one is checked against)."""
    idx = window_indices(onsets, len(kick_lb))
    if len(idx) == 0:
        return 0.0, 0.0, 0.0
    k = kick_lb[idx]
    e_in = sum_energy(kick_lb, bass_lb, idx)
    best = (0.0, 0.0, 0.0)
    for rotation in GRID_ROTATIONS_DEG:
        rows = shifted(rotate(bass_lb, rotation, focus_hz), idx, GRID_SHIFTS_MS)
        energies = ((k[None, :] + rows) ** 2).sum(axis=1)
        j = int(np.argmax(energies))
        c = change_db(float(energies[j]), e_in)
        if c > best[0]:
            best = (c, float(GRID_SHIFTS_MS[j]), float(rotation))
    return best


BEAT_WINDOW_S = 0.080      # what Beat measures of a kick
BEAT_IN_FORCE_S = 0.068    # and when, into the kick, the result is in force


def window_energies(kick_lb, bass_lb, onsets, focus_hz, spans_s):
    """For each span in spans_s, one array (kick, rotation, shift): for each
    kick whose whole window fits, the energy of kick + bass over the first
    span of its window under every grid correction; the kicks are the placed
    ones, uncounted included. The lag sums are lag_sums', window by window; the
    bass is rotated and transformed once for all the spans."""
    window = int(round(WINDOW_S * RATE))
    spans = [int(round(span_s * RATE)) for span_s in spans_s]
    kicks = [o for o in onsets if o + window <= len(kick_lb)]
    lags = np.round(GRID_SHIFTS_MS * 1e-3 * RATE).astype(np.int64)
    energies = [np.zeros((len(kicks), len(GRID_ROTATIONS_DEG), len(lags))) for _ in spans]
    if not kicks:
        return energies
    reach = int(np.max(np.abs(lags)))
    longest = max(spans)
    _, _, _, size = _kick_transforms(kick_lb, kicks, longest, reach)
    kicks_by_span = []
    for span in spans:
        k, K, W, _ = _kick_transforms(kick_lb, kicks, span, reach, size)
        kicks_by_span.append(((k * k).sum(axis=1)[:, None], K, W))
    for i, rotation in enumerate(GRID_ROTATIONS_DEG):
        S, S2 = _bass_transforms(rotate(bass_lb, rotation, focus_hz), kicks, longest, reach, size)
        for e, (kk, K, W) in zip(energies, kicks_by_span):
            cross = np.fft.irfft(np.conj(K) * S, size)[:, reach - lags]
            power = np.fft.irfft(np.conj(W) * S2, size)[:, reach - lags]
            e[:, i, :] = kk + 2.0 * cross + power
    return energies


def window_energies_by_gather(kick_lb, bass_lb, onsets, focus_hz, span_s):
    """The same, sample by sample (the reference the fast one is checked against)."""
    window = int(round(WINDOW_S * RATE))
    span = int(round(span_s * RATE))
    kicks = [o for o in onsets if o + window <= len(kick_lb)]
    energies = np.zeros((len(kicks), len(GRID_ROTATIONS_DEG), len(GRID_SHIFTS_MS)))
    for i, rotation in enumerate(GRID_ROTATIONS_DEG):
        rotated = rotate(bass_lb, rotation, focus_hz)
        for w, o in enumerate(kicks):
            idx = np.arange(o, o + span)
            rows = shifted(rotated, idx, GRID_SHIFTS_MS)
            energies[w, i, :] = ((kick_lb[idx][None, :] + rows) ** 2).sum(axis=1)
    return energies


def beat_rule(kick_lb, bass_lb, onsets, focus_hz):
    """Change in dB over the counted kicks under Beat's rule measured
    perfectly: each kick's first 68 ms under the grid correction that was best
    over the first 80 ms of the kick before it, the rest of its window under
    the best over its own first 80 ms."""
    full, before, first = (e.reshape(len(e), -1) for e in window_energies(
        kick_lb, bass_lb, onsets, focus_hz, (WINDOW_S, BEAT_IN_FORCE_S, BEAT_WINDOW_S)))
    chosen = first.argmax(axis=1)
    if len(full) <= SKIP_KICKS:
        return 0.0
    after = full - before
    bypass = list(GRID_ROTATIONS_DEG).index(0.0) * len(GRID_SHIFTS_MS) + list(GRID_SHIFTS_MS).index(0.0)
    e_in = full[SKIP_KICKS:, bypass].sum()
    e_out = sum(before[w, chosen[w - 1]] + after[w, chosen[w]] for w in range(SKIP_KICKS, len(full)))
    return change_db(float(e_out), float(e_in))
