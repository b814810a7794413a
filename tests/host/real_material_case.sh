#!/usr/bin/env bash
# A real kick sample from a Hydrogen kit against a sound-font bass line whose
# notes change, rendered through the bundle in every follow mode: Auto Phase
# Correction must never leave the low end after the kicks weaker than the
# untouched mix (by more than half a decibel, the smallest change a listener
# reliably hears on a bass line). Exits 2 (skipped) when the packages that
# make the material are not installed (LUMO_BOOTSTRAP_EVAL=1 scripts/bootstrap).
#   real_material_case.sh LUMO_RENDER REPO_ROOT WORK_DIR
set -uo pipefail
render="$1"; root="$2"; work="$3"
python=/usr/bin/python3
[[ -x "$python" ]] || { echo "no $python: skipped"; exit 2; }
rm -rf "$work"; mkdir -p "$work"
"$python" "$root/tools/evaluate/make_case.py" "$work"
rc=$?
[[ $rc -eq 0 ]] || exit "$rc"

failed=0
for mode in Hold Beat Note; do
    "$render" --bass "$work/bass.wav" --kick "$work/kick.wav" --out "$work/out_$mode.wav" \
        --set follow=1 --set followMode="$mode" >/dev/null || { echo "$mode: render failed"; failed=1; continue; }
    echo -n "$mode: "
    "$python" "$root/tools/evaluate/score_case.py" "$work" "$work/out_$mode.wav" --min-db -0.5 || failed=1
done
exit "$failed"
