#!/usr/bin/env bash
# Times rpltidy with default options against `wc -w` on the same generated 50 MiB source, side
# by side in one run (BENCH_ROUNDS turns each, best time kept), and reports rpltidy's peak
# resident memory. Not a test: the figures depend on the machine.
# Usage: bench/run.sh [path/to/rpltidy] (default build/rpltidy, a Release build).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
binary="${1:-$root/build/rpltidy}"
shared="$root/../shared"
size="${BENCH_BYTES:-50M}"

[ -x "$binary" ] || { echo "no rpltidy at $binary: build it first (Release)" >&2; exit 2; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

python3 "$shared/tools/rplgen.py" --bytes "$size" --format pc -o "$work/source.txt"
bytes=$(stat -c %s "$work/source.txt")

# Wall time in seconds of one command, its standard output discarded.
wall() {
    local start end
    start=$(date +%s%N)
    "$@" >/dev/null
    end=$(date +%s%N)
    awk -v ns=$((end - start)) 'BEGIN { printf "%.3f", ns / 1e9 }'
}
smaller() { awk -v a="$1" -v b="$2" 'BEGIN { print (b < a) ? b : a }'; }

# Warm the page cache so that both commands read from memory.
cat "$work/source.txt" >/dev/null

# The two commands take turns, and each keeps its best time: on a shared machine a single run
# of either may fall on a moment when another program holds the processor.
rounds="${BENCH_ROUNDS:-5}"
wc_time=999
tidy_time=999
set +e
for _ in $(seq "$rounds"); do
    wc_time=$(smaller "$wc_time" "$(wall wc -w "$work/source.txt")")
    tidy_time=$(smaller "$tidy_time" "$(wall "$binary" "$work/source.txt" "$work/out.txt")")
done
set -e
/usr/bin/time -f '%M' -o "$work/rss" "$binary" "$work/source.txt" "$work/out2.txt" >/dev/null || true
rss_kib=$(tail -n 1 "$work/rss")

printf 'source           %d bytes (%s, rplgen --format pc)\n' "$bytes" "$size"
printf 'wc -w            %.3f s (best of %d)\n' "$wc_time" "$rounds"
printf 'rpltidy          %.3f s (default options, best of %d)\n' "$tidy_time" "$rounds"
printf 'rpltidy peak RSS %d KiB\n' "$rss_kib"
faster=$(awk -v a="$tidy_time" -v b="$wc_time" 'BEGIN { print (a < b) ? 1 : 0 }')
small=$(( rss_kib < 4096 ))
if [ "$faster" = 1 ] && [ "$small" = 1 ]; then
    echo "result           rpltidy faster than wc -w, peak RSS under 4 MiB"
else
    echo "result           NOT MET (faster than wc -w: $faster, RSS under 4 MiB: $small)"
    exit 1
fi
