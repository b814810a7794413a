"""The evaluation's material: the known-answer cases and the real-material mixes.

Everything here is deterministic: the same code makes the same files, byte for
byte, on every run (no random numbers are drawn at all; the variety comes from
the drum kits, the sound-font programs and the written bass lines).

Known answer (48 cases): a tonal kick every 0.5 s, a bass note per kick that is
the kick's own oscillator delayed by `late` ms. The bass therefore lines up with
the kick exactly when it is moved `late` ms earlier with no rotation: the truth
is shift = -late, rotation = 0.

Real material (192 mixes): the kick instrument of 8 Hydrogen drum kits against
GM bass programs 32-39 rendered by FluidSynth from bass lines written here, with
the bass moved 0, 3 or 7 ms late.
"""

import os
import re
import struct
import subprocess
import xml.etree.ElementTree as ET

import numpy as np
from scipy.io import wavfile
from scipy.signal import resample_poly

RATE = 48000

# ---------------------------------------------------------------------------
# Known answer

KA_FREQUENCIES = (45.0, 55.0, 70.0)
KA_LATES_MS = (1.0, 2.0, 3.0, 5.0)
KA_KICK_PERIOD_S = 0.5
KA_FIRST_KICK_S = 0.1
KA_KICKS = 16
KA_KICK_LENGTH_S = 0.080   # the kick's sine lasts 80 ms ...
KA_KICK_DECAY_S = 0.080    # ... decaying with this time constant, faded out over its last 5 ms
KA_SWEEP_TAU_S = 0.008     # swept kicks start at 3x the frequency and fall with this time constant
KA_BASS_ATTACK_S = 0.004
KA_BASS_LENGTH_S = 0.45
KA_BASS_RELEASE_S = 0.020
KA_HARMONICS = (1.0, 1 / 2, 1 / 3, 1 / 4, 1 / 5)  # "harmonic" bass: the fundamental and four above it


def ka_cases():
    cases = []
    for f in KA_FREQUENCIES:
        for swept in (False, True):
            for harmonic in (False, True):
                for late in KA_LATES_MS:
                    name = "ka_%dHz_%s_%s_late%g" % (f, "swept" if swept else "flat",
                                                    "harm" if harmonic else "pure", late)
                    cases.append(dict(name=name, frequency=f, swept=swept, harmonic=harmonic, lateMs=late))
    return cases


def _oscillator_phase(t, f, swept):
    """Phase (radians) of the kick's oscillator t seconds after its start."""
    if not swept:
        return 2 * np.pi * f * t
    # f(t) = f (1 + 2 exp(-t/tau)): 3f at the start, falling to f.
    tau = KA_SWEEP_TAU_S
    return 2 * np.pi * f * (t + 2 * tau * (1 - np.exp(-t / tau)))


def ka_signals(case, rate=RATE):
    """(kick, bass, onset frames) for one known-answer case, mono float32."""
    total = int(round((KA_FIRST_KICK_S + KA_KICKS * KA_KICK_PERIOD_S + 0.1) * rate))
    kick = np.zeros(total)
    bass = np.zeros(total)
    late = case["lateMs"] * 1e-3
    f, swept = case["frequency"], case["swept"]
    harmonics = KA_HARMONICS if case["harmonic"] else KA_HARMONICS[:1]
    norm = 1.0 / sum(harmonics)
    onsets = []

    for k in range(KA_KICKS):
        start = int(round((KA_FIRST_KICK_S + k * KA_KICK_PERIOD_S) * rate))
        onsets.append(start)

        n = int(round(KA_KICK_LENGTH_S * rate))
        t = np.arange(n) / rate
        fade = np.clip((KA_KICK_LENGTH_S - t) / 0.005, 0, 1)
        kick[start:start + n] += 0.8 * np.exp(-t / KA_KICK_DECAY_S) * fade * np.sin(_oscillator_phase(t, f, swept))

        # The bass note: the same oscillator, late seconds behind, so at every
        # instant it is the kick's tone delayed by `late`.
        m = int(round(KA_BASS_LENGTH_S * rate))
        tb = np.arange(m) / rate                      # time since the note started
        phase = _oscillator_phase(tb, f, swept)       # = kick oscillator at (t - late)
        env = np.minimum.reduce([np.ones(m), tb / KA_BASS_ATTACK_S, (KA_BASS_LENGTH_S - tb) / KA_BASS_RELEASE_S])
        tone = sum(a * np.sin((h + 1) * phase) for h, a in enumerate(harmonics)) * norm
        b0 = start + int(round(late * rate))
        bass[b0:b0 + m] += 0.5 * np.clip(env, 0, 1) * tone

    return kick.astype(np.float32), bass.astype(np.float32), onsets


# ---------------------------------------------------------------------------
# Real material

