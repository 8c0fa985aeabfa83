#!/usr/bin/env bash
# The start-up floor: nullpack.exe (no coding at all) against RLE and Huffman on a 3 KB file,
# round-robin through the process runner, each through the launcher and started directly;
# best and median of the time around the run (as packbench-cli takes it) and of the runner's
# own figure for the program. Usage: bench/startup_floor.sh [BUILD_DIR] [ROUNDS]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
rounds=${2:-300}
probe=$build/bench/pb_runner_probe
arch=$build/bin/arch
[ -x "$probe" ] || { echo "startup_floor.sh: build $probe first (cmake --build $build)" >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
src=../shared/corpus/canterbury/xargs.1
if [ -r "$src" ]; then head -c 3072 "$src" > "$work/f3k"; else head -c 3072 README.md > "$work/f3k"; fi
echo "load at the start: $(cut -d' ' -f1-3 /proc/loadavg); $rounds rounds, times in ms"
"$probe" floor "$work/f3k" "$rounds" "$arch/nullpack.exe" "$arch/rlepack.exe" "$arch/hufpack.exe"
echo "load at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
