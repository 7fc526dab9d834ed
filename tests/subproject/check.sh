#!/usr/bin/env bash
# Takes the repository in as another CMake project would, with add_subdirectory from a tiny
# wrapper project, configures it and builds the shader packer and the archive source it writes.
# Every path of ours must come from our own project's folders, never from the wrapper's.
# Usage: check.sh CMAKE SOURCE_DIR WORK_DIR GENERATOR C_COMPILER CXX_COMPILER
# Exits 77 (skipped) only when the given cmake cannot be run.
set -euo pipefail
cmake="$1" source="$2" work="$3" generator="$4" cc="$5" cxx="$6"

if ! command -v "$cmake" >/dev/null 2>&1; then
    echo "cmake is missing: the subproject build is not checked"
    exit 77
fi

rm -rf "$work"
mkdir -p "$work/wrapper"
cat >"$work/wrapper/CMakeLists.txt" <<EOF
cmake_minimum_required(VERSION 3.25)
project(wrapper LANGUAGES C CXX)
add_subdirectory("$source" doriz)
EOF

source "$(dirname "${BASH_SOURCE[0]}")/../support/script_steps.sh"
run configure "$cmake" -S "$work/wrapper" -B "$work/build" -G "$generator" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx"
run build "$cmake" --build "$work/build" -j 2 \
    --target shader_pack doriz/generated/shader_archive_image.cpp

status=0
if [[ ! -s "$work/build/doriz/generated/shader_archive_image.cpp" ]]; then
    echo "the shader archive source is not in the library's own build folder"
    status=1
fi
# What the library and the game's data write belongs under our build folder, not the wrapper's.
for name in generated cg se data asset_work; do
    if [[ -e "$work/build/$name" ]]; then
        echo "$name/ was written in the wrapper's build folder"
        status=1
    fi
done
[[ $status == 0 ]] && echo "taken in with add_subdirectory: configured and built shader_pack"
exit $status
