#!/usr/bin/env bash
# packbench-cli's bash completion against the program it completes: every option of --help is
# offered, --algos offers the catalogue's extensions comma by comma, values go by placeholder.
# Usage: completion_test.sh PACKBENCH_CLI COMPLETION_FILE CODEC_PROGRAMS_TXT
set -uo pipefail
cli=$1 completion=$2 programs_list=$3

# shellcheck source=/dev/null
. "$completion"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir "$tmp/sub"
: >"$tmp/file"
failures=0

# The replies, sorted, one line, for a command line whose last word is being completed.
replies() {
    COMP_WORDS=("$cli" "$@")
    COMP_CWORD=$#
    COMPREPLY=()
    _packbench_cli
    printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' ' | sed 's/ $//'
}
joined() { printf '%s\n' "$@" | sort | tr '\n' ' ' | sed 's/ $//'; }

options=$(joined $("$cli" --help | grep -oE '^ {2}--?[a-z][a-z0-9-]*'))
mapfile -t algos < <(awk -F'\t' '$1 != "bwt" { print $3 }' "$programs_list")
with_prefix() {
    local prefix=$1 a out=()
    shift
    for a in "${algos[@]}"; do
        [[ " $* " == *" $a "* ]] && continue
        [[ $a == "$prefix"* ]] && out+=("$a")
    done
    joined "${out[@]}"
}

# words... | expected replies
cases=(
    "--|$options"
    "--al|--algos"
    "--runs 3 --wo|--workdir"
    "--runs 3 --w|--warmup --workdir"
    "--algos |$(with_prefix '')"
    "--algos lz|$(with_prefix lz)"
    "--algos = h|$(with_prefix h)"
    "--algos=h|$(joined $(with_prefix h | sed 's/[^ ]*/--algos=&/g'))"
    "--algos rle,h|$(joined $(with_prefix h | sed 's/[^ ]*/rle,&/g'))"
    "--algos rle,lzss,l|$(joined $(with_prefix l rle lzss | sed 's/[^ ]*/rle,lzss,&/g'))"
    "--bwt |both no yes"
    "--bwt = b|both"
    "--bwt=n|--bwt=no"
    "--runs |"
    "--workdir $tmp/|$tmp/sub"
    "--html $tmp/f|$tmp/file"
    "--json=$tmp/f|--json=$tmp/file"
    "$tmp/|$tmp/file $tmp/sub"
    "--tool |brotli bzip2 compress gzip lz4 xz zstd"
    "--tool z|zstd"
    "--tool=b|--tool=brotli --tool=bzip2"
    "--runs 2 --tool g|gzip"
    "--shard |"
    "--levels |"
    "--md $tmp/f|$tmp/file"
    "--quiet --no-f|--no-file-charts"
    "-- --al|"
    "-- $tmp/s|$tmp/sub"
)
for c in "${cases[@]}"; do
    words=${c%%|*} want=${c#*|}
    read -r -a args <<<"$words"
    [[ $words == *' ' ]] && args+=("")
    got=$(replies "${args[@]}")
    if [ "$got" != "$want" ]; then
        echo "FAIL: '$words<TAB>' gave '$got', expected '$want'"
        failures=$((failures + 1))
    fi
done
[ ${#algos[@]} -eq 9 ] || { echo "FAIL: ${#algos[@]} algorithms in $programs_list"; failures=$((failures + 1)); }
[ "$failures" -eq 0 ] || exit 1
echo "ok: ${#cases[@]} command lines"