DRUMKITS = "/usr/share/hydrogen/data/drumkits"
SOUNDFONT = "/usr/share/sounds/sf2/FluidR3_GM.sf2"
BASS_PROGRAMS = tuple(range(32, 40))   # GM: acoustic, finger, pick, fretless, slap 1, slap 2, synth 1, synth 2
RM_LATES_MS = (0.0, 3.0, 7.0)
RM_KITS = 8
RM_SECONDS = 8.0
RM_LEAD_IN_S = 0.1         # silence before the first kick and its bass note
KICK_NAME = re.compile(r"\bkick\b|bass ?drum|\bbd\b", re.IGNORECASE)

# Bass lines. Each has a tempo, the kick placements in beats within one bar
# (repeated bar after bar), and notes (start beat, length in beats, MIDI note),
# also per bar, one list per bar in turn. Every note starts on a kick, as a bass
# line that locks to the kick would; "changes" marks lines whose note changes
# from kick to kick or bar to bar (the others hold one note all along). Kicks
# are at least 0.3 s apart.
def _per_kick(kicks, notes_per_bar, length=None):
    bars = []
    for notes in notes_per_bar:
        bar = []
        for i, beat in enumerate(kicks):
            end = kicks[i + 1] if i + 1 < len(kicks) else 4.0
            bar.append((beat, (length or (end - beat)) - 0.05, notes[i % len(notes)]))
        bars.append(bar)
    return bars


BASS_LINES = [
    dict(name="hold_E1_quarters", changes=False, bpm=120, kicks=(0, 1, 2, 3),
         bars=_per_kick((0, 1, 2, 3), [[28]])),
    dict(name="hold_A1_short", changes=False, bpm=118, kicks=(0, 1, 2, 2.5, 3),
         bars=_per_kick((0, 1, 2, 2.5, 3), [[33]], length=0.4)),
    dict(name="hold_G1_whole", changes=False, bpm=110, kicks=(0, 1, 2, 3),
         bars=[[(0, 3.95, 31)]]),
    dict(name="hold_D2_quarters", changes=False, bpm=128, kicks=(0, 1, 2, 3),
         bars=_per_kick((0, 1, 2, 3), [[38]])),
    dict(name="change_every_beat", changes=True, bpm=120, kicks=(0, 1, 2, 3),
         bars=_per_kick((0, 1, 2, 3), [[28, 28, 31, 33], [36, 35, 33, 31]])),
    dict(name="change_every_bar", changes=True, bpm=124, kicks=(0, 1, 2, 3),
         bars=_per_kick((0, 1, 2, 3), [[33], [29], [36], [31]])),
    dict(name="change_syncopated", changes=True, bpm=100, kicks=(0, 1.5, 2, 3),
         bars=_per_kick((0, 1.5, 2, 3), [[28, 35, 38, 33], [31, 26, 33, 28]])),
    dict(name="change_whole_bars", changes=True, bpm=96, kicks=(0, 1, 2, 3),
         bars=[[(0, 3.95, 36)], [(0, 3.95, 33)], [(0, 3.95, 29)], [(0, 3.95, 31)]]),
]


# The wider set: playing that today's lines leave out. Kick patterns in eighth
# notes and syncopated sixteenths at 90-170 BPM, bass notes that start between
# kicks, and legato lines whose notes run into each other.
WIDE_LINES = [
    dict(name="eighths_hold_E1_150", changes=False, bpm=150, kicks=(0, 0.5, 1, 1.5, 2, 2.5, 3, 3.5),
         bars=[[(0, 3.95, 28)]]),
    dict(name="sixteenths_sync_A1_130", changes=True, bpm=130, kicks=(0, 0.75, 1.5, 2, 2.5, 2.75, 3.5),
         bars=_per_kick((0, 0.75, 1.5, 2, 2.5, 2.75, 3.5), [[33, 33, 36, 31, 33, 28, 31]])),
    dict(name="sixteenths_sync_hold_D2_170", changes=False, bpm=170, kicks=(0, 0.75, 1.5, 2.25, 3),
         bars=[[(0, 3.95, 38)]]),
    dict(name="notes_between_kicks_100", changes=True, bpm=100, kicks=(0, 1, 2, 3),
         bars=[[(0.5, 0.45, 28), (1.5, 0.45, 31), (2.5, 0.45, 33), (3.5, 0.45, 35)]]),
    dict(name="notes_between_kicks_90", changes=True, bpm=90, kicks=(0, 1.5, 2, 3),
         bars=[[(0.75, 0.7, 33), (2.5, 0.45, 36), (3.25, 0.7, 31)]]),
    dict(name="legato_110", changes=True, bpm=110, kicks=(0, 1, 2, 3),
         bars=[[(0, 1.05, 28), (1, 1.05, 31), (2, 1.05, 33), (3, 1.0, 26)]]),
    dict(name="legato_eighths_140", changes=True, bpm=140, kicks=(0, 0.5, 1.5, 2, 2.5, 3.5),
         bars=[[(0, 2.02, 33), (2, 2.0, 29)], [(0, 2.02, 31), (2, 2.0, 36)]]),
    dict(name="eighths_change_beat_120", changes=True, bpm=120, kicks=(0, 0.5, 1, 1.5, 2, 2.5, 3, 3.5),
         bars=_per_kick((0, 1, 2, 3), [[28, 31, 33, 35]])),
]


