# Sourced by the platform legs (scripts/juce8, scripts/windows): finds the JUCE
# source tree a leg builds against.
#
#   juce_source RELEASE VARIABLE
#
# prints the folder to pass as -DLUMO_JUCE_DIR. With $VARIABLE set (e.g.
# LUMO_JUCE8_DIR=~/src/JUCE), that checkout is used as it is. Otherwise the
# release's archive in ../shared/third_party (or $LUMO_THIRD_PARTY) is unpacked
# once into build-third-party/, outside git and shared by every leg. Returns 3,
# with a line saying where to point it, when there is neither.

juce_source () {
    local release="$1" variable="$2"
    local given="${!variable:-}"
    if [[ -n "$given" ]]; then
        if [[ ! -f "$given/CMakeLists.txt" || ! -d "$given/modules/juce_core" ]]; then
            echo "$variable=$given is not a JUCE checkout (no CMakeLists.txt and modules/juce_core)" >&2
            return 3
        fi
        (cd "$given" && pwd)
        return 0
    fi

    local third_party="${LUMO_THIRD_PARTY:-$root/../shared/third_party}"
    local archive="$third_party/JUCE-$release.tar.gz"
    if [[ ! -f "$archive" ]]; then
        echo "no JUCE $release here: $archive is missing; set $variable to a JUCE $release checkout (or LUMO_THIRD_PARTY to the folder holding JUCE-$release.tar.gz)" >&2
        return 3
    fi

    local unpacked="$root/build-third-party"
    local dir="$unpacked/JUCE-$release"
    local stamp="$unpacked/.JUCE-$release.unpacked"
    if [[ ! -f "$stamp" || "$archive" -nt "$stamp" ]]; then
        rm -rf "$dir"
        mkdir -p "$unpacked"
        tar -xzf "$archive" -C "$unpacked"
        [[ -d "$dir/modules/juce_core" ]] || { echo "$archive did not unpack into JUCE-$release/" >&2; return 3; }
        touch "$stamp"
    fi
    echo "$dir"
}
