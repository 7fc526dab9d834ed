#!/usr/bin/env bash
# Installs the library as a user does and builds the example against the install, out of tree:
# once through the CMake package, once with g++ and pkg-config. The prefix is moved before
# either build, so nothing may point back at where it was installed, and neither the installed
# files nor the example's build may name the source tree or the build folder. Both programs
# then run on the scripted host: the frame must show the picture from the archive and the
# Japanese text, and the space key must sound. The example game is built through the CMake
# package too and played to a game's end: its frames, its sound and its high-score file.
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
# An instrumented build's code names each source file for the sanitizers' reports.
sanitized="${DORIZ_SANITIZED:-0}"
if [[ $sanitized == 0 ]] && names_our_folders "$prefix"; then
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
    if [[ $sanitized == 0 ]] && names_our_folders "$tree"; then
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

# The example game, built through the CMake package and played on the scripted host to a game's
# end: the ball is left to fall three times, then a name is typed for the high-score table.
cp -r "$source/examples/brick_breaker" "$work/game"
run game-configure "$cmake" -S "$work/game" -B "$work/game-build" -G "$generator" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_PREFIX_PATH="$prefix"
run game-build "$cmake" --build "$work/game-build"
mkdir -p "$work/game-run"
cp "$work/game-build/DATA.DXA" "$work/game-run/"
cat >"$work/game-script.txt" <<'SCRIPT'
500 capture title.png
1000 press Return
1600 audio title.wav
2500 capture play.png
8000 down Left
9000 up Left
14000 audio play.wav
16000 capture over.png
16200 text のぞみ
16400 press Return
17000 capture scores.png
17500 press Escape
SCRIPT
game_run="$work/game-run"
code=0
(cd "$game_run" && XDG_DATA_HOME="$work/xdg" DORIZ_HOST=scripted \
    DORIZ_SCRIPT="$work/game-script.txt" DORIZ_TIME_LIMIT_MS=30000 \
    "$work/game-build/brick_breaker") >"$work/game-run.log" 2>&1 || code=$?
if [[ $code != 0 ]]; then
    cat "$work/game-run.log"
    fail "the example game ended with status $code, not by Esc"
else
    background="rgb(16,20,40)"
    # The title in its large face, centred by its measured width.
    read -r width height x y <<<"$(convert "$game_run/title.png" -crop 640x60+0+60 +repage \
        -fill black -opaque "$background" -trim -format "%w %h %X %Y" info:)"
    centre=$((x + width / 2))
    if ((width < 250 || height < 30 || centre < 318 || centre > 322)); then
        fail "the game's title is ${width}x${height} centred at x $centre, not large and centred"
    fi
    # A red brick of the top row (its picture tinted), the paddle, the game-over box's frame.
    pixels="$(convert "$game_run/play.png" -format "%[pixel:p{40,74}] %[pixel:p{320,446}]" info:)"
    [[ "$pixels" == "srgb(220,69,69) srgb(67,142,191)" ]] ||
        fail "the bricks or the paddle are not drawn from the archive's pictures: $pixels"
    pixel="$(convert "$game_run/over.png" -format "%[pixel:p{120,180}]" info:)"
    [[ "$pixel" == "srgb(255,255,255)" ]] || fail "no game-over box at the game's end: $pixel"
    # The table, made on first use, holds the typed name, as UTF-8, with the points scored.
    scores="$work/xdg/brick_breaker/scores.txt"
    if [[ ! -f "$scores" ]]; then
        fail "the game made no $scores"
    elif ! grep -qP '^[1-9][0-9]*\tのぞみ$' "$scores"; then
        fail "the high-score table does not hold the typed name: $(cat "$scores")"
    fi
    read -r width height x y <<<"$(convert "$game_run/scores.png" -crop 640x22+0+266 +repage \
        -fill black -opaque "$background" -trim -format "%w %h %X %Y" info:)"
    ((width > 150)) || fail "the title shows no high-score row (${width} wide)"
    # Music on the title; in play, sound panned to the ball's side leaves the two channels apart.
    rms() { sox "$1" -n "${@:2}" stat 2>&1 | awk '/^RMS +amplitude/ { print $3 }'; }
    title="$(rms "$game_run/title.wav")"
    left="$(rms "$game_run/play.wav" remix 1)"
    right="$(rms "$game_run/play.wav" remix 2)"
    awk -v t="$title" 'BEGIN { exit !(t > 0.001) }' || fail "no music on the title (RMS $title)"
    awk -v l="$left" -v r="$right" 'BEGIN { exit !(l > 0.005 && r > 0.005 && (l > r * 1.2 || r > l * 1.2)) }' ||
        fail "the game's sounds are not panned (RMS left $left, right $right)"
    grep -aq "Alloc num:0" "$game_run/Log.txt" || fail "the game leaks or wrote no Log.txt"
fi

[[ $failed == 0 ]] && echo "installed; built through the CMake package and pkg-config; played; the example game played to its end"
exit $failed
