#!/usr/bin/env bash
# The game installed into a temporary prefix and played through its launcher on the scripted
# host, in temporary homes: where the player's files land, what stays untouched, what passes
# through, and how a player folder that cannot be made fails.
# Usage: launcher_check.sh CMAKE BUILD_DIR
set -euo pipefail
cmake="$1" build="$(cd "$2" && pwd)"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
source "$(dirname "${BASH_SOURCE[0]}")/../support/script_steps.sh"

# Names, kinds, modes, link targets and contents of every entry below a folder.
tree_sum() {
    (cd "$1" && find . -printf '%p %y %m %l\n' | LC_ALL=C sort &&
        find . -type f -print0 | LC_ALL=C sort -z | xargs -0 -r sha256sum) | sha256sum
}

"$cmake" --install "$build" --prefix "$work/prefix" --component Game >"$work/install.log"

# The title, a key that moves its menu, a frame, then the window closed.
script="$work/script.txt"
printf '%s\n' "2500 press Down" "3000 capture frame.png" "3500 close" >"$script"
export DORIZ_HOST=scripted DORIZ_SCRIPT="$script"

# The same script run by the built program in a folder holding the built archives.
mkdir -p "$work/reference/s_save"
ln -s "$build/data/CG.DXA" "$build/data/SE.DXA" "$work/reference/"
(cd "$work/reference" && "$build/game/k720qz") || fail "the built program did not end with 0"

# Runs the launcher from an unrelated folder with the given environment and arguments; its
# status in $status.
mkdir -p "$work/elsewhere"
play() {
    status=0
    (cd "$work/elsewhere" && env -u XDG_DATA_HOME "$@") >"$work/play.out" 2>&1 || status=$?
    if [ -f "$work/elsewhere/frame.png" ]; then
        fail "the frame was written into the folder the launcher was started from"
    fi
}

installed_sum="$(tree_sum "$work/prefix")"
home1="$work/home1/.local/share/k720qz"
play HOME="$work/home1" "$work/prefix/bin/k720qz"
[ "$status" -eq 0 ] || fail "a closed game gave status $status: $(cat "$work/play.out")"
[ -d "$home1/s_save" ] || fail "no s_save/ in the player folder $home1"
for f in kidou.dat Log.txt frame.png; do
    [ -f "$home1/$f" ] || fail "no $f in the player folder"
done
cmp -s "$home1/frame.png" "$work/reference/frame.png" ||
    fail "the installed game drew another frame than the built one"
strays="$(find "$work" \( -name kidou.dat -o -name Log.txt -o -name saboten.dat \) \
    -not -path "$work/reference/*" -not -path "$home1/*")"
[ -z "$strays" ] || fail "player files outside the player folder: $strays"
[ "$(tree_sum "$work/prefix")" = "$installed_sum" ] || fail "playing changed the installed tree"

# The game's own status passes through: its time limit ends it with 124.
play HOME="$work/home1" DORIZ_TIME_LIMIT_MS=1000 "$work/prefix/bin/k720qz"
[ "$status" -eq 124 ] || fail "a game ended by its time limit gave status $status, not 124"

# Moved to another prefix, it plays from there; a second home, named by XDG_DATA_HOME, stays
# apart from the first, and the first then follows the move too.
mv "$work/prefix" "$work/moved"
home1_sum="$(tree_sum "$work/home1")"
home2="$work/xdg2/k720qz"
play HOME="$work/home1" XDG_DATA_HOME="$work/xdg2" "$work/moved/bin/k720qz"
[ "$status" -eq 0 ] || fail "the moved install gave status $status: $(cat "$work/play.out")"
cmp -s "$home2/frame.png" "$work/reference/frame.png" ||
    fail "the moved install drew another frame than the built one"
[ -f "$home2/kidou.dat" ] && [ -d "$home2/s_save" ] || fail "no player folder at $home2"
[ "$(tree_sum "$work/home1")" = "$home1_sum" ] || fail "a second home's game changed the first"
play HOME="$work/home1" "$work/moved/bin/k720qz"
[ "$(readlink "$home1/CG.DXA")" = "$work/moved/share/k720qz/CG.DXA" ] ||
    fail "the first home still reads the archive at $(readlink "$home1/CG.DXA")"

# Arguments reach the program unchanged, in the player folder, and its status comes back:
# a stand-in program that records them. A relative XDG_DATA_HOME is ignored.
cp -a "$work/moved" "$work/stub"
cat >"$work/stub/libexec/k720qz/k720qz" <<EOF
#!/bin/sh
{ pwd; echo "\$#"; printf '[%s]\n' "\$@"; } >"$work/stub.out"
exit 7
EOF
play HOME="$work/home3" XDG_DATA_HOME=relative "$work/stub/bin/k720qz" -w "two  words" "" '*' '$HOME'
[ "$status" -eq 7 ] || fail "the program's status 7 came back as $status"
expected="$(printf '%s\n' "$work/home3/.local/share/k720qz" 5 '[-w]' '[two  words]' '[]' '[*]' \
    '[$HOME]')"
[ "$(cat "$work/stub.out")" = "$expected" ] ||
    fail "the program was started as $(cat "$work/stub.out"), not as $expected"

# A player folder that cannot be made: one line naming it, a failure, nothing touched.
: >"$work/a_file"
mkdir -p "$work/home4/.local/share/k720qz" && : >"$work/home4/.local/share/k720qz/s_save"
for case in "XDG_DATA_HOME=$work/a_file|$work/a_file/k720qz" \
    "HOME=$work/home4|$work/home4/.local/share/k720qz"; do
    setting="${case%|*}" folder="${case#*|}"
    before="$(tree_sum "$work")"
    status=0
    env -u XDG_DATA_HOME HOME="$work/nobody" "$setting" "$work/moved/bin/k720qz" \
        >"$work/out" 2>"$work/err" || status=$?
    [ "$status" -ne 0 ] || fail "$setting: the launcher ended with 0"
    [ ! -s "$work/out" ] || fail "$setting: output on stdout: $(cat "$work/out")"
    [ "$(wc -l <"$work/err")" -eq 1 ] && grep -qF "$folder" "$work/err" ||
        fail "$setting: stderr is not one line naming $folder: $(cat "$work/err")"
    rm "$work/out" "$work/err"
    [ "$(tree_sum "$work")" = "$before" ] || fail "$setting: the failed start changed files"
done

# The desktop's menu: a valid entry and the icon at every size.
desktop-file-validate "$work/moved/share/applications/k720qz.desktop" ||
    fail "the desktop entry is not valid"
icons="$work/moved/share/icons/hicolor"
[ -s "$icons/scalable/apps/k720qz.svg" ] || fail "no scalable icon"
for size in 16 24 32 48 64 128 256; do
    got="$(identify -format '%m %wx%h' "$icons/${size}x${size}/apps/k720qz.png" 2>&1)" || true
    [ "$got" = "PNG ${size}x${size}" ] || fail "the ${size}x${size} icon is $got"
done

[ "$failed" -eq 0 ] && echo "The installed game plays in its player folders"
exit "$failed"
