#!/usr/bin/env bash
# The way from a build to a host, as a user takes it:
#   1. scripts/package writes the Linux archive; unpacked in a fresh folder it
#      holds both bundles, the README's user part and the fonts' licences, and
#      the host suite loads its VST3 and its LV2 from there;
#   2. scripts/install, for a user (a scratch HOME) and under a prefix, puts
#      the bundles where hosts look, the host suite loads them there, and
#      --uninstall leaves nothing behind.
# Arguments: the source tree, the build folder, lumo_host_tests, a scratch folder.
set -euo pipefail
root="$1" build="$2" host_tests="$3" scratch="$4"

rm -rf -- "$scratch"
mkdir -p "$scratch"
export LUMO_BUILD_DIR="$build" LUMO_NO_BUILD=1

fail () { echo "FAILED: $*" >&2; exit 1; }

# The suites that load a bundle and play it: identity, buses, audio, state,
# the LV2 against the VST3 named here.
filter='HostIdentity.*:HostParameters.*:*HostBypass*:*HostDucking*:HostState.*:Lv2Host.*:*Lv2Renders*'
run_host_tests () {
    local vst3="$1" lv2="$2"
    LUMO_VST3="$vst3" LUMO_LV2="$lv2" "$host_tests" --gtest_filter="$filter" > "$scratch/host-tests.log" 2>&1 \
        || { tail -n 40 "$scratch/host-tests.log" >&2; fail "host tests against $vst3 and $lv2"; }
    grep -E "^\[  PASSED  \]" "$scratch/host-tests.log"
    # A skipped LV2 test would not have loaded the LV2 it was pointed at.
    if grep -q "^\[  SKIPPED \]" "$scratch/host-tests.log"; then fail "host tests skipped some"; fi
}

#-----------------------------------------------------------------------------
version="$(sed -n 's/^project(LumoVell VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")"
LUMO_DIST_DIR="$scratch/dist" "$root/scripts/package" linux
archive="$scratch/dist/Lumo-Vell-$version-linux-x86_64.tar.gz"
[[ -f "$archive" ]] || fail "no $archive"

mkdir -p "$scratch/unpacked"
tar -xzf "$archive" -C "$scratch/unpacked"
pkg="$scratch/unpacked/Lumo-Vell-$version-linux-x86_64"
for f in "Lumo Vell.vst3/Contents/x86_64-linux/Lumo Vell.so" "Lumo Vell.lv2/manifest.ttl" "Lumo Vell.lv2/dsp.ttl" \
         "Lumo Vell.lv2/libLumo Vell.so" README.md docs/editor.png \
         licences/Inter-LICENSE.txt licences/OFL-1.1.txt licences/OSP-DIN-LICENSE.txt; do
    [[ -f "$pkg/$f" ]] || fail "the archive has no $f"
done
grep -q "^## Install" "$pkg/README.md" || fail "the packaged README has no Install section"
if grep -q "^## For developers" "$pkg/README.md"; then fail "the packaged README carries the developers' part"; fi
echo "package: $(basename "$archive") unpacks with both bundles, the README and the licences"
run_host_tests "$pkg/Lumo Vell.vst3" "$pkg/Lumo Vell.lv2"

#-----------------------------------------------------------------------------
# Install for a user whose home is a scratch folder, and under a prefix.
check_install () {
    local what="$1" vst3_dir="$2" lv2_dir="$3" top="$4"; shift 4
    local before after
    before="$(find "$top" | sort)"
    "$root/scripts/install" "$@" > "$scratch/install.log"
    grep -qF "$vst3_dir/Lumo Vell.vst3" "$scratch/install.log" || fail "$what: install did not say where the VST3 went"
    grep -qF "$lv2_dir/Lumo Vell.lv2" "$scratch/install.log" || fail "$what: install did not say where the LV2 went"
    [[ -f "$vst3_dir/Lumo Vell.vst3/Contents/x86_64-linux/Lumo Vell.so" ]] || fail "$what: no VST3 in $vst3_dir"
    [[ -f "$lv2_dir/Lumo Vell.lv2/manifest.ttl" ]] || fail "$what: no LV2 in $lv2_dir"
    # Installing again replaces the bundles whole.
    "$root/scripts/install" "$@" > /dev/null
    echo "install ($what): $(tr '\n' ' ' < "$scratch/install.log")"
    run_host_tests "$vst3_dir/Lumo Vell.vst3" "$lv2_dir/Lumo Vell.lv2"
    "$root/scripts/install" "$@" --uninstall > /dev/null
    after="$(find "$top" | sort)"
    [[ "$before" == "$after" ]] || { diff <(echo "$before") <(echo "$after") >&2 || true; fail "$what: uninstall left something behind"; }
    echo "uninstall ($what): nothing left behind"
}

home="$scratch/home"
mkdir -p "$home"
HOME="$home" check_install "for the user" "$home/.vst3" "$home/.lv2" "$home"

prefix="$scratch/prefix"
mkdir -p "$prefix"
check_install "under a prefix" "$prefix/lib/vst3" "$prefix/lib/lv2" "$prefix" --prefix "$prefix"

rm -rf -- "$scratch"
