#!/usr/bin/python3
"""Makes one real-material case into a folder, for tests built on it:

    tools/evaluate/make_case.py DIR [--kit N] [--program P] [--line NAME] [--late MS]

DIR/kick.wav and DIR/bass.wav (mono, 48 kHz, 32-bit float, 8 s) are the kick
instrument of a Hydrogen kit placed on the line's kicks and a GM bass program
played by FluidSynth, exactly as scripts/evaluate makes its mixes, and
DIR/case.json says what they are, with the kick onsets (frames). Score a
render of them with tools/evaluate/score_case.py. The default is a line whose
notes change every beat, finger bass (33), the third kit in name order with a
kick, 3 ms late. Needs the packages `LUMO_BOOTSTRAP_EVAL=1 scripts/bootstrap`
installs; exits 2 with a one-line reason when they are missing.
"""

import argparse
import json
import os
import shutil
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))


def main():
    p = argparse.ArgumentParser(description="one real-material case (kick + bass line) into DIR")
    p.add_argument("dir")
    p.add_argument("--kit", type=int, default=2, help="index among the kits with a kick, in name order")
    p.add_argument("--program", type=int, default=33, help="GM program, 32..39")
    p.add_argument("--line", default="change_every_beat")
    p.add_argument("--late", type=float, default=3.0, help="bass late by this many ms")
    a = p.parse_args()

    try:
        import material as M
        import soundfile  # noqa: F401
    except ImportError as e:
        print("make_case: %s (install with LUMO_BOOTSTRAP_EVAL=1 scripts/bootstrap)" % e, file=sys.stderr)
        return 2
    for need in (M.DRUMKITS, M.SOUNDFONT):
        if not os.path.exists(need):
            print("make_case: %s missing (install with LUMO_BOOTSTRAP_EVAL=1 scripts/bootstrap)" % need, file=sys.stderr)
            return 2
    if shutil.which("fluidsynth") is None:
        print("make_case: fluidsynth missing (install with LUMO_BOOTSTRAP_EVAL=1 scripts/bootstrap)", file=sys.stderr)
        return 2

    kits = M.choose_kits(a.kit + 1)
    if a.kit >= len(kits) or a.program not in M.BASS_PROGRAMS or a.line not in [l["name"] for l in M.BASS_LINES]:
        print("make_case: no such kit, program or line (lines: %s)" % ", ".join(l["name"] for l in M.BASS_LINES),
              file=sys.stderr)
        return 2
    kit = kits[a.kit]
    line = M.line_by_name(a.line)
    case = dict(name="case", kit=kit["kit"], kickFile=kit["file"], kickInstrument=kit["instrument"], kitIndex=a.kit,
                program=a.program, line=a.line, changes=line["changes"], lateMs=a.late)

    os.makedirs(a.dir, exist_ok=True)
    kick, bass, onsets = M.rm_signals(case, os.path.join(a.dir, "bass_lines"))
    M.write_wav(os.path.join(a.dir, "kick.wav"), kick)
    M.write_wav(os.path.join(a.dir, "bass.wav"), bass)
    case.update(sampleRate=M.RATE, onsets=[int(o) for o in onsets])
    with open(os.path.join(a.dir, "case.json"), "w") as f:
        json.dump(case, f, indent=1)
    print("make_case: %s, %s, program %d, %s, %g ms late -> %s" % (
        kit["kit"], kit["instrument"], a.program, a.line, a.late, a.dir))
    return 0


if __name__ == "__main__":
    sys.exit(main())