def _local_name(tag):
    return tag.split("}", 1)[-1]


def _child(element, name):
    for c in element:
        if _local_name(c.tag) == name:
            return c
    return None


def instruments(kit_dir, pattern=None):
    """The instruments of a Hydrogen kit whose name matches `pattern` (the kick
    by default), by id: (id, name, layers), each layer (min velocity, max
    velocity, file path)."""
    pattern = pattern or KICK_NAME
    path = os.path.join(kit_dir, "drumkit.xml")
    if not os.path.isfile(path):
        return []
    root = ET.parse(path).getroot()
    found = []
    for instrument in root.iter():
        if _local_name(instrument.tag) != "instrument":
            continue
        name = _child(instrument, "name")
        ident = _child(instrument, "id")
        if name is None or name.text is None or not pattern.search(name.text):
            continue
        layers = []
        for layer in instrument.iter():
            if _local_name(layer.tag) != "layer":
                continue
            fn = _child(layer, "filename")
            lo, hi = _child(layer, "min"), _child(layer, "max")
            if fn is not None and fn.text:
                layers.append((float(lo.text) if lo is not None else 0.0,
                               float(hi.text) if hi is not None else 1.0, os.path.join(kit_dir, fn.text)))
        if not layers:
            fn = _child(instrument, "filename")   # older kits: one file per instrument
            if fn is not None and fn.text:
                layers.append((0.0, 1.0, os.path.join(kit_dir, fn.text)))
        if layers:
            found.append((int(ident.text) if ident is not None else 0, name.text, layers))
    return sorted(found, key=lambda x: x[0])


def pick_instrument(kit_dir, pattern=None, velocity=0.8):
    """The first instrument (by id) whose name matches `pattern` (kick or bass
    drum by default), and of its layers the one that plays at `velocity` (0.8:
    a firm hit, not the softest or the hardest). None if the kit has none."""
    found = instruments(kit_dir, pattern)
    if not found:
        return None
    ident, name, layers = found[0]
    chosen = next((l for l in layers if l[0] <= velocity <= l[1]), max(layers, key=lambda l: l[1]))
    return dict(kit=os.path.basename(kit_dir), instrument=name, file=chosen[2])


def pick_kick_sample(kit_dir):
    """The kick instrument of a Hydrogen kit (see pick_instrument)."""
    return pick_instrument(kit_dir)


def choose_kits(count=RM_KITS):
    """The first `count` kits, in name order, that have a kick instrument."""
    kits = []
    for d in sorted(os.listdir(DRUMKITS)):
        k = pick_kick_sample(os.path.join(DRUMKITS, d))
        if k is not None and os.path.isfile(k["file"]):
            kits.append(k)
        if len(kits) == count:
            break
    return kits


