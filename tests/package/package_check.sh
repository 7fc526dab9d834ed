#!/usr/bin/env bash
# The Debian packages made from the finished build into a temporary folder, checked through
# dpkg-deb: metadata, where every file goes, what each must hold, and what Depends names.
# The game's files are also unpacked and played on the scripted host.
# Usage: package_check.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
source="$(cd "$1" && pwd)" build="$(cd "$2" && pwd)"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
source "$(dirname "${BASH_SOURCE[0]}")/../support/script_steps.sh"

"$source/scripts/debian-packages" "$build" "$work/packages" >"$work/made.txt"
library_version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")"
game_version="$(sed -n 's/^K720QZ_VERSION:INTERNAL=//p' "$build/CMakeCache.txt")"
arch="$(dpkg --print-architecture)"

# Checks a package's control fields and contents. Each wanted entry is an extended regular
# expression that some listed path must match whole.
check_package() {
    local package="$1" version="$2" section="$3" deb="$work/packages/${1}_${2}_${arch}.deb"
    shift 3
    if [ ! -f "$deb" ]; then
        fail "no $deb among: $(cat "$work/made.txt")"
        return
    fi
    local field want
    for field in "Package=$package" "Version=$version" "Architecture=$arch" "Section=$section"; do
        want="${field#*=}"
        [ "$(dpkg-deb -f "$deb" "${field%%=*}")" = "$want" ] ||
            fail "$package: ${field%%=*} is not $want"
    done
    for field in Maintainer Description; do
        [ -n "$(dpkg-deb -f "$deb" "$field")" ] || fail "$package: no $field"
    done
    dpkg-deb -f "$deb" Depends | tr ',' '\n' | awk '{print $1}' >"$work/$package.depends"
    dpkg-deb -c "$deb" >"$work/$package.listing"
    awk '{print $6}' "$work/$package.listing" | sed 's|^\./||; s|/$||' | grep -v '^$' \
        >"$work/$package.paths"
    local outside
    outside="$(grep -v -E '^usr(/|$)' "$work/$package.paths" || true)"
    [ -z "$outside" ] || fail "$package: entries outside /usr: $outside"
    if awk '$2 != "root/root"' "$work/$package.listing" | grep -q .; then
        fail "$package: entries not owned by root"
    fi
    # A text file that names the build's own prefix or folders would lead outside the package.
    local baked
    dpkg-deb -x "$deb" "$work/$package.root"
    baked="$(grep -rIl -e /usr/local -e "$build" -e "$source" "$work/$package.root" || true)"
    [ -z "$baked" ] || fail "$package: files naming /usr/local or the build: $baked"
    for want in "$@"; do
        case "$want" in
        depends:*)
            grep -qx "${want#depends:}" "$work/$package.depends" ||
                fail "$package: Depends does not name ${want#depends:}"
            ;;
        *) grep -qx -E "$want" "$work/$package.paths" || fail "$package: no file $want" ;;
        esac
    done
}

icons=()
for size in 16 24 32 48 64 128 256; do
    icons+=("usr/share/icons/hicolor/${size}x${size}/apps/k720qz.png")
done
check_package k720qz "$game_version" games usr/bin/k720qz usr/libexec/k720qz/k720qz usr/share/k720qz/CG.DXA \
    usr/share/k720qz/SE.DXA usr/share/applications/k720qz.desktop "${icons[@]}" \
    usr/share/icons/hicolor/scalable/apps/k720qz.svg \
    depends:libc6 depends:libstdc++6 depends:libsdl2-2.0-0 depends:libfreetype6 \
    depends:libfontconfig1 depends:libmpg123-0 depends:libfluidsynth3 depends:libpng16-16 \
    depends:libjpeg62-turbo depends:libx11-6 depends:fonts-ipafont-gothic
grep -q '^-rwxr-xr-x .* \./usr/bin/k720qz$' "$work/k720qz.listing" ||
    fail "k720qz: the launcher is not an executable file"

# Unpacked anywhere, the packaged game plays the title as the built one does.
printf '%s\n' "2500 press Down" "3000 capture frame.png" "3500 close" >"$work/script.txt"
mkdir -p "$work/reference/s_save"
ln -s "$build/data/CG.DXA" "$build/data/SE.DXA" "$work/reference/"
(cd "$work/reference" && DORIZ_HOST=scripted DORIZ_SCRIPT="$work/script.txt" \
    "$build/game/k720qz") || fail "the built program did not end with 0"
status=0
env -u XDG_DATA_HOME HOME="$work/home" DORIZ_HOST=scripted DORIZ_SCRIPT="$work/script.txt" \
    "$work/k720qz.root/usr/bin/k720qz" || status=$?
[ "$status" -eq 0 ] || fail "the packaged game ended with $status"
cmp -s "$work/home/.local/share/k720qz/frame.png" "$work/reference/frame.png" ||
    fail "the packaged game drew another frame than the built one"

# The library for programs: the header, the archive, the CMake package, pkg-config, the packer.
lib='usr/lib(/[^/]+)?'
check_package libdoriz-dev "$library_version" libdevel usr/include/doriz/doriz.h "$lib/libdoriz\.a" \
    "$lib/cmake/DoRiz/DoRizConfig\.cmake" "$lib/cmake/DoRiz/DoRizConfigVersion\.cmake" \
    "$lib/pkgconfig/doriz\.pc" usr/bin/dxa_pack \
    depends:libsdl2-dev depends:libfreetype-dev depends:libfontconfig-dev depends:libmpg123-dev \
    depends:libfluidsynth-dev depends:libpng-dev depends:zlib1g-dev \
    depends:fonts-ipafont-gothic depends:timgm6mb-soundfont

[ "$failed" -eq 0 ] && echo "The Debian packages hold what they should"
exit "$failed"
