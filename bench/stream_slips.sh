#!/usr/bin/env bash
# Counts how often the menu music's stream ring runs dry under load: the built game under Xvfb
# with the SDL host and SDL's disk audio driver, taken to the day menu with xdotool, left there
# for SECONDS beside BUSY busy loops; then bench_stream_slips compares the sound it wrote with
# the music. The game's debugger output (what the refill thread's priority became) goes to
# OUT/game.log.
#
# Usage: bench/stream_slips.sh [-s SECONDS] [-b BUSY] [-n NICE] [-u USER] [-g GAME] OUT
#   -s  seconds in the day menu (default 420)      -b  busy loops beside the game (default 8)
#   -n  nice value for the game (default 0)        -u  run the game as this user (default: me)
#   -g  the game program (default build/game/k720qz; the data is always build/data)
# Needs a build with -DDORIZ_BENCH=ON (for bench_stream_slips), Xvfb, xdotool and ImageMagick.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="$ROOT/build"
SECONDS_IN_MENU=420
BUSY=8
NICE=0
AS_USER=""
GAME="$BUILD/game/k720qz"
while getopts "s:b:n:u:g:" option; do
    case "$option" in
        s) SECONDS_IN_MENU="$OPTARG" ;;
        b) BUSY="$OPTARG" ;;
        n) NICE="$OPTARG" ;;
        u) AS_USER="$OPTARG" ;;
        g) GAME="$OPTARG" ;;
        *) sed -n '2,12p' "$0"; exit 2 ;;
    esac
done
shift $((OPTIND - 1))
[ $# -eq 1 ] || { sed -n '2,12p' "$0"; exit 2; }
OUT="$(mkdir -p "$1" && cd "$1" && pwd)"
for tool in Xvfb xdotool import; do
    command -v "$tool" >/dev/null || { echo "$tool is missing"; exit 2; }
done
[ -x "$GAME" ] && [ -f "$BUILD/data/SE.DXA" ] && [ -x "$BUILD/bench/bench_stream_slips" ] ||
    { echo "build the game and bench_stream_slips first"; exit 2; }

PLAY="$(mktemp -d)"
ln -s "$BUILD/data/CG.DXA" "$BUILD/data/SE.DXA" "$PLAY/"
mkdir -p "$PLAY/s_save"
rm -f "$OUT/audio.raw"
touch "$OUT/audio.raw"
if [ -n "$AS_USER" ]; then chown -R "$AS_USER" "$PLAY" "$OUT/audio.raw"; fi
chmod 755 "$PLAY"

display=99
while [ -e "/tmp/.X11-unix/X$display" ] || [ -e "/tmp/.X$display-lock" ]; do display=$((display + 1)); done
Xvfb ":$display" -screen 0 1024x768x24 -nolisten tcp -ac >/dev/null 2>&1 &
xvfb=$!
game=""
busy=()
cleanup() {
    [ -n "$game" ] && kill -9 "$game" 2>/dev/null || true
    for pid in "${busy[@]}"; do kill "$pid" 2>/dev/null || true; done
    kill "$xvfb" 2>/dev/null || true
    rm -rf "$PLAY"
}
trap cleanup EXIT
export DISPLAY=":$display"
for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done

run_as=()
[ -n "$AS_USER" ] && run_as=(setpriv --reuid="$AS_USER" --regid="$(id -g "$AS_USER")" --clear-groups)
press() {
    xdotool keydown "$1"
    sleep 0.15
    xdotool keyup "$1"
}
# Whether the last second of the capture holds sound.
sounding() {
    python3 - "$OUT/audio.raw" <<'PY'
import os, sys
f = open(sys.argv[1], "rb")
size = os.path.getsize(sys.argv[1])
f.seek(max(0, size - 176400))
sys.exit(0 if any(f.read()) else 1)
PY
}
# A key the game misses (or takes twice) under load leaves it on the title or the option
# screen, or ends it: the start is tried again until the day menu's music is heard.
for attempt in 1 2 3 4 5; do
    (cd "$PLAY" && exec env DORIZ_HOST=sdl SDL_VIDEODRIVER=x11 SDL_AUDIODRIVER=disk \
        SDL_DISKAUDIOFILE="$OUT/audio.raw" DORIZ_WINDOW_REGISTRY="$PLAY/windows" \
        DORIZ_DEBUG_OUTPUT=1 nice -n "$NICE" "${run_as[@]}" "$GAME" 2>"$OUT/game.log") &
    game=$!
    xdotool search --sync --name "Tarvolo" >/dev/null
    # A key before the title is drawn is lost, and the next one then moves the title's choice:
    # the keys wait until the window shows more than black (the title remakes its window).
    for _ in $(seq 60); do
        sleep 1
        mean="$(import -window root -colorspace gray -format "%[fx:mean]" info: 2>/dev/null || echo 0)"
        python3 -c "import sys; sys.exit(0 if float('$mean' or 0) > 0.02 else 1)" && break
    done
    sleep 1
    xdotool mousemove 320 240
    xdotool windowfocus "$(xdotool search --name "Tarvolo" | head -1)" 2>/dev/null || true
    press Return; sleep 3  # START
    press Down; sleep 1.5  # 最初から
    press Return; sleep 5  # a new game: the day menu and its music
    if kill -0 "$game" 2>/dev/null && sounding; then break; fi
    echo "attempt $attempt did not reach the day menu"
    kill -9 "$game" 2>/dev/null || true
    wait "$game" 2>/dev/null || true
    game=""
    rm -f "$PLAY/saboten.dat" "$PLAY/kidou.dat"
    [ "$attempt" -eq 5 ] && exit 1
done

for _ in $(seq "$BUSY"); do
    sh -c 'while :; do :; done' &
    busy+=($!)
done
sleep "$SECONDS_IN_MENU"
for pid in "${busy[@]}"; do kill "$pid" 2>/dev/null || true; done
busy=()
# The day menu takes no quit request: the game is stopped outright.
kill -9 "$game" 2>/dev/null || true
wait "$game" 2>/dev/null || true
game=""

echo "nice $NICE, ${AS_USER:-$(id -un)}, $BUSY busy loops, $SECONDS_IN_MENU s; load $(cut -d' ' -f1-3 /proc/loadavg)" |
    tee "$OUT/report.txt"
grep -a "SetThreadPriority" "$OUT/game.log" | tee -a "$OUT/report.txt" || true
"$BUILD/bench/bench_stream_slips" "$BUILD/se/bgm_menu_a.mp3" "$OUT/audio.raw" | tee -a "$OUT/report.txt"
