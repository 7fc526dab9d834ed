#!/bin/sh
# Writes the seed archives of the archive fuzzer (fuzz/corpus/archive) with dxa_pack:
# every header version, stored and compressed members, nested folders, a Shift-JIS name,
# both keys and another code page.
#   tools/dxa_pack/make_fuzz_corpus.sh BUILD_DIR
set -eu
build=${1:?usage: make_fuzz_corpus.sh BUILD_DIR}
root=$(cd "$(dirname "$0")/../.." && pwd)
pack="$build/tools/dxa_pack/dxa_pack"
out="$root/fuzz/corpus/archive"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mkdir -p "$work/tree/cg/sub" "$work/tree/データ" "$out"
printf 'BM tiny picture header, repeated: BM tiny picture header' > "$work/tree/cg/title.img"
printf 'abcabcabcabcabcabcabcabcabcabcabcabcabcabc0123456789' > "$work/tree/cg/sub/deep.bin"
: > "$work/tree/cg/empty.bin"
printf 'shift-jis named member' > "$work/tree/データ/表.txt"
printf 'x' > "$work/tree/top.txt"

for version in 0 1 2 3 4; do
    "$pack" --version "$version" "$work/tree" "$out/v${version}_packed.dxa"
done
"$pack" --version 4 --store "$work/tree" "$out/v4_stored.dxa"
"$pack" --version 4 --alternative-key "$work/tree" "$out/v4_alternative_key.dxa"
"$pack" --version 4 --code-page 936 "$work/tree" "$out/v4_cp936.dxa"
