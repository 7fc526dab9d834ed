#!/usr/bin/env bash
# Shared set-up of the README's commands: Debian packages, configure, build.
# Sourced by scripts/play and scripts/test.

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="$ROOT/build"

# Everything the build, the game's files, the tests and the fuzzers stand on.
PACKAGES=(
    build-essential cmake ninja-build pkg-config clang libclang-rt-14-dev
    googletest libgtest-dev libgmock-dev libbenchmark-dev
    zlib1g-dev libpng-dev libjpeg62-turbo-dev libogg-dev libvorbis-dev libtheora-dev
    libsdl2-dev libfreetype-dev libfontconfig-dev fonts-ipafont-gothic
    libmpg123-dev libfluidsynth-dev timgm6mb-soundfont libpixman-1-dev
    librsvg2-bin imagemagick lame sox vorbis-tools xvfb xauth xdotool openbox libxtst-dev python3
    desktop-file-utils dpkg-dev
)

install_missing_packages() {
    # One query for them all: each dpkg-query reads the whole package database, a tenth of a
    # second on a loaded machine. It fails when it knows a name not, and still lists the rest.
    local installed
    installed=" $(dpkg-query -W -f='${Package} ${Status}\n' "${PACKAGES[@]}" 2>/dev/null |
        awk '$2 == "install" && $3 == "ok" && $4 == "installed" { printf "%s ", $1 }') " || true
    local missing=()
    local p
    for p in "${PACKAGES[@]}"; do
        if [[ "$installed" != *" $p "* ]]; then missing+=("$p"); fi
    done
    if [ ${#missing[@]} -eq 0 ]; then
        return 0
    fi
    echo "Installing missing Debian packages: ${missing[*]}"
    local sudo=()
    if [ "$(id -u)" -ne 0 ]; then sudo=(sudo); fi
    "${sudo[@]}" apt-get update -q
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
}

# Configures the build folder DIR from this source with Ninja and the given -DNAME=VALUE
# settings, unless it already is: its build then re-runs CMake by itself when a CMakeLists.txt
# or a globbed folder changes, and a configure that changes nothing still takes seconds.
configure_if_needed() {
    local dir="$1"
    shift
    if ! configured_as "$dir" "$@"; then
        cmake -S "$ROOT" -B "$dir" -G Ninja "$@"
    fi
}

# Whether DIR's cache holds this source, Ninja and every -DNAME=VALUE given, as the values
# were given (one awk for all: each process started is felt on a loaded machine).
configured_as() {
    local dir="$1"
    shift
    [ -f "$dir/build.ninja" ] && [ -f "$dir/CMakeCache.txt" ] || return 1
    WANTED="$(printf '%s\n' "CMAKE_HOME_DIRECTORY=$ROOT" CMAKE_GENERATOR=Ninja "${@#-D}")" awk '
        BEGIN {
            n = split(ENVIRON["WANTED"], list, "\n")
            for (k = 1; k <= n; ++k) if (list[k] != "") want[list[k]] = 1
        }
        {
            i = index($0, "=")
            if (i == 0) next
            key = substr($0, 1, i - 1)
            sub(/:.*/, "", key)
            delete want[key "=" substr($0, i + 1)]
        }
        END { for (w in want) exit 1 }' "$dir/CMakeCache.txt"
}

# Configures build/ and builds the given targets, or everything when none are given.
configure_and_build() {
    local jobs
    jobs="$(nproc 2>/dev/null || echo 2)"
    configure_if_needed "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=g++ \
        -DCMAKE_C_COMPILER=gcc
    # Ninja straight away: cmake --build would only start it, another process to wait for.
    ninja -C "$BUILD" -j "$jobs" "$@"
}
