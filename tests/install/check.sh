#!/usr/bin/env bash
# Installs the library as a user does and builds the example against the install, out of tree:
# once through the CMake package, once with g++ and pkg-config. The prefix is moved before
# either build, so nothing may point back at where it was installed, and neither the installed
# files nor the example's build may name the source tree or the build folder. Both programs
# then run on the scripted host: the frame must show the picture from the archive and the
# Japanese text, and the space key must sound.
# Usage: check.sh CMAKE SOURCE_DIR BUILD_DIR GENERATOR CXX_COMPILER
set -euo pipefail
cmake="$1" source="$2" build="$3" generator="$4" cxx="$5"

work="$(mktemp -d "${TMPDIR:-/tmp}/doriz-install.XXXXXX")"
trap 'rm -rf "$work"' EXIT
# A timeout's signal still cleans up.
trap 'exit 1' TERM INT
export HOME="$work/home"
mkdir -p "$HOME"
source "$(dirname "${BASH_SOURCE[0]}")/../support/script_steps.sh"

# The first file of a tree that names the source tree or the build folder. Debug information
# names where each object was compiled, as any build's does; what the code holds is searched.
names_our_folders() {
    local tree="$1" file searched
    while IFS= read -r -d '' file; do
        searched="$file"
        if [[ "$(head -c 7 "$file" | tr -d '\0')" =~ ^($'\x7f'ELF|'!<arch>') ]]; then
            objcopy --strip-debug "$file" "$work/stripped"
            searched="$work/stripped"
        fi
        if grep -qF -e "$source/" -e "$build/" "$searched"; then
            echo "$file"
            return 0
        fi
    done < <(find "$tree" -type f -print0)
    return 1
}

# A staged install for a package, and one into a prefix, give the same files.
DESTDIR="$work/stage" run stage "$cmake" --install "$build" --prefix /usr --component Development
run install "$cmake" --install "$build" --prefix "$work/prefix" --component Development
files_below() { (cd "$1" && find . -type f | sort); }
if [[ "$(files_below "$work/stage")" != "$(files_below "$work/prefix" | sed 's|^\./|./usr/|')" ]]
then
    fail "the staged install (under /usr) and the prefix install differ"
    diff <(files_below "$work/stage") <(files_below "$work/prefix" | sed 's|^\./|./usr/|') || true
fi
mv "$work/prefix" "$work/moved"
prefix="$work/moved"
for wanted in include/doriz/doriz.h bin/dxa_pack; do
    [[ -f "$prefix/$wanted" ]] || fail "$wanted is not installed"
done
for wanted in libdoriz.a cmake/DoRiz/DoRizConfig.cmake cmake/DoRiz/DoRizConfigVersion.cmake \
              pkgconfig/doriz.pc; do
    [[ -n "$(find "$prefix" -path "*/$wanted")" ]] || fail "$wanted is not installed"
done
if [[ -n "$(find "$prefix" -path '*k720qz*')" ]]; then
    fail "the Development component installs the game's files"
fi
if names_our_folders "$prefix"; then
    fail "an installed file names the source tree or the build folder"
fi

# The example as a user has it: a copy of its folder.
cp -r "$source/examples/first_program" "$work/example"

run configure "$cmake" -S "$work/example" -B "$work/cmake" -G "$generator" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_PREFIX_PATH="$prefix"
run build "$cmake" --build "$work/cmake"

mkdir -p "$work/pc"
pc_folder="$(dirname "$(find "$prefix" -name doriz.pc)")"
flags="$(PKG_CONFIG_PATH="$pc_folder" pkg-config --cflags --libs doriz)"
# shellcheck disable=SC2086 # the flags are words
echo "$cxx" -std=c++20 -O2 "$work/example/main.cpp" -o "$work/pc/first_program" $flags \
    >"$work/pc/command.txt"
# shellcheck disable=SC2086
run pc-build "$cxx" -std=c++20 -O2 "$work/example/main.cpp" -o "$work/pc/first_program" $flags
run pc-pack "$prefix/bin/dxa_pack" "$work/example/data" "$work/pc/DATA.DXA"

for tree in "$work/cmake" "$work/pc"; do
    if names_our_folders "$tree"; then
        fail "the example's build in $tree names the source tree or the build folder"
    fi
done

cat >"$work/script.txt" <<'SCRIPT'
500 capture frame.png
600 audio quiet.wav
700 press Space
1200 audio beep.wav
1300 press Escape
SCRIPT

# The picture's four quadrants and the background, at these points.
expected_pixels="srgb(255,0,0) srgb(0,255,0) srgb(0,0,255) srgb(255,255,0) srgb(24,32,64)"
pixel_format="%[pixel:p{40,40}] %[pixel:p{80,40}] %[pixel:p{40,80}] %[pixel:p{80,80}]"
pixel_format+=" %[pixel:p{10,10}]"

# Where the ink of one line of text lies in FRAME: "WIDTH HEIGHT X Y" of the band at Y0.
text_box() {
    convert "$1" -crop "640x32+0+$2" +repage -fill black -opaque "rgb(24,32,64)" -trim \
        -format "%w %h %X %Y" info:
}

for build_kind in cmake pc; do
    folder="$work/$build_kind"
    mkdir -p "$folder/run"
    cp "$folder/DATA.DXA" "$folder/run/"
    code=0
    (cd "$folder/run" && DORIZ_HOST=scripted DORIZ_SCRIPT="$work/script.txt" \
        DORIZ_TIME_LIMIT_MS=10000 "$folder/first_program") >"$folder/run.log" 2>&1 || code=$?
    if [[ $code != 0 ]]; then
        cat "$folder/run.log"
        fail "$build_kind: the example ended with status $code, not by Esc"
        continue
    fi
    frame="$folder/run/frame.png"
    pixels="$(convert "$frame" -format "$pixel_format" info:)"
    [[ "$pixels" == "$expected_pixels" ]] ||
        fail "$build_kind: the picture is not drawn from the archive: $pixels"
    # "こんにちは、世界" in the library's 16-pixel font: eight full-width characters. Passed
    # as UTF-8 bytes it reads as twelve or more characters, most of them wrong.
    read -r width height x y <<<"$(text_box "$frame" 124)"
    if ((width < 120 || width > 140 || height < 12 || height > 17 || x < 32 || x > 40)); then
        fail "$build_kind: the first text line is ${width}x${height} at x $x, not 8 characters"
    fi
    read -r width height x y <<<"$(text_box "$frame" 156)"
    ((width > 150)) || fail "$build_kind: the second text line is missing (${width} wide)"
    quiet="$(sox "$folder/run/quiet.wav" -n stat 2>&1 | awk '/^Maximum amplitude/ { print $3 }')"
    beep="$(sox "$folder/run/beep.wav" -n stat 2>&1 | awk '/^RMS +amplitude/ { print $3 }')"
    awk -v q="$quiet" 'BEGIN { exit !(q == 0) }' ||
        fail "$build_kind: sound before the key (peak $quiet)"
    awk -v b="$beep" 'BEGIN { exit !(b > 0.1) }' ||
        fail "$build_kind: the key sounds too little (RMS $beep)"
    grep -aq "Alloc num:0" "$folder/run/Log.txt" ||
        fail "$build_kind: Log.txt is not in the run folder or the program leaks"
done
if [[ $failed == 0 ]] && ! cmp -s "$work/cmake/run/frame.png" "$work/pc/run/frame.png"; then
    fail "the two builds draw different frames"
fi

[[ $failed == 0 ]] && echo "installed; built through the CMake package and pkg-config; played"
exit $failed