def _to_rate(x, rate):
    if rate == RATE:
        return x
    from math import gcd
    g = gcd(int(rate), RATE)
    return resample_poly(x, RATE // g, int(rate) // g)


def load_kick(kit):
    """The kick sample, mono, at 48 kHz, peak 0.7, starting at its own onset
    (the first sample above 1 % of its peak), so that placing it places the hit."""
    import soundfile
    data, rate = soundfile.read(kit["file"], dtype="float64", always_2d=True)
    x = _to_rate(data.mean(axis=1), rate)
    peak = np.max(np.abs(x))
    start = int(np.argmax(np.abs(x) >= 0.01 * peak))
    x = x[start:start + int(0.6 * RATE)]
    return 0.7 * x / peak


def _vlq(n):
    out = [n & 0x7F]
    n >>= 7
    while n:
        out.append(0x80 | (n & 0x7F))
        n >>= 7
    return bytes(reversed(out))


def write_midi(path, line, program, seconds=RM_SECONDS):
    """A one-track standard MIDI file of the bass line on channel 1."""
    ticks = 480
    tempo = int(round(60e6 / line["bpm"]))
    beats_total = seconds * line["bpm"] / 60.0
    events = []   # (tick, order, bytes)
    bar = 0
    while bar * 4 < beats_total:
        for start, length, note in line["bars"][bar % len(line["bars"])]:
            b0 = bar * 4 + start
            if b0 >= beats_total:
                continue
            b1 = min(b0 + length, beats_total)
            events.append((int(round(b0 * ticks)), 1, bytes([0x90, note, 100])))
            events.append((int(round(b1 * ticks)), 0, bytes([0x80, note, 0])))
        bar += 1
    events.sort()
    track = bytearray()
    track += _vlq(0) + b"\xff\x51\x03" + tempo.to_bytes(3, "big")
    track += _vlq(0) + bytes([0xC0, program])
    now = 0
    for tick, _, data in events:
        track += _vlq(tick - now) + data
        now = tick
    track += _vlq(0) + b"\xff\x2f\x00"
    with open(path, "wb") as f:
        f.write(b"MThd" + struct.pack(">IHHH", 6, 0, 1, ticks))
        f.write(b"MTrk" + struct.pack(">I", len(track)) + bytes(track))


def kick_times(line, seconds=RM_SECONDS):
    beat = 60.0 / line["bpm"]
    times, bar = [], 0
    while bar * 4 * beat < seconds:
        for k in line["kicks"]:
            t = RM_LEAD_IN_S + (bar * 4 + k) * beat
            if t < seconds - 0.2:
                times.append(t)
        bar += 1
    return times


def bass_path(line, program, workdir):
    return os.path.join(workdir, "bass_%s_p%d.wav" % (line["name"], program))


def render_bass(line, program, workdir):
    """Renders the bass line played by a GM program through FluidSynth (no
    reverb, no chorus) into workdir, once."""
    wav = bass_path(line, program, workdir)
    if os.path.isfile(wav):
        return wav
    os.makedirs(workdir, exist_ok=True)
    mid = wav[:-4] + ".mid"
    tmp = wav[:-4] + ".part.wav"
    write_midi(mid, line, program)
    subprocess.run(["fluidsynth", "-q", "-n", "-i", "-R", "0", "-C", "0", "-g", "0.8", "-r", str(RATE),
                    "-T", "wav", "-O", "float", "-F", tmp, SOUNDFONT, mid],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.replace(tmp, wav)
    return wav


def load_bass(line, program, workdir):
    """The rendered bass line, mono at 48 kHz, RM_SECONDS long, peak 0.5."""
    import warnings
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", wavfile.WavFileWarning)   # FluidSynth's extra chunks
        rate, data = wavfile.read(render_bass(line, program, workdir))
    assert rate == RATE, rate
    x = data.astype(np.float64)
    if x.ndim == 2:
        x = x.mean(axis=1)
    n = int(RM_SECONDS * RATE)
    x = np.pad(x, (0, max(0, n - len(x))))[:n]
    peak = np.max(np.abs(x))
    return 0.5 * x / peak if peak > 0 else x


def rm_cases(kits=None, wide=False):
    """The 192 mixes: every kit x every program x every lateness. The bass line
    of a (kit, program) pair is line (kit + program) mod 8, so every kit and
    every program meets every line once. With `wide`, the 192 of the wider set
    the same way, from WIDE_LINES."""
    kits = kits if kits is not None else choose_kits()
    lines, prefix = (WIDE_LINES, "wide") if wide else (BASS_LINES, "rm")
    cases = []
    for ki, kit in enumerate(kits):
        for pi, program in enumerate(BASS_PROGRAMS):
            line = lines[(ki + pi) % len(lines)]
            for late in RM_LATES_MS:
                cases.append(dict(name="%s_k%d_p%d_late%g" % (prefix, ki, program, late), set=prefix, kit=kit["kit"],
                                  kickFile=kit["file"], kickInstrument=kit["instrument"], kitIndex=ki,
                                  program=program, line=line["name"], changes=line["changes"], lateMs=late))
    return cases


def line_by_name(name):
    return next(l for l in BASS_LINES + WIDE_LINES if l["name"] == name)


def rm_signals(case, bass_cache_dir, kick_cache=None):
    """(kick, bass, onset frames) for one mix, mono float32, 8 s at 48 kHz."""
    line = line_by_name(case["line"])
    kit = dict(kit=case["kit"], file=case["kickFile"])
    sample = kick_cache[case["kickFile"]] if kick_cache else load_kick(kit)
    n = int(RM_SECONDS * RATE)
    kick = np.zeros(n)
    onsets = []
    for t in kick_times(line):
        s = int(round(t * RATE))
        m = min(len(sample), n - s)
        kick[s:s + m] += sample[:m]
        onsets.append(s)
    bass = load_bass(line, case["program"], bass_cache_dir)
    late = int(round(RM_LEAD_IN_S * RATE)) + int(round(case["lateMs"] * 1e-3 * RATE))
    bass = np.concatenate([np.zeros(late), bass])[:n]
    return kick.astype(np.float32), bass.astype(np.float32), onsets


def write_wav(path, x):
    wavfile.write(path, RATE, np.asarray(x, dtype=np.float32))
